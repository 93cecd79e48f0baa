#pragma once
// The one way a whole new file takes the place of an old one, by the rule
// at the top of DurabilityPoint.h: the new file synced and read back as
// written, renamed, and the folder of its name synced after the rename.
// Every file whose keeping a peer, the host or the program itself is told
// of or relies on goes this way: the files replaced whole (Replacements.h,
// and what the file routines replace where they are not kept), a file
// received over FTP before its 226, a log Orlaine files before it deletes
// what it was filed from, the machine key before anything is sealed with
// it, a transfer file's mend. Each caller keeps only its own names: how
// the new file is made and named, and what its name replaces.
//
// Two ways to run it. On a thread that may wait (a sync thread, a start
// with nothing to serve yet, a tool): PutInPlaceNow, every step on the
// calling thread. On the loop: PutInPlaceInBackground, whose sync and
// rename run on the sync threads (SyncThreads.h) and whose folder's sync
// is the durability point's, so that a folder whose sync failed is never
// trusted again; the caller goes on, on the loop, once the file is in
// place or has failed.
//
// A file received piece by piece is not held whole to be read back: what
// was written is told by its size and a digest (Written).
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace rt {

class DiskSync;
class PreparedFile;

// What a new file holds from its start.
struct Written {
    qint64 size = 0;
    QByteArray digest;
    static Written Of(const QByteArray& bytes);
};

// Takes a new file's bytes as they are written, for Written.
class WrittenSoFar {
public:
    void Add(const char* bytes, qint64 size);
    qint64 Size() const { return size_; }
    Written Result() const { return {size_, hash_.result()}; }

private:
    QCryptographicHash hash_{QCryptographicHash::Sha1};
    qint64 size_ = 0;
};

// The new file's bytes on the disk: its fdatasync, then its bytes as the
// disk gives them back, past the system's memory, compared with what was
// written; where the file system cannot read so, the sync's word stands.
// 0, the errno, or ReadsBackOtherwise (DiskSync.h). On a thread that may
// wait.
int SyncNewFile(DiskSync& disk, int fd, const Written& written);

// Why a new file did not take its place, the same on both roads: the
// number the one table gives the errno met (DiskFailureOf, NoFollowFiles.h)
// and words that say which step met it, in that table's words, for the
// caller to follow the file's name with ("<name> could not be stored: ").
struct PlaceFailure {
    enum class Step {
        Sync,       // the new file's sync and read back: ReadsBackOtherwise is Device I/O error
        Rename,     // its rename into place: ELOOP is a symbolic link at the name, refused
        FolderSync, // the sync of its folder after the rename: 0 when its errno is not known
    };
    static PlaceFailure Of(Step step, int error, const QByteArray& path);

    int number = 0; // 0, with no words: in place
    QByteArray words;
};
// Fails the step with it: the now road's failure is the background's.
[[noreturn]] void RaisePlaceFailure(const PlaceFailure& failure);

// A new file on its way to its name, as its caller made it.
struct NewFile {
    QByteArray path; // the name it takes, as the file system's bytes
    int fd = -1;     // open on it until the piece is done
    Written written;
    // Gives it its name, on any thread: 0, or the errno.
    std::function<int()> rename;
};

// Every step on the calling thread; a failure fails the step as
// RaisePlaceFailure says. A name whose folder's sync failed may not be on
// disk: the caller decides what becomes of it.
void PutInPlaceNow(const NewFile& file);
// The same for a prepared file, renamed over whatever has its name.
void PutInPlaceNow(PreparedFile& file, const Written& written);

// Called on the loop: the sync and the rename on a sync thread, the
// folder's sync through the durability point. `done` runs on the loop,
// while `context` lives, with no failure once the file is in place, else
// why not. `keep` holds what the new file's descriptor belongs to until
// the thread is done with it, even when the context goes first.
using Placed = std::function<void(const PlaceFailure& failure)>;
void PutInPlaceInBackground(NewFile file, std::shared_ptr<void> keep, QObject* context, Placed done);

} // namespace rt
