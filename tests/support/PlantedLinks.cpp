/*
 * Plants symbolic links in Temp at the counter-numbered names that follow the highest one seen in
 * the host's NTX lines and in Temp. The links alternate between a missing name and a victim file,
 * both in a temporary folder outside Temp. Afterwards it checks which links are gone, whether the
 * error file names each gone link with its target, and whether the outside folder holds only the
 * unchanged victim. target(i) depends on a link's position in links_, and plant and
 * removedWithoutALine agree only because links are appended in order.
 */
#include "support/PlantedLinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace {
constexpr char VictimText[] = "not the program's\n";
}

PlantedLinks::PlantedLinks(const QString& temp, const QString& extension) : temp_(temp), extension_(extension)
{
    // If this file cannot be made, there is no victim, and outsideUntouched returns false.
    QFile victim(outside_.filePath("victim"));
    if (victim.open(QIODevice::WriteOnly))
        victim.write(VictimText);
}

qint64 PlantedLinks::lastCounter(const QByteArrayList& hostLines) const
{
    // For example, "NTX:/x/Temp/42.KVN" with extension KVN captures 42.
    const QRegularExpression ntx(R"re(NTX:\S*/(\d+)\.)re" + extension_);
    // Starts at -1, so with no names found the first planted link gets counter 0.
    qint64 last = -1;
    for (const QByteArray& line : hostLines) {
        const auto m = ntx.match(QString::fromLatin1(line));
        if (m.hasMatch())
            last = std::max(last, m.captured(1).toLongLong());
    }
    // baseName of "17.KVN" is "17"; a base that is not a number counts as 0.
    for (const QString& name : QDir(temp_).entryList({"*." + extension_}, QDir::Files))
        last = std::max(last, QFileInfo(name).baseName().toLongLong());
    return last;
}

QString PlantedLinks::target(int index) const
{
    // Even indices lead to a name of their own that does not exist ("nothing-0", "nothing-2"), and
    // odd ones lead to the victim.
    return index % 2 == 0 ? outside_.filePath("nothing-" + QString::number(index)) : outside_.filePath("victim");
}

void PlantedLinks::plant(const QByteArrayList& hostLines, int count)
{
    // If the highest counter is 41, links go at 42, 43 and so on.
    const qint64 next = lastCounter(hostLines) + 1;
    for (int i = 0; i < count; ++i) {
        const QString link = temp_ + '/' + QString::number(next + i) + '.' + extension_;
        // The target index is the count of links planted so far, so a name skipped because it
        // exists does not break the alternation.
        if (::symlink(QFile::encodeName(target(links_.size())).constData(), QFile::encodeName(link).constData()) == 0)
            links_ << link;
    }
}

QStringList PlantedLinks::removed() const
{
    QStringList gone;
    // A link counts as gone if it was deleted or replaced by a file that is not a link.
    for (const QString& link : links_)
        if (!QFileInfo(link).isSymLink())
            gone << link;
    return gone;
}

QStringList PlantedLinks::removedWithoutALine(const QByteArray& errorFile) const
{
    QStringList silent;
    for (qsizetype i = 0; i < links_.size(); ++i) {
        const QString& link = links_.at(i);
        if (!QFileInfo(link).isSymLink()
            && !errorFile.contains(QFile::encodeName(link) + " was a symbolic link (to "
                                   + QFile::encodeName(target(int(i))) + ")"))
            silent << link;
    }
    return silent;
}

bool PlantedLinks::outsideUntouched() const
{
    QFile victim(outside_.filePath("victim"));
    // The listing must be exactly the victim, so anything made at a dangling link's target fails
    // this.
    return victim.open(QIODevice::ReadOnly) && victim.readAll() == VictimText
        && QDir(outside_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
               == QStringList{"victim"};
}
