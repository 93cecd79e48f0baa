#include "platform/runtime/DurabilityPoint.h"

#include "platform/runtime/DiskFailureReason.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace rt {

namespace {

constexpr int RetryMs = 1000;

int outcome(int result) { return result == 0 ? 0 : errno; }

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

int DiskSync::SyncData(int fd) { return outcome(::fdatasync(fd)); }

int DiskSync::SyncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    const int error = outcome(::fsync(fd));
    ::close(fd);
    return error;
}

DurabilityPoint::DurabilityPoint()
{
    // A sync that failed is tried again even when no new record comes, so
    // the replies held for it are answered and its end is said.
    retry_.setSingleShot(true);
    retry_.setInterval(RetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] { Sync(); });
}

void DurabilityPoint::Written(int fd, const QByteArray& path, bool created)
{
    writeFailed_ = false;
    if (std::none_of(files_.begin(), files_.end(), [fd](const File& f) { return f.fd == fd; }))
        files_.append({fd, path, false});
    if (created)
        FolderChanged(folderOf(path));
    schedule();
}

void DurabilityPoint::WriteFailed(const QByteArray& path, int error)
{
    writeFailed_ = true;
    failed("write to " + path, DiskFailureReason(error, path));
}

void DurabilityPoint::OpenFailed(const QByteArray& path, const QByteArray& reason)
{
    writeFailed_ = true;
    failed("open of " + path, reason);
}

void DurabilityPoint::FolderChanged(const QByteArray& folder)
{
    if (!folders_.contains(folder))
        folders_.append(folder);
    schedule();
}

void DurabilityPoint::Close(int fd)
{
    auto it = std::find_if(files_.begin(), files_.end(), [fd](const File& f) { return f.fd == fd; });
    if (it == files_.end())
        ::close(fd);
    else
        it->closeAfter = true; // kept open, so its number is not reused before the sync
}

void DurabilityPoint::AfterSync(QObject* context, std::function<void(bool)> then)
{
    if (!Unsynced()) {
        then(true);
        return;
    }
    waiters_.append({context, std::move(then)});
    schedule();
}

void DurabilityPoint::schedule()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { Sync(); }, Qt::QueuedConnection);
}

void DurabilityPoint::Sync()
{
    scheduled_ = false;
    DiskSync fallback;
    DiskSync& disk = disk_ ? *disk_ : fallback;
    // Each one due is tried, whatever became of the others; those that
    // fail stay due.
    for (File& file : std::exchange(files_, {})) {
        if (!succeeded("fdatasync", file.path, disk.SyncData(file.fd)))
            files_.append(std::move(file));
        else if (file.closeAfter)
            ::close(file.fd);
    }
    for (QByteArray& folder : std::exchange(folders_, {})) {
        if (!succeeded("fsync of the folder", folder, disk.SyncFolder(folder)))
            folders_.append(std::move(folder));
    }
    const bool synced = !Unsynced();
    if (!synced)
        retry_.start();
    else
        retry_.stop();
    if (synced && !writeFailed_ && std::exchange(failing_, false))
        say("Records are safe on disk again: what was written has been synced, and its acknowledgements leave again");
    // A reply sent below may let a new record be written: it waits for the next sync.
    for (const Waiter& waiter : std::exchange(waiters_, {})) {
        if (waiter.context)
            waiter.then(synced);
    }
}

bool DurabilityPoint::succeeded(const char* call, const QByteArray& path, int error)
{
    if (error != 0)
        failed(call + QByteArray(" ") + path, DiskFailureReason(error, path));
    return error == 0;
}

void DurabilityPoint::failed(const QByteArray& what, const QByteArray& reason)
{
    if (std::exchange(failing_, true))
        return;
    say("Records cannot be made safe on disk: " + what + " failed (" + reason
        + "); what they hold is not acknowledged, so its senders send it again; a line says when records "
          "are safe again");
}

void DurabilityPoint::say(const QByteArray& text)
{
    if (report_)
        report_(text);
}

DurabilityPoint& Durability()
{
    // Never destroyed: files kept open in other statics tell it of their
    // close as the program ends, whatever the order of their destruction.
    static DurabilityPoint* const point = new DurabilityPoint;
    return *point;
}

} // namespace rt
