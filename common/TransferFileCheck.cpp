#include "common/TransferFileCheck.h"

#include "common/ErrorFile.h"
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "platform/halvex/HostRecords.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool isRegularFile(const QByteArray& path)
{
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// The parser's description less its "Invalid file format: <file>, " head,
// which the line names already.
QByteArray faultOf(const rt::RuntimeError& e, const QString& file)
{
    const QByteArray head = rt::DescriptionOf(rt::ErrBadRecord) + ": " + rt::PathBytes(file) + ", ";
    return e.description().startsWith(head) ? e.description().mid(head.size()) : e.description();
}

// Beside the error file, where the operator looks: named after the
// transfer file and the moment, and never over an earlier one.
QString setAsideName(const QString& transferFile)
{
    const QString folder = QFileInfo(rt::ResolvePath(Program().errorFile)).absolutePath();
    const QString stem = folder + '/' + QFileInfo(transferFile).fileName() + '.'
        + QString::fromLatin1(rt::Format(rt::clock().Now(), "yyyymmdd-hhmmss"));
    QString name = stem + ".unreadable";
    for (int n = 2; rt::NameTaken(name); ++n)
        name = stem + '-' + QString::number(n) + ".unreadable";
    return name;
}

// A file's bytes, written whole and synced under a temporary name beside
// it, to be put in place later.
struct ReadyFile {
    rt::PreparedFile file;
    ReadyFile(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode)
        : file(path, mode)
    {
        rt::WriteAll(file.fd(), bytes.constData(), bytes.size());
        file.Sync();
    }
};

// The temporary names a mend writes under, "<name>.<random>": the new
// transfer file in Temp, the set-aside copy beside the error file.
QRegularExpression unfinished(const QString& name)
{
    return QRegularExpression('^' + name + QStringLiteral("\\.[0-9a-z]+$"));
}

void removeMatching(const QString& folder, const QRegularExpression& pattern)
{
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden))
        if (pattern.match(name).hasMatch())
            rt::DeleteFileIfExists(folder + '/' + name);
}

// Where a whole record starts on a line that is none: after bytes another
// process put before it (appended while the program wrote). The line's
// size when no such record ends it.
qsizetype wholeRecordAfter(const halvex::RecordLine& line, const QString& file)
{
    for (qsizetype at = 1; at < line.text.size(); ++at) {
        const QByteArray rest = line.text.mid(at);
        if (!rest.startsWith("EVENT|") && !rest.startsWith("LOG|") && !rest.startsWith("ATTRIBUTE|"))
            continue;
        try {
            halvex::ParseTransferRecord({line.number, rest, line.start + at, line.size - at, line.ended}, file);
            return at;
        } catch (const rt::RuntimeError&) {
        }
    }
    return line.size;
}

QByteArray setAsideLine(const char* procedure, const QString& file, const QString& aside,
                        const TransferFileParts& parts)
{
    const int n = parts.recordCount;
    const QByteArray rest = n == 0
        ? QByteArray("the transfer file, with no record left, is removed")
        : "its " + QByteArray::number(n) + (n == 1 ? " record goes" : " records go") + " to the host";
    return QByteArray(procedure) + ": " + rt::PathBytes(file) + " holds " + QByteArray::number(parts.unreadable.size())
        + " bytes the host cannot read (" + parts.firstFault + "): they are set aside in " + rt::PathBytes(aside)
        + "; " + rest;
}
} // namespace

TransferFileParts SplitTransferFile(const QByteArray& contents, const QString& file)
{
    TransferFileParts parts;
    for (const halvex::RecordLine& line : halvex::RecordLines(contents)) {
        const QByteArray bytes = contents.mid(line.start, line.size);
        try {
            halvex::ParseTransferRecord(line, file);
            parts.records += bytes;
            ++parts.recordCount;
        } catch (const rt::RuntimeError& e) {
            if (parts.unreadable.isEmpty())
                parts.firstFault = faultOf(e, file);
            const qsizetype cut = wholeRecordAfter(line, file);
            parts.unreadable += bytes.left(cut);
            if (cut < bytes.size()) {
                parts.records += bytes.mid(cut);
                ++parts.recordCount;
            }
        }
    }
    return parts;
}

void RemoveUnfinishedMends()
{
    const QString name = QStringLiteral("[0-9]+\\.") + QRegularExpression::escape(QString::fromLatin1(Program().transferExtension));
    removeMatching(rt::ResolvePath("\\Temp"), unfinished(name));
    removeMatching(QFileInfo(rt::ResolvePath(Program().errorFile)).absolutePath(),
                   unfinished(name + QStringLiteral("\\.[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.unreadable")));
}

bool CheckTransferFile(const char* procedure, const QByteArray& path)
{
    if (!isRegularFile(path))
        return true;
    const QString file = rt::PathFromBytes(path);
    const TransferFileParts parts = SplitTransferFile(rt::ReadWholeFile(file), file);
    if (parts.unreadable.isEmpty())
        return true;
    // Both new files are written and synced under temporary names before
    // the line is said, and take their places after it: a failure leaves
    // nothing (the next check tries again), a kill leaves the temporary
    // names for the next start to remove, and a set-aside file in place is
    // always named by a line. The transfer file loses its bytes last.
    const QString aside = setAsideName(file);
    rt::EnsureParentFolder(aside);
    ReadyFile asideFile(aside, parts.unreadable, 0644);
    std::optional<ReadyFile> kept;
    if (parts.recordCount > 0)
        kept.emplace(file, parts.records, std::nullopt);
    // Each such line names a file of its own that the operator must find,
    // however many come in a minute.
    const QByteArray line = setAsideLine(procedure, file, aside, parts);
    LogMessageToErrorFile(line, LineLimit::None);
    SayOnStandardError(line);
    asideFile.file.PutInPlace(true);
    if (kept)
        kept->file.PutInPlace();
    else
        rt::DeleteFileIfExists(file);
    return parts.recordCount > 0;
}
