#pragma once
// The durability point's record of what is written and what is safe: each
// file (or folder that took a name) with writes not yet known to be safe,
// how far it is synced, and the one sync of it out on a sync thread.
//
// Its books keep the rule at the top of DurabilityPoint.h: a target whose
// sync failed is never synced again, and a lost target's stakes never
// become safe; a name made after a folder's failure takes a new folder
// target and a new fsync; what is written to a file after the host's
// acknowledgement is lost; an acknowledgement of a file whose bytes are no
// longer in memory to tell waits for its sync (or is lost, when its sync
// failed). A descriptor is closed once its writer let it go and no sync
// thread is in a call on it.
#include "platform/durability/Stake.h"

#include <QByteArray>
#include <QList>
#include <atomic>
#include <list>
#include <memory>
#include <optional>

namespace rt {

class SyncLedger {
public:
    SyncLedger() = default;
    // Closes what no call may still use.
    ~SyncLedger();
    SyncLedger(const SyncLedger&) = delete;
    SyncLedger& operator=(const SyncLedger&) = delete;

    // A sync handed to a sync thread: its thread takes it (Start) unless
    // the loop took it back first (Cancel), so a descriptor is never
    // closed under a call that may still use it.
    class Ticket {
    public:
        // On the sync thread: false when it was taken back.
        bool Start()
        {
            int queued = 0;
            return state_.compare_exchange_strong(queued, 1);
        }
        // On the loop: true when it will never run.
        bool Cancel()
        {
            int queued = 0;
            return state_.compare_exchange_strong(queued, 2);
        }

    private:
        std::atomic<int> state_{0}; // 0 queued, 1 started, 2 taken back
    };

    static constexpr quint64 HashBasis = 0xcbf29ce484222325ULL;

    // Bytes written one after the other on a descriptor: from where, to
    // where, and a hash of them (from is -1 before the first write, -2 once
    // the writes no longer followed each other).
    struct Span {
        qint64 from = -1;
        qint64 to = 0;
        quint64 hash = HashBasis;
        void Add(qint64 at, const QByteArray& bytes);
        bool Known() const { return from >= 0; }
        // What was read from `from` on is what was written.
        bool ReadsAs(const QByteArray& read) const;
    };

    struct Target {
        quint64 id = 0;
        int fd = -1; // -1: a folder
        QByteArray path;
        std::shared_ptr<SyncProgress> progress = std::make_shared<SyncProgress>();
        quint64 written = 0;
        quint64 synced = 0; // a new file's data: safe once its name is too
        Stake::Part name;   // a new file's folder, at the writes that hold its name
        bool closed = false;
        quint64 closedOrder = 0;
        bool acknowledged = false; // by the host, which read it
        bool failed = false;       // a sync failed: only the host's acknowledgement makes it safe
        qint64 failedMs = 0;       // when, on the point's clock
        int failedError = 0;       // the errno its sync (or its new name's folder's) failed with
        // What was written on the descriptor, and what of it since the
        // last sync was handed over.
        Span bytes;
        Span sinceSent;
        // The sync out on a thread, if any.
        std::shared_ptr<Ticket> call;
        // The read of what the host acknowledged, out on a thread where the
        // loop cannot tell what memory holds, if any.
        std::shared_ptr<Ticket> read;
        quint64 callWrites = 0;
        quint64 callSeq = 0;
        qint64 sentMs = 0;

        bool lost() const { return progress->lost; }
        bool due() const { return !call && !lost() && !failed && !acknowledged && synced < written; }
        // Written, not yet known to be safe, and not lost.
        bool waiting() const;
    };

    // Writes on the file of fd at path, one more: bytes, written at that
    // offset; created: the file may be new, so its name waits for its
    // folder's sync. The part a reply's stake takes.
    Stake::Part Wrote(int fd, const QByteArray& path, bool created, qint64 at, const QByteArray& bytes);
    // The entries of the folder changed.
    Stake::Part FolderChanged(const QByteArray& folder);
    // The writer let the file of fd go; closed now when nothing waits on it.
    void Close(int fd);
    // A file lost for it no longer reads as written, with the errno its
    // sync failed with (0: none failed), which tells why its pages went.
    struct LostFile {
        QByteArray path;
        int failedError = 0;
        bool operator==(const LostFile&) const = default;
    };

    // While keep is set, the host's acknowledgement of a file leaves its
    // sync out or queued to run: its records need it no more, but its
    // result tells whether the disk takes records again.
    void KeepSyncsOfAcknowledged(bool keep) { keepSyncs_ = keep; }

    // The host acknowledged the file at path: its writes are safe, unless
    // lost or no longer read as written. The files found so lost; the
    // targets whose bytes are to be read on a sync thread first (their read
    // ticket taken) into toRead.
    QList<LostFile> HostAcknowledged(const QByteArray& path, QList<Target*>& toRead);
    // The read of a target's bytes for the host's acknowledgement came
    // back: as written or not, or none (it failed or was taken back). The
    // file when that lost the target.
    QList<LostFile> HostRead(quint64 id, const Ticket* read, std::optional<bool> asWritten);
    // The file at path (the name still leads to it), no longer written to,
    // holds only what was written on it, from its start, and memory still
    // holds it as written: told without a read that may wait.
    bool HeldAsWritten(const QByteArray& path) const;
    // The host will read none of the files at path or under it: those
    // whose sync failed are lost.
    void NotRead(const QByteArray& path);
    // The file of fd, still written to, or none.
    const Target* OpenFile(int fd) const;
    // Closed files waiting beyond `most` are given up as lost, the oldest
    // first: their paths, in that order. Those waiting for a sync handed
    // over at sentBy or before (a burst of files whose syncs are only
    // about to go is no hang), or (failed) those whose sync failed,
    // waiting for the host.
    QList<QByteArray> GiveUpBeyond(int most, bool failed = false, qint64 sentBy = 0);
    // A file whose sync failed still waits for the host: a failure is
    // current.
    bool FailedWaiting() const;

    QList<Target*> Due();
    // The sync of t up to its writes now is on a thread; seq: the turn that
    // handed it over. The bytes written since the sync before, which this
    // one is to put on the disk.
    Span Sent(Target& t, std::shared_ptr<Ticket> call, quint64 seq, qint64 nowMs);
    // The target whose sync out is the one handed over as seq, or none.
    const Target* Out(quint64 id, quint64 seq) const;
    // The sync came back at nowMs: 0, or the errno. The target, or none
    // when it is no longer waited for (taken back, given up, gone).
    Target* Returned(quint64 id, quint64 seq, int error, qint64 nowMs);
    // The files still written to that became lost since the last call.
    QList<QByteArray> TakeNewlyLost() { return std::exchange(newlyLost_, {}); }
    // The file still written to, not lost, whose sync failed first after
    // that time, or none.
    const Target* FirstFailedOpenAfter(qint64 ms) const;
    // Lets go of the targets nothing waits on any more.
    void Forget();

    bool Waiting() const;
    bool CallsOut() const;
    // The sync out longest, or none.
    const Target* OldestCall() const;
    // Calls out handed over with seq or before it.
    bool CallsOutUpTo(quint64 seq) const;

private:
    Target* openFile(int fd);
    Target& target(int fd, const QByteArray& path);
    Target* byId(quint64 id);
    const Target* byId(quint64 id) const;
    enum class ReadBack { AsWritten, Otherwise, Unknown, OffTheLoop };
    static ReadBack readBack(const Target& t);
    bool acknowledge(Target& t, ReadBack read);
    void raise(Target& t);
    void lose(Target& t);
    void fail(Target& t, qint64 nowMs, int error);
    void takeBack(Target& t);

    std::list<Target> targets_; // a target stays where it is while others come and go
    quint64 nextId_ = 1;
    quint64 closings_ = 0;
    QList<QByteArray> newlyLost_;
    bool keepSyncs_ = false;
};

} // namespace rt
