#pragma once
// Where records written to a file become safe from a power cut. A file
// tells it what it wrote; a reply that acknowledges what was written (a
// module's ACK) waits for the syncs of what it stands for, and leaves
// once they are done.
//
// The syncs run on the point's one sync thread, as a database's log
// writer does: the event loop writes records and hands over, at the end of
// its turn, what is due (one fdatasync per file, and one fsync of the
// folder of a file it created or whose entries changed); the thread syncs
// and hands back the outcome, and the loop goes on meanwhile. What was
// written while a batch was on the thread goes in the next batch, so a
// storm costs a sync per batch, not per event. A descriptor is never
// closed while the thread may use it.
//
// A reply's stake is what was written since the last reply took its own:
// each file (or folder) at the count of writes it must be synced to. A
// reply waits only for its stake; the files of other replies may fail or
// hang without holding it back.
//
// A sync that fails is tried again, at most once a second per file and
// less often while it keeps failing; meanwhile the replies that waited
// for it are dropped at each failure (their peers send again what they
// sent), and a file that failed is retired: records go to a new file, so
// that they do not wait for it. A file closed while due keeps its
// descriptor until it is synced, since a new descriptor's sync could
// succeed without the data. So that nothing grows through a failing or
// hanging disk, a file is retired, and the one collecting records handed
// over, only while no file closed before is stuck (failed, or behind a
// sync that has not returned for a second): a sick disk keeps two files
// due, and the few closed in the second before it was seen to be sick.
//
// Records that cannot be written or synced, or whose file cannot be opened
// or made, are said once per episode with the system's reason, and once
// more when everything written has been synced again; a sync that has not
// returned after five seconds is said, and said again when it returns.
#include "platform/runtime/DiskSync.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

namespace rt {

// What a reply stands for: files and folders, each at the count of writes
// that must be on disk.
class Stake {
public:
    struct Part {
        quint64 target = 0;
        quint64 writes = 0;
        bool operator==(const Part&) const = default;
    };
    bool isEmpty() const { return parts_.isEmpty(); }
    const QList<Part>& Parts() const { return parts_; }
    // Adds a part; a target already in holds the higher count.
    void Add(Part part);
    void Merge(const Stake& other);
    bool operator==(const Stake&) const = default;

private:
    QList<Part> parts_;
};

// What a batch of syncs came back with.
class SyncOutcome {
public:
    // A sync that the stake waited for failed in this batch.
    bool Failed(const Stake& stake) const;
    QList<Stake::Part> failed; // each at the count of writes it was to sync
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
    // The last sync of the file of fd failed and no closed file is stuck:
    // it is to take no more records.
    bool Retired(int fd) const;
    // A file closed while due is stuck: its last sync failed, or the sync
    // thread has not come back for over a second. No other file is to be
    // closed meanwhile.
    bool ClosedFileStuck() const;
    // Records written to the file at path are not yet known to be on disk.
    bool Due(const QByteArray& path) const;

    // The stake of what was written since the last reply took its own; the
    // next reply starts afresh.
    Stake TakeStake();
    // The same, without taking it.
    const Stake& Pending() const { return pending_; }
    // The next reply's stake takes these too (a repeat whose records are
    // already written waits for their sync).
    void Include(const Stake& stake) { pending_.Merge(stake); }
    // Every part of the stake is on disk.
    bool Safe(const Stake& stake) const;
    // Something written is not yet known to be on disk.
    bool Unsynced() const { return !targets_.isEmpty(); }
    // A batch is on the sync thread.
    bool Syncing() const { return inFlight_; }
    // Runs `then` once, when the next batch of syncs has come back, while
    // `context` lives.
    void AfterSync(QObject* context, std::function<void(const SyncOutcome&)> then);
    // Syncs everything due now, back-off aside, and waits for it: for the
    // end of a test, where nothing else is to be served.
    void Sync();

    // The program's disk seam (rt::SetDisk), once no batch is on the thread.
    void SetDiskSync(DiskSync* disk);
    // Where a failure, a slow sync and their ends are said.
    void SetReport(std::function<void(const QByteArray&)> report) { report_ = std::move(report); }
    // After how long a sync that has not returned is said (5 s).
    void SetSlowSyncMs(int ms) { slow_.setInterval(ms); }

private:
    // A file (fd >= 0) or a folder (fd -1) with writes not yet synced.
    struct Target {
        quint64 id = 0;
        int fd = -1;
        QByteArray path;
        quint64 written = 0; // writes counted so far
        quint64 synced = 0;  // writes known to be on disk
        Stake::Part folder;  // of a new file: its folder, at the writes that hold its name
        bool closeAfter = false;
        bool failed = false; // its last sync failed
        int backOffMs = 0;
        qint64 retryAt = 0; // monotonic ms; no try before
    };
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(const SyncOutcome&)> then;
    };
    struct Job;
    struct Worker;
    Target* find(int fd, const QByteArray& folder);
    Target* byId(quint64 id);
    Target& wrote(int fd, const QByteArray& path);
    bool safe(const Stake::Part& part) const;
    void schedule();
    void dispatch(bool now = false);
    void startWorker();
    void awaitBatch();
    void collect();
    void returned(const QList<Job>& jobs);
    void settle(Target& t, int error, qint64 nowMs);
    void saySlow();
    void failed(const QByteArray& what, const QByteArray& reason);
    void say(const QByteArray& text);

    QList<Target> targets_;
    quint64 nextId_ = 1;
    Stake pending_;
    QList<Waiter> waiters_;
    bool scheduled_ = false;
    bool inFlight_ = false;
    qint64 sentAtMs_ = 0;       // when the batch on the thread was handed over
    QByteArray sentAt_;         // the same, as the clock on the wall shows it
    QList<QByteArray> sentAs_;  // the batch's syncs, as the lines name them
    QByteArray slowSaid_;       // the sync said to be slow, until it returns
    bool failing_ = false;     // said to fail, not yet said to be safe again
    bool writeFailed_ = false; // no record written since a write failed
    QTimer retry_;
    QTimer slow_;
    std::shared_ptr<Worker> worker_;
    std::function<void(const QByteArray&)> report_;
};

// The program's one point.
DurabilityPoint& Durability();

} // namespace rt
