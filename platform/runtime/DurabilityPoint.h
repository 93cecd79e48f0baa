#pragma once
// Where records written to a file become safe from a power cut. A file
// tells it what it wrote; a reply that acknowledges what was written (a
// module's ACK) is handed to it instead of being sent at once, and leaves
// only once the records are on disk. One fdatasync per file, in a
// continuation of the event loop's turn, serves every record that turn
// wrote: a storm costs a sync per turn, not per event. The folder of a
// file the turn created, or whose entries changed (a file renamed into
// it), is synced too (once per turn), or the new name could be lost.
//
// A file or folder whose sync fails stays due: it is synced again at every
// later turn, and every second while nothing else comes, until a sync of
// it succeeds. Until then no reply waiting on the point is sent as safe:
// they are told so, and their peers send again what they sent. A file
// closed while due keeps its descriptor until it is synced, so its number
// is not reused by another file the point would take for it.
//
// Records that cannot be written or synced, or whose file cannot be opened
// or made, are said once per episode with the system's reason, and once
// more when everything written has been synced again.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace rt {

// The point's way to the disk; tests put a fake in its place.
class DiskSync {
public:
    virtual ~DiskSync() = default;
    // fdatasync of an open file and fsync of a folder: 0, or the errno. A
    // folder that is gone holds no entry to keep: 0.
    virtual int SyncData(int fd);
    virtual int SyncFolder(const QByteArray& folder);
};

class DurabilityPoint : public QObject {
public:
    DurabilityPoint();
    // Records were written on fd, to the file at path (the file system's
    // bytes); created: the file may be new, so its folder is synced too.
    void Written(int fd, const QByteArray& path, bool created);
    // Records meant for the file at path could not be written (errno).
    void WriteFailed(const QByteArray& path, int error);
    // The file at path could not be opened or made, for that reason.
    void OpenFailed(const QByteArray& path, const QByteArray& reason);
    // The entries of the folder changed (a file was renamed into it): it
    // is synced before the next replies leave.
    void FolderChanged(const QByteArray& folder);
    // The file of fd is done with: closed now, or once what was written on
    // it is synced.
    void Close(int fd);
    // Something written is not yet known to be on disk.
    bool Unsynced() const { return !files_.isEmpty() || !folders_.isEmpty(); }
    // Runs `then` after the next sync while `context` lives: true when
    // every record written until then is on disk, false when anything due
    // could not be synced. At once (true) when nothing waits to be synced.
    void AfterSync(QObject* context, std::function<void(bool synced)> then);
    // Syncs what is due and runs what waited for it; the continuation
    // scheduled by the first record after a sync calls it.
    void Sync();

    // nullptr: the system's own calls.
    void SetDiskSync(DiskSync* disk) { disk_ = disk; }
    // Where a failure and the end of its episode are said.
    void SetReport(std::function<void(const QByteArray&)> report) { report_ = std::move(report); }

private:
    struct File {
        int fd = -1;
        QByteArray path;
        bool closeAfter = false;
    };
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(bool)> then;
    };
    void schedule();
    // Whether a sync succeeded (error 0); a failure opens an episode.
    bool succeeded(const char* call, const QByteArray& path, int error);
    void failed(const QByteArray& what, const QByteArray& reason);
    void say(const QByteArray& text);

    QList<File> files_;         // written since their last good sync
    QList<QByteArray> folders_; // with entries not yet synced
    QList<Waiter> waiters_;
    bool scheduled_ = false;
    bool failing_ = false;     // said to fail, not yet said to be safe again
    bool writeFailed_ = false; // no record written since a write failed
    QTimer retry_;
    DiskSync* disk_ = nullptr;
    std::function<void(const QByteArray&)> report_;
};

// The program's one point.
DurabilityPoint& Durability();

} // namespace rt
