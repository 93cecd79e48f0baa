#include "sync/ControlFiles.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/durability/Replacements.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/runtime/Paths.h"
#include "sync/AnalogReplication.h"
#include "sync/ConfinedFiles.h"
#include "sync/KeptQueue.h"
#include "sync/claFtpTransfer.h"

#include <QFile>
#include <QSet>

namespace {
constexpr char SubsModule[] = "OrlaineSubs";

// "FILE for DEST" of each entry not among `before` (keys).
QByteArrayList addedSince(const TransferQueue& queue, const QSet<QByteArray>& before)
{
    QByteArrayList added;
    for (int i = 0; i < queue.Count(); ++i)
        if (!before.contains(queue.Key(i)))
            added << queue.Item(i).TransferFilename + " for " + queue.Item(i).DestinationIp;
    return added;
}

bool takeControlFile(const QByteArray& name, TransferQueue& queue)
{
    const QByteArray controlFile = QByteArray(ControlFolder) + '\\' + name;
    const QString path = rt::ResolvePath(controlFile);
    if (!ControlFileThere(path))
        return false;
    KeptQueue& kept = KeptQueue::Of(queue);
    // Taken already, its entries waiting for the queue's file.
    if (kept.Unwritten()) {
        QByteArray bytes;
        if (SilentStep([&] { bytes = ReadControlFile(path); }) && kept.Holds(controlFile, bytes))
            return false;
    }
    QSet<QByteArray> before;
    for (int i = 0; i < queue.Count(); ++i)
        before.insert(queue.Key(i));
    QByteArray bytes;
    switch (ParseControlFile(controlFile, queue, &bytes)) {
    case ControlFileRead::Parsed:
        // The request goes only once its entries would survive a crash.
        kept.Hold(controlFile, bytes);
        kept.Keep(addedSince(queue, before));
        break;
    case ControlFileRead::Refused:
        // Taken away as a control file is once read, or it would stand in
        // the way of every later one and be refused at every poll; what a
        // link leads to stays untouched.
        QFile::remove(path);
        break;
    case ControlFileRead::Unreadable:
        break;
    }
    return true;
}
} // namespace

void CheckForControlFiles(TransferQueue& queue)
{
    ReportingGuard("CheckForControlFiles", Container::Module, SubsModule)([&] {
        // Its transfers would send what \Sync\Out held before the stages out.
        if (AnalogLogsBeingStaged() || !takeControlFile("analog.ctl", queue))
            takeControlFile("data.ctl", queue);
    });
}

ControlFileRead ParseControlFile(const QByteArray& controlFile, TransferQueue& queue, QByteArray* readBytes)
{
    // The entries come from the bytes that were checked, never from the
    // name again: what stands there by then may be a link or a pipe. The
    // profile reader would also take an unreadable file for an empty one;
    // such a file is kept rather than deleted unread.
    const QString path = rt::ResolvePath(controlFile);
    QByteArray bytes;
    ControlFileRead read = ControlFileRead::Parsed;
    RunStep([&] { bytes = ReadControlFile(path); }, [&] {
        const bool refused = rt::Err().number == rt::ErrBadRecord || IsLink(path);
        read = refused ? ControlFileRead::Refused : ControlFileRead::Unreadable;
        LogError("ParseControlFile: " + controlFile + (refused ? " is not read" : " can't be read; left for the next poll"));
    });
    if (read != ControlFileRead::Parsed)
        return read;
    if (readBytes)
        *readBytes = bytes;
    const ReportingGuard step("ParseControlFile", Container::Module, SubsModule);
    bool readToTheLast = true; // every section up to the last one read has a file
    for (int n = 1; n <= MaxControlEntries; ++n) {
        const QByteArray section = QByteArray::number(n);
        const QByteArray fileName = ReadFromIniText(section, "FileName", "", controlFile, bytes);
        if (fileName.isEmpty()) {
            readToTheLast = false;
            break;
        }
        const QByteArray destination = ReadFromIniText(section, "Destination", "", controlFile, bytes);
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
    // The file goes once taken: what it names past the sections read would
    // go with it unseen. One line for the file says so.
    const QByteArray next = QByteArray::number(MaxControlEntries + 1);
    if (readToTheLast && !ReadFromIniText(next, "FileName", "", controlFile, bytes).isEmpty())
        ReportingGuard::WithText("ParseControlFile: " + controlFile + " names more than "
                                 + QByteArray::number(MaxControlEntries) + " files; those from its section " + next
                                 + " on are not queued")([&] { rt::Raise(rt::ErrSubscript); });
    return ControlFileRead::Parsed;
}

QByteArray ReadControlFile(const QString& path)
{
    if (std::optional<QByteArray> coming = rt::InFlightReplacements().Bytes(path)) {
        if (coming->size() > profile::MaxFileSize)
            rt::Raise(rt::ErrBadRecord, rt::PathBytes(path) + " is larger than " + QByteArray::number(profile::MaxFileSize)
                                            + " bytes: not read");
        return *coming;
    }
    return ReadConfinedFile(path, profile::MaxFileSize);
}

bool ControlFileThere(const QString& path)
{
    return IsLink(path) || rt::FileExists(path) || rt::InFlightReplacements().Bytes(path).has_value();
}

bool KeepQueue(TransferQueue& queue) { return KeptQueue::Of(queue).Keep(); }

void RestoreQueue(TransferQueue& queue)
{
    const QString path = rt::ResolvePath(QueueFile);
    if (rt::FileExists(path) || IsLink(path))
        ParseControlFile(QueueFile, queue);
}
