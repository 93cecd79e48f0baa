/*
 * Puts a new file in place in three steps: sync and read back, rename, then the folder's sync.
 * PutInPlaceNow runs them on the calling thread and raises at the first failure, so no later step
 * runs after one fails. PutInPlaceInBackground runs the first two on a sync thread, tells the
 * durability point how the sync went, then waits on the loop in awaitName for the point's folder
 * sync. Both roads share SyncNewFile and PlaceFailure::Of, so a failed step reads the same on
 * either. Written carries a size and SHA-1 digest, so a file need not be held whole to be read
 * back.
 */
#include "platform/durability/DurableReplace.h"

#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/SyncThreads.h"
#include "platform/runtime/DiskSync.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QObject>
#include <QPointer>
#include <algorithm>
#include <cerrno>

namespace rt {

namespace {

// Read back this much at a time: a received file may be large.
constexpr qint64 ReadBackChunk = 1 << 20;

// Waits on the loop for the folder's sync that covers the new name.
void awaitName(const Stake::Part& name, QObject* context, const QByteArray& path, const Placed& done)
{
    // Checked again after each of the point's syncs until the name's part is safe or lost; a lost
    // part fails with errno 0, which Of turns into Device I/O error.
    if (name.safe())
        done({});
    else if (name.lost())
        done(PlaceFailure::Of(PlaceFailure::Step::FolderSync, 0, path));
    else
        Durability().AfterSync(context, [name, context, path, done] { awaitName(name, context, path, done); });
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
    // The digest covers the bytes in order whatever the split: Written::Of over one buffer matches
    // Adds of its pieces.
    hash_.addData(QByteArrayView(bytes, size));
    size_ += size;
}

int SyncNewFile(DiskSync& disk, int fd, const Written& written)
{
    if (const int error = disk.SyncData(fd))
        return error;
    WrittenSoFar back;
    for (qint64 at = 0; at < written.size;) {
        // Read in chunks of at most 1 MiB: a 2.5 MiB file takes 1, 1, then 0.5 MiB.
        const qint64 asked = std::min(ReadBackChunk, written.size - at);
        const DiskRead read = disk.OnDisk(fd, at, asked);
        switch (read.outcome) {
        // A file system that cannot read past memory leaves the sync's 0 to stand.
        case DiskRead::Outcome::NotDirectly: return 0;
        case DiskRead::Outcome::Failed: return read.error;
        case DiskRead::Outcome::Read: break;
        }
        if (read.bytes.size() != asked) // the file ends sooner on the disk
            return ReadsBackOtherwise;
        back.Add(read.bytes.constData(), asked);
        at += asked;
    }
    // Sizes matched chunk by chunk, so only the digest is left to compare.
    return back.Result().digest == written.digest ? 0 : ReadsBackOtherwise;
}

PlaceFailure PlaceFailure::Of(Step step, int error, const QByteArray& path)
{
    switch (step) {
    case Step::Sync: {
        // ReadsBackOtherwise is no errno, so it gets Device I/O error's number and its own words.
        if (error == ReadsBackOtherwise)
            return {ErrDeviceIO, QByteArray("the sync of its new file failed: ") + ReadsBackOtherwiseWords};
        const DiskFailure failure = DiskFailureOf(error, path);
        return {failure.number, "the sync of its new file failed: " + failure.words};
    }
    case Step::Rename: {
        const QByteArray words = "its new file could not be renamed into place: ";
        if (error == ELOOP)
            return {ErrPermissionDenied, words + path + " is a symbolic link: refused"};
        const DiskFailure failure = DiskFailureOf(error, path, Missing::File);
        return {failure.number, words + failure.words};
    }
    case Step::FolderSync: {
        const QByteArray words = "its new name may not be on disk: the sync of its folder failed";
        // The durability point keeps no errno of a folder's sync that failed.
        if (error == 0)
            return {ErrDeviceIO, words};
        // The errno is told against the folder, not the new file's name.
        const DiskFailure failure = DiskFailureOf(error, FolderOf(path));
        return {failure.number, words + ": " + failure.words};
    }
    }
    return {};
}

void RaisePlaceFailure(const PlaceFailure& failure) { Raise(failure.number, failure.words); }

namespace {
void syncNow(int fd, const Written& written, const QByteArray& path)
{
    if (const int error = SyncNewFile(Disk(), fd, written))
        RaisePlaceFailure(PlaceFailure::Of(PlaceFailure::Step::Sync, error, path));
}

void renameNow(int error, const QByteArray& path)
{
    if (error != 0)
        RaisePlaceFailure(PlaceFailure::Of(PlaceFailure::Step::Rename, error, path));
}

void syncFolderNow(const QByteArray& path)
{
    if (const int error = Disk().SyncFolder(FolderOf(path)))
        RaisePlaceFailure(PlaceFailure::Of(PlaceFailure::Step::FolderSync, error, path));
}
} // namespace

void PutInPlaceNow(const NewFile& file)
{
    syncNow(file.fd, file.written, file.path);
    renameNow(file.rename(), file.path);
    syncFolderNow(file.path);
}

void PutInPlaceNow(PreparedFile& file, const Written& written)
{
    const QByteArray path = PathBytes(file.Path());
    syncNow(file.fd(), written, path);
    renameNow(file.Rename(), path);
    syncFolderNow(path);
}

void PutInPlaceInBackground(NewFile file, std::shared_ptr<void> keep, QObject* context, Placed done)
{
    // Which step failed, told back from the thread.
    const auto renaming = std::make_shared<bool>(false);
    // The point hears how the new file's sync went even once the caller is
    // gone: a failure of it is the disk's, whoever asked.
    SyncPool().Run(
        SyncThreads::Lane::Rewrites,
        [disk = &Disk(), file, keep, renaming] {
            // A sync failure returns before the rename; the flag is set only after the sync
            // succeeded, so a nonzero error after it is the rename's.
            if (const int error = SyncNewFile(*disk, file.fd, file.written))
                return error;
            *renaming = true;
            return file.rename();
        },
        &Durability(),
        [path = file.path, keep, renaming, caller = QPointer<QObject>(context), bound = context != nullptr, context,
         done = std::move(done)](int error) {
            // A rename's failure is told to the point as 0: the sync itself went through.
            Durability().NewFileSynced(path, *renaming ? 0 : error);
            // Without a context done always runs; with one, the QPointer goes null once it is
            // destroyed and done is skipped.
            if (bound && !caller)
                return;
            if (error != 0)
                done(PlaceFailure::Of(*renaming ? PlaceFailure::Step::Rename : PlaceFailure::Step::Sync, error, path));
            else
                awaitName(Durability().FolderChanged(FolderOf(path)), context, path, done);
        });
}

} // namespace rt
