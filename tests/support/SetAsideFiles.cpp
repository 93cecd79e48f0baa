/*
 * Finds every set-aside line in the error file's text with one pattern and returns the entries in
 * the order the lines appear.
 */
#include "support/SetAsideFiles.h"

#include <QFile>
#include <QRegularExpression>

QList<SetAsideFile> SetAsideFiles(const QByteArray& errorFile)
{
    // \S+ takes the transfer path up to a space, and the non-greedy (.*?) ends the set-aside file
    // name at the first "; ".
    static const QRegularExpression line(
        R"((\S+) holds (\d+) bytes the host cannot read .*: they are set aside in (.*?); )");
    QList<SetAsideFile> found;
    for (auto m = line.globalMatch(QString::fromLocal8Bit(errorFile)); m.hasNext();) {
        const auto match = m.next();
        found.append({match.captured(1), match.captured(2).toLongLong(), match.captured(3)});
    }
    return found;
}

QByteArray SetAsideBytes(const SetAsideFile& aside)
{
    QFile file(aside.file);
    // An unreadable file yields a visible marker, so a comparison fails with a readable value
    // rather than with empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
