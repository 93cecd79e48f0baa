#include "sync/ControlFiles.h"

#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Paths.h"
#include "sync/claFtpTransfer.h"

#include <QFile>

namespace {
constexpr char SubsModule[] = "OrlaineSubs";

bool takeControlFile(const QByteArray& name, TransferQueue& queue)
{
    const QByteArray controlFile = QByteArray(ControlFolder) + '\\' + name;
    const QString path = rt::ResolvePath(controlFile);
    if (!rt::FileExists(path))
        return false;
    if (ParseControlFile(controlFile, queue)) {
        // The request goes only once its entries would survive a crash.
        KeepQueue(queue);
        rt::DeleteFileIfExists(path);
    }
    return true;
}
} // namespace

void CheckForControlFiles(TransferQueue& queue)
{
    ReportingGuard("CheckForControlFiles", Container::Module, SubsModule)([&] {
        if (!takeControlFile("analog.ctl", queue))
            takeControlFile("data.ctl", queue);
    });
}

bool ParseControlFile(const QByteArray& controlFile, TransferQueue& queue)
{
    // The profile reader takes an unreadable file for an empty one; this
    // check keeps such a file from being deleted unread.
    QFile file(rt::ResolvePath(controlFile));
    if (!file.open(QIODevice::ReadOnly)) {
        ReportingGuard::WithText("ParseControlFile: " + controlFile + " can't be read; left for the next poll")(
            [] { rt::Raise(rt::ErrPermissionDenied); });
        return false;
    }
    file.close();
    const ReportingGuard step("ParseControlFile", Container::Module, SubsModule);
    for (int n = 1; n <= MaxControlEntries; ++n) {
        const QByteArray section = QByteArray::number(n);
        const QByteArray fileName = ReadFromIniFile(section, "FileName", "", controlFile);
        if (fileName.isEmpty())
            break;
        const QByteArray destination = ReadFromIniFile(section, "Destination", "", controlFile);
        if (rt::MapHostPath(fileName).isEmpty()) {
            ReportingGuard::WithText("ParseControlFile: entry " + section + " of " + controlFile + " names " + fileName
                                     + ", which is outside the program folder; skipped")(
                [] { rt::Raise(rt::ErrBadFileName); });
            continue;
        }
        step([&] { queue.AddTransfer(destination, fileName); });
    }
    return true;
}

void KeepQueue(const TransferQueue& queue)
{
    QByteArray text;
    for (int i = 0; i < queue.Count(); ++i) {
        const claFtpTransfer& t = queue.Item(i);
        text += "[" + QByteArray::number(i + 1) + "]\r\nFileName=" + t.TransferFilename + "\r\nDestination="
                + t.DestinationIp + "\r\n";
    }
    ReportingGuard::WithText("KeepQueue: " + QByteArray(QueueFile)
                             + " can't be written; the queued transfers would not survive a crash")(
        [&] {
            const QString path = rt::ResolvePath(QueueFile);
            rt::EnsureParentFolder(path);
            rt::WriteFileAtomically(path, text);
        });
}

void RestoreQueue(TransferQueue& queue)
{
    if (rt::FileExists(rt::ResolvePath(QueueFile)))
        ParseControlFile(QueueFile, queue);
}
