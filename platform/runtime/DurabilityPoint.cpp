#include "platform/runtime/DurabilityPoint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace rt {

namespace {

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
        return errno;
    const int error = outcome(::fsync(fd));
    ::close(fd);
    return error;
}

void DurabilityPoint::Written(int fd, const QByteArray& path, bool created)
{
    auto it = std::find_if(files_.begin(), files_.end(), [fd](const File& f) { return f.fd == fd; });
    if (it == files_.end())
        files_.append({fd, path, created, false});
    else
        it->created |= created;
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { Sync(); }, Qt::QueuedConnection);
}

void DurabilityPoint::FolderChanged(const QByteArray& folder)
{
    if (!folders_.contains(folder))
        folders_.append(folder);
    if (std::exchange(scheduled_, true))
        return;
    QMetaObject::invokeMethod(this, [this] { Sync(); }, Qt::QueuedConnection);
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
}

void DurabilityPoint::Sync()
{
    scheduled_ = false;
    DiskSync fallback;
    DiskSync& disk = disk_ ? *disk_ : fallback;
    // Once one sync fails the turn's replies are dropped: the rest are not tried.
    bool synced = true;
    QList<QByteArray> newNames = std::exchange(folders_, {}); // folders that took a new name: each synced once
    for (const File& file : std::exchange(files_, {})) {
        synced = synced && succeeded("fdatasync", file.path, disk.SyncData(file.fd));
        if (file.created && !newNames.contains(folderOf(file.path)))
            newNames << folderOf(file.path);
        if (file.closeAfter)
            ::close(file.fd);
    }
    for (const QByteArray& folder : newNames)
        synced = synced && succeeded("fsync of the folder", folder, disk.SyncFolder(folder));
    if (synced)
        reported_.clear();
    // A reply sent below may let a new record be written: it waits for the next sync.
    for (const Waiter& waiter : std::exchange(waiters_, {})) {
        if (waiter.context)
            waiter.then(synced);
    }
}

bool DurabilityPoint::succeeded(const char* call, const QByteArray& path, int error)
{
    if (error == 0)
        return true;
    const QByteArray kind = call + QByteArray::number(error);
    if (!reported_.contains(kind) && report_) {
        reported_.insert(kind);
        report_("Records cannot be made safe on disk: " + QByteArray(call) + " " + path + " failed ("
                + QByteArray(std::strerror(error)) + "); what they hold is not acknowledged, so its senders send it again");
    }
    return false;
}

DurabilityPoint& Durability()
{
    // Never destroyed: files kept open in other statics tell it of their
    // close as the program ends, whatever the order of their destruction.
    static DurabilityPoint* const point = new DurabilityPoint;
    return *point;
}

} // namespace rt
