#include "sync/ControlFiles.h"

#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Paths.h"
#include "sync/ConfinedFiles.h"
#include "sync/claFtpTransfer.h"

#include <QFile>

namespace {
constexpr char SubsModule[] = "OrlaineSubs";

bool takeControlFile(const QByteArray& name, TransferQueue& queue)
{
    const QByteArray controlFile = QByteArray(ControlFolder) + '\\' + name;
    const QString path = rt::ResolvePath(controlFile);
    const bool link = IsLink(path);
    if (!link && !rt::FileExists(path))
        return false;
    if (ParseControlFile(controlFile, queue)) {
        // The request goes only once its entries would survive a crash.
        KeepQueue(queue);
        rt::DeleteFileIfExists(path);
    } else if (link) {
        // Refused by the parse. Taken away as a control file is once read,
        // or it would stand in the way of every later one; what it leads
        // to stays untouched.
        QFile::remove(path);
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
    // check keeps such a file from being deleted unread, and a link from
    // being read at all.
    const QString path = rt::ResolvePath(controlFile);
    const QByteArray why = IsLink(path) ? " is not read" : " can't be read; left for the next poll";
    const bool readable =
        ReportingGuard::WithText("ParseControlFile: " + controlFile + why)([&] { ReadConfinedFile(path); });
    if (!readable)
        return false;
    const ReportingGuard step("ParseControlFile", Container::Module, SubsModule);
    for (int n = 1; n <= MaxControlEntries; ++n) {
        const QByteArray section = QByteArray::number(n);
        const QByteArray fileName = ReadFromIniFile(section, "FileName", "", controlFile);
        if (fileName.isEmpty())
            break;
        const QByteArray destination = ReadFromIniFile(section, "Destination", "", controlFile);
        const QString local = rt::MapHostPath(fileName);
        if (local.isEmpty() || IsRefused(local)) {
            const QByteArray why = local.isEmpty() ? ", which is outside the program folder; skipped"
                                                   : ", which is not a plain file of the program folder; skipped";
            ReportingGuard::WithText("ParseControlFile: entry " + section + " of " + controlFile + " names " + fileName
                                     + why)([&] {
                if (local.isEmpty())
                    rt::Raise(rt::ErrBadFileName);
                ConfinedFile(local);
            });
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
            WriteConfinedFile(path, text);
        });
}

void RestoreQueue(TransferQueue& queue)
{
    const QString path = rt::ResolvePath(QueueFile);
    if (rt::FileExists(path) || IsLink(path))
        ParseControlFile(QueueFile, queue);
}
