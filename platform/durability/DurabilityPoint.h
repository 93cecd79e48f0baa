#pragma once
// Where records written to a file become safe from a power cut, and when a
// reply that acknowledges them may leave.
//
// The rule, which every place that holds a reply follows, stated here once
// for the whole program (the other headers and the documents point here):
//
// 1. A reply acknowledges only what is safe: the records it stands on, and
//    the files replaced whole it stands on (Replacements.h), including a
//    rewrite put off to its folder's turn (LaterWrites, Stake.h).
// 2. A record is safe when a sync that covers it has succeeded (its file's,
//    and its folder's when the file is new), or when the host has
//    acknowledged (MAK) the file that holds it while the file still reads
//    as written, whichever comes first. A file replaced whole is safe once
//    it is in place: its new file synced and read back as written, renamed,
//    and its folder synced after the rename. One piece does that for every
//    file whose keeping anything is told of or relies on (DurableReplace.h):
//    a reply, a 226 to a peer, a file deleted once its copies are in place,
//    a key that sealed values depend on.
// 3. Every sync the program counts, a record's or a replacement's, succeeds
//    only once the disk gives back, read past the system's memory, the
//    bytes it covered: a device may say it wrote what it kept only part of
//    (one out of room in the middle of a write), and the system then drops
//    the pages as written. One that gives back other bytes, or whose read
//    fails, failed; where the file system cannot read past memory at all,
//    the sync's word stands, and that is said once.
// 4. A sync that fails is never trusted again: after a failed fdatasync the
//    system may mark the pages that failed as clean, and the next call on
//    the same descriptor then succeeds without the data; a folder opened
//    afresh never sees the old error. So a file whose sync failed (its own,
//    or its new name's folder's) is synced no more: its records wait for
//    the host, which reads the file from memory; acknowledged while it
//    reads as written, they are delivered, and a module's repeats meanwhile
//    wait for them rather than going to new files. While a failure is
//    current (Failing: said, and records not yet safe again), what is
//    written goes to the host at its next take, everything written since
//    the last in one file, as from an idle host on a healthy disk (files
//    handed over meanwhile would queue, each costing the host a take, and
//    the replies behind them with it): the host takes many
//    records a file, not one, and the replies leave as it takes the file
//    whole, so a sender that waits for each reply keeps its pace however
//    long the failure lasts. A file still written to takes records for
//    FailedTakesRecordsMs at most after its failure, should no take come;
//    then its writer lets it go. The next file's sync tells whether the
//    disk is well again. One the host reads
//    otherwise, or will not read, is lost: the replies that wait for it are
//    dropped and their senders send again; a module's repeat is written
//    anew, into a new file. A folder's own entries whose sync failed are
//    lost at once. A replacement that fails is written again, from the
//    program's present bytes, until it is in place; its replies wait.
// 5. What a program makes or takes on its own account, with no sender to
//    send it again (a node's status record, a queue file that holds a
//    command or an alarm it answered), waits in the program when it cannot
//    be written and is written again until it lands; the answer that
//    stands on it leaves only then.
//
// So the host may get a record twice, never not at all.
//
// The pieces: a reply's stake is gathered for its frame by a
// StakeCollector (Stake.h); a whole file is put in place by the durable
// replace (DurableReplace.h), whose folder's sync on the loop is this
// point's; the ledger (SyncLedger.h) records what is
// written, synced, lost and safe; the syncs run on the program's sync
// threads (SyncThreads.h); the sentences (DurabilitySentences.h) tell the
// operator. This point is their face: at the end of the loop's turn it
// hands over one sync per file or folder that is due, at most one out per
// target at a time; what is written while it is out goes in the target's
// next sync. A storm costs a sync per file per return, not per event, and
// a hanging file holds one thread and only the replies that wait for it.
//
// Hand-overs to the host never wait for a sync: the host reads the files
// on the same machine. A file the host acknowledged needs no sync. The
// files that wait for a sync not returned after the slow-sync limit once
// their writer let them go are at most MostClosedWaiting (a burst of files
// whose syncs have only just gone is no hang), and those that wait for the
// host after a failed sync (which only keep a descriptor) at most
// MostAwaitingHost: past it the oldest is given up as lost (its replies
// dropped, its records written anew by their senders), and the operator
// told once.
#include "platform/runtime/DiskSync.h"
#include "platform/durability/DurabilitySentences.h"
#include "platform/durability/Stake.h"
#include "platform/durability/SyncLedger.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <optional>

namespace rt {

class RuntimeError;
class SyncThreads;
struct SyncReadBack;

class DurabilityPoint : public QObject {
public:
    static constexpr int MostClosedWaiting = 16;
    static constexpr int MostAwaitingHost = 64;
    static constexpr int FailedTakesRecordsMs = 1000;
    static constexpr int OutOfRoomMs = 30000;

    DurabilityPoint();
    // A call still out when the point goes finishes on its thread and
    // comes back to nothing; the descriptors it may use stay open.
    ~DurabilityPoint() override;

    // Records (bytes, written at that offset) were written on fd, to the
    // file at path (the file system's bytes); created: the file may be new,
    // so its folder is synced too. The open StakeCollector, if any, takes
    // the write.
    void Written(int fd, const QByteArray& path, bool created, qint64 at, const QByteArray& bytes);
    // Records meant for the file at path could not be written (errno).
    void WriteFailed(const QByteArray& path, int error);
    // The file at path could not be opened or made, for that failure: one
    // for want of room (Disk full: ENOSPC, EDQUOT) counts as a full disk's,
    // as a write's does, not as a failing device's.
    void OpenFailed(const QByteArray& path, const RuntimeError& failure);
    // The entries of the folder changed (a file was renamed into it): the
    // part of a stake that stands on the change.
    Stake::Part FolderChanged(const QByteArray& folder);
    // The file of fd is done with: closed once no sync needs it.
    void Close(int fd);
    // The file of fd is to take no more records: it is lost, or its sync
    // failed FailedTakesRecordsMs ago or more.
    bool Lost(int fd) const;
    // Runs when a file still written to is lost, or has taken records long
    // enough since its sync failed, so that its writer lets it go at once
    // rather than with its next record.
    void SetLostHook(std::function<void()> hook) { lostHook_ = std::move(hook); }
    // The host acknowledged the file at path: what it holds is safe,
    // unless lost, and it needs no sync any more. A file that no longer
    // reads as written (the system dropped what it failed to write back,
    // and the host read the disk's bytes instead) is lost, and said so; one
    // no longer in memory to tell waits for its sync (or is lost, when its
    // sync failed). Where memory cannot be asked without a read that may
    // wait, the file is read on a sync thread first.
    void HostAcknowledged(const QByteArray& path);
    // The host will read none of the files at path or under it (it left
    // the ring unread, or its folder goes): the records of those whose
    // sync failed are lost, and their senders send them again.
    void NotRead(const QByteArray& path);
    // A sync of the file at path failed, and neither the host acknowledged
    // it since nor was this asked about it: true once. What the disk gives
    // back of such a file may not be what was written (the pages whose
    // write-back failed are dropped, and their place reads as zeros).
    bool TakeSyncFailed(const QByteArray& path) { return syncFailed_.remove(path); }
    // The file at path, handed over, holds only what was written on it and
    // memory still holds that as written, told without a wait: the host
    // reads it whole, with no check of it first.
    bool HeldAsWritten(const QByteArray& path) const { return ledger_.HeldAsWritten(path); }
    // A sync or a write failed, and records are not yet safe on disk again:
    // what is written waits for the host.
    bool Failing() const { return sentences_.Failing(); }
    // A failure is current and each of its writes and syncs failed for
    // want of room (ENOSPC, EDQUOT), none for the device: room comes back
    // only as files go, the host's taken ones among them.
    bool DiskFull() const { return Failing() && full_; }
    // A write or a sync failed for want of room within OutOfRoomMs: the
    // disk may be full again as soon as room comes, and a file new to it
    // then takes a block of its own for even one record.
    bool OutOfRoomLately() const;
    // For a test: no write or sync failed for want of room.
    void ForgetOutOfRoom() { noRoomMs_ = -1; }

    // Something written is not yet known to be safe, nor lost.
    bool Waiting() const { return ledger_.Waiting(); }
    // A sync is out on a thread.
    bool Syncing() const { return ledger_.CallsOut(); }
    // Runs `then` once, when a sync has next come back or the host's
    // acknowledgement made something safe: while `context` lives, or
    // whatever lives when it is null.
    void AfterSync(QObject* context, std::function<void()> then);
    // Syncs everything due and waits for it: for the end of a test, where
    // nothing else is to be served.
    void Sync();
    // Hands over at once what is due, for a wait that runs no loop turn.
    void HandOverDue() { dispatch(); }
    // The sync of a new file put in place in the background
    // (DurableReplace.h) came back: 0, or why it failed. Where only files
    // are written, such a failure is one of the program's own (said, and
    // the episode lasts): a folder's sync then ends it only once a new file
    // of every folder where one failed has been synced and named since, so
    // that the end is not said while the files of that folder still fail.
    void NewFileSynced(const QByteArray& path, int error);
    // Parts kept elsewhere (files replaced whole, Replacements.h) became
    // safe: the replies that wait look again, at the end of the loop's turn.
    void PartsChanged();

    // The program's disk seam (rt::SetDisk), once no sync is out.
    void SetDiskSync(DiskSync* disk);
    // Where a failure, a slow sync and their ends are said.
    void SetReport(std::function<void(const QByteArray&)> report) { sentences_.SetReport(std::move(report)); }
    // After how long a sync that has not returned is said (5 s).
    void SetSlowSyncMs(int ms);
    // A program that writes no records, only whole files by the durable
    // replace (whose new file is synced and read back before its folder's
    // sync is asked for), says its failures in its own words, and a later
    // folder's sync that succeeds shows the disk well again: no record's
    // sync will. None: the records' words and rule.
    void SetFilesOnly(std::optional<DurabilityWords> words);

private:
    void wrote(const Stake::Part& part);
    void schedule();
    void dispatch();
    void send(SyncLedger::Target& t);
    void returned(quint64 id, quint64 seq, int error, const SyncReadBack& back, bool records);
    void readForHost(const SyncLedger::Target& t);
    void sayNoLongerAsWritten(const QList<SyncLedger::LostFile>& lost);
    void changed();
    void watchSlow();
    void saySlow();
    void watchFailed();
    void failing(bool noRoom);

    SyncLedger ledger_;
    DurabilitySentences sentences_;
    quint64 batch_ = 0; // the turns that handed syncs over so far
    // The latest turn one of whose syncs succeeded: the end of a failure is
    // said once no sync of that turn or before is out, which may be only
    // when a sync handed over earlier returns.
    quint64 syncedTurn_ = 0;
    bool scheduled_ = false;
    bool full_ = false; // every failure of the current episode was no room
    qint64 noRoomMs_ = -1; // when a write or a sync last failed for want of room
    bool filesOnly_ = false;
    // Where only files are written: the folders where a new file's sync
    // failed, each with the last turn handed over when it did; a folder's
    // sync of a later turn that succeeds takes it off.
    QHash<QByteArray, quint64> failedNewFiles_;
    struct Waiter {
        QPointer<QObject> context;
        bool bound = false; // a context was given: no call once it is gone
        std::function<void()> then;
    };
    QList<Waiter> waiters_;
    std::function<void()> lostHook_;
    QSet<QByteArray> syncFailed_; // the files whose sync failed, by path, until taken or read
    // Fires when the oldest sync out will have waited slowMs_, unless it
    // has been said: each sync is measured from its own hand-over.
    QTimer slow_;
    int slowMs_;
    // Fires when the file still written to that failed first will have
    // taken records long enough.
    QTimer failed_;
};

// The program's one point.
DurabilityPoint& Durability();

} // namespace rt
