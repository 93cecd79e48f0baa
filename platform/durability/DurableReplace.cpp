#include "platform/durability/DurableReplace.h"

#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/SyncThreads.h"
#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/DiskSync.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QObject>
#include <algorithm>
#include <cerrno>

namespace rt {

namespace {

// Read back this much at a time: a received file may be large.
constexpr qint64 ReadBackChunk = 1 << 20;

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray renameFailure(int error, const QByteArray& path)
{
    return "its new file could not be renamed into place: "
        + (error == ELOOP ? path + " is a symbolic link: refused" : DiskFailureReason(error, path));
}

// Waits on the loop for the folder's sync that covers the new name.
void awaitName(const Stake::Part& name, QObject* context, const Placed& done)
{
    if (name.safe())
        done({});
    else if (name.lost())
        done("its new name may not be on disk: the sync of its folder failed");
    else
        Durability().AfterSync(context, [name, context, done] { awaitName(name, context, done); });
}

} // namespace

Written Written::Of(const QByteArray& bytes)
{
    WrittenSoFar so;
    so.Add(bytes.constData(), bytes.size());
    return so.Result();
}

void WrittenSoFar::Add(const char* bytes, qint64 size)
{
    hash_.addData(QByteArrayView(bytes, size));
    size_ += size;
}

int SyncNewFile(DiskSync& disk, int fd, const Written& written)
{
    if (const int error = disk.SyncData(fd))
        return error;
    WrittenSoFar back;
    for (qint64 at = 0; at < written.size;) {
        const qint64 asked = std::min(ReadBackChunk, written.size - at);
        const DiskRead read = disk.OnDisk(fd, at, asked);
        switch (read.outcome) {
        case DiskRead::Outcome::NotDirectly: return 0;
        case DiskRead::Outcome::Failed: return read.error;
        case DiskRead::Outcome::Read: break;
        }
        if (read.bytes.size() != asked) // the file ends sooner on the disk
            return ReadsBackOtherwise;
        back.Add(read.bytes.constData(), asked);
        at += asked;
    }
    return back.Result().digest == written.digest ? 0 : ReadsBackOtherwise;
}

QByteArray NewFileSyncFailure(int error, const QByteArray& path)
{
    return error == ReadsBackOtherwise ? QByteArray("it returned, but the disk gives back other bytes than were written")
                                       : DiskFailureReason(error, path);
}

void RaiseNewFileSyncFailure(int error, const QString& path)
{
    if (error == ReadsBackOtherwise)
        Raise(ErrDeviceIO,
              "the new " + PathBytes(path) + " was synced, but the disk gives back other bytes than were written");
    RaiseWriteFailure(error);
}

namespace {
void syncFolderNow(const QByteArray& path)
{
    if (const int error = Disk().SyncFolder(folderOf(path)))
        RaiseWriteFailure(error, "the new name of " + path + " may not be on disk");
}
} // namespace

void PutInPlaceNow(const NewFile& file)
{
    if (const int error = SyncNewFile(Disk(), file.fd, file.written))
        RaiseNewFileSyncFailure(error, PathFromBytes(file.path));
    if (const int error = file.rename()) {
        if (error == ELOOP)
            RefuseLink(PathFromBytes(file.path));
        RaiseDiskFailure(error, file.path, Missing::File, "the new " + file.path + " could not be renamed into place");
    }
    syncFolderNow(file.path);
}

void PutInPlaceNow(PreparedFile& file, const Written& written)
{
    if (const int error = SyncNewFile(Disk(), file.fd(), written))
        RaiseNewFileSyncFailure(error, file.Path());
    file.PutInPlace();
    syncFolderNow(PathBytes(file.Path()));
}

void PutInPlaceInBackground(NewFile file, std::shared_ptr<void> keep, QObject* context, Placed done)
{
    // Which step failed, told back from the thread.
    const auto renaming = std::make_shared<bool>(false);
    SyncPool().Run(
        SyncThreads::Lane::Rewrites,
        [disk = &Disk(), file, keep, renaming] {
            if (const int error = SyncNewFile(*disk, file.fd, file.written))
                return error;
            *renaming = true;
            return file.rename();
        },
        context,
        [path = file.path, keep, renaming, context, done = std::move(done)](int error) {
            if (error != 0)
                done(*renaming ? renameFailure(error, path) : "the sync of its new file failed: " + NewFileSyncFailure(error, path));
            else
                awaitName(Durability().FolderChanged(folderOf(path)), context, done);
        });
}

} // namespace rt
