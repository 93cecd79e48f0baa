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

#include <QFileInfo>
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

// Written whole and on disk before the transfer file loses these bytes.
void writeSetAside(const QString& path, const QByteArray& bytes)
{
    rt::EnsureParentFolder(path);
    const rt::FileDescriptor out(rt::OpenToWrite(path, O_CREAT | O_EXCL, 0644));
    rt::WriteAll(out.get(), bytes.constData(), bytes.size());
    if (::fdatasync(out.get()) != 0)
        rt::Raise(rt::ErrDiskFull);
}

// What is left of the transfer file: only its records, or nothing.
void keepRecords(const QString& path, const TransferFileParts& parts)
{
    if (parts.recordCount == 0)
        rt::DeleteFileIfExists(path);
    else
        rt::WriteFileAtomically(path, parts.records);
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
            parts.unreadable += bytes;
        }
    }
    return parts;
}

bool CheckTransferFile(const char* procedure, const QByteArray& path)
{
    if (!isRegularFile(path))
        return true;
    const QString file = rt::PathFromBytes(path);
    const TransferFileParts parts = SplitTransferFile(rt::ReadWholeFile(file), file);
    if (parts.unreadable.isEmpty())
        return true;
    const QString aside = setAsideName(file);
    writeSetAside(aside, parts.unreadable);
    try {
        keepRecords(file, parts);
    } catch (...) {
        // The next check sets the bytes aside again: one copy is enough.
        rt::DeleteFileIfExists(aside);
        throw;
    }
    // Each such line names a file of its own that the operator must find,
    // however many come in a minute.
    const QByteArray line = setAsideLine(procedure, file, aside, parts);
    LogMessageToErrorFile(line, LineLimit::None);
    SayOnStandardError(line);
    return parts.recordCount > 0;
}
