#pragma once
// Where records written to a file become safe from a power cut. A file
// tells it what it wrote; a reply that acknowledges what was written (a
// module's ACK) is handed to it instead of being sent at once, and leaves
// only once the records are on disk. One fdatasync per file, in a
// continuation of the event loop's turn, serves every record that turn
// wrote: a storm costs a sync per turn, not per event. The folder of a
// file the turn created is synced too (once for all its new files), or the
// new name could be lost.
//
// A sync that fails is reported (once per kind of failure until a sync
// succeeds again) and the replies waiting on it are told so: they are not
// sent as if safe, and the peer repeats what it sent.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>

namespace rt {

// The point's way to the disk; tests put a fake in its place.
class DiskSync {
public:
    virtual ~DiskSync() = default;
    // fdatasync of an open file and fsync of a folder: 0, or the errno.
    virtual int SyncData(int fd);
    virtual int SyncFolder(const QByteArray& folder);
};

class DurabilityPoint : public QObject {
public:
    // Records were written on fd, to the file at path (the file system's
    // bytes); created: the file may be new, so its folder is synced too.
    void Written(int fd, const QByteArray& path, bool created);
    // The file of fd is done with: closed now, or once what was written on
    // it is synced.
    void Close(int fd);
    // The folder's entries changed (a file renamed into place): it is
    // synced before the next waiters run as synced.
    void FolderChanged(const QByteArray& folder);
    // Records have been written that are not yet synced.
    bool Unsynced() const { return !files_.isEmpty() || !folders_.isEmpty(); }
    // Runs `then` after the next sync while `context` lives: true when
    // every record written until then is on disk, false when the sync
    // failed. At once (true) when nothing waits to be synced.
    void AfterSync(QObject* context, std::function<void(bool synced)> then);
    // Syncs what was written and runs what waited for it; the continuation
    // scheduled by the first record after a sync calls it.
    void Sync();

    // nullptr: the system's own calls.
    void SetDiskSync(DiskSync* disk) { disk_ = disk; }
    // Where a failed sync is said (the program's error file).
    void SetReport(std::function<void(const QByteArray&)> report) { report_ = std::move(report); }

private:
    struct File {
        int fd = -1;
        QByteArray path;
        bool created = false;
        bool closeAfter = false;
    };
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(bool)> then;
    };
    // Whether a sync succeeded (error 0); said once when it did not.
    bool succeeded(const char* call, const QByteArray& path, int error);

    QList<File> files_;
    QList<QByteArray> folders_; // changed since the last sync
    QList<Waiter> waiters_;
    QSet<QByteArray> reported_; // kinds of failure said since the last good sync
    bool scheduled_ = false;
    DiskSync* disk_ = nullptr;
    std::function<void(const QByteArray&)> report_;
};

// The program's one point.
DurabilityPoint& Durability();

} // namespace rt
