#include "platform/durability/DurabilityPoint.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/durability/SyncThreads.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace rt {

// How the read-back after a sync went, beside the sync's result.
struct SyncReadBack {
    int notDirectly = 0; // the file cannot be read past memory: why
    bool failed = false; // the read itself failed: its errno is the result
};

namespace {
constexpr int SlowSyncMs = 5000;

QByteArray named(const SyncLedger::Target& t) { return (t.fd >= 0 ? "fdatasync " : "fsync of the folder ") + t.path; }

// A device may take a write, keep only part of it and say nothing (one that
// runs out of room in the middle of it): the system then drops the pages as
// written, and the file reads back otherwise. So what a sync covered is read
// back from the disk itself: 0 when it gives back what was written (or the
// file system cannot read past memory, where the sync's word stands), else
// the read's errno or ReadsBackOtherwise.
int readBack(DiskSync& disk, int fd, const SyncLedger::Span& written, SyncReadBack& back)
{
    if (!written.Known() || written.to == written.from)
        return 0;
    const DiskRead read = disk.OnDisk(fd, written.from, written.to - written.from);
    switch (read.outcome) {
    case DiskRead::Outcome::Read: return written.ReadsAs(read.bytes) ? 0 : ReadsBackOtherwise;
    case DiskRead::Outcome::NotDirectly: back.notDirectly = read.error; return 0;
    case DiskRead::Outcome::Failed: back.failed = true; return read.error;
    }
    return 0;
}

// A file's sync that covered records written since the one before.
bool coversRecords(const SyncLedger::Target& t, const SyncLedger::Span& written)
{
    return t.fd >= 0 && written.from != -1 && written.to != written.from;
}

bool noRoom(int error) { return error == ENOSPC || error == EDQUOT; }

QByteArray failureReason(int error, const QByteArray& path)
{
    return error == ReadsBackOtherwise ? QByteArray(ReadsBackOtherwiseWords) : DiskFailureReason(error, path);
}
} // namespace

DurabilityPoint::DurabilityPoint() : slowMs_(SlowSyncMs)
{
    slow_.setSingleShot(true);
    connect(&slow_, &QTimer::timeout, this, [this] { saySlow(); });
    failed_.setSingleShot(true);
    connect(&failed_, &QTimer::timeout, this, [this] {
        if (lostHook_)
            lostHook_();
        watchFailed();
    });
}

DurabilityPoint::~DurabilityPoint() = default;

void DurabilityPoint::wrote(const Stake::Part& part)
{
    if (StakeCollector* collector = StakeCollector::Current())
        collector->Add(part);
    schedule();
}

void DurabilityPoint::Written(int fd, const QByteArray& path, bool created, qint64 at, const QByteArray& bytes)
{
    sentences_.Wrote();
    wrote(ledger_.Wrote(fd, path, created, at, bytes));
}

void DurabilityPoint::WriteFailed(const QByteArray& path, int error)
{
    failing(noRoom(error));
    sentences_.WriteFailed("write to " + path, DiskFailureReason(error, path), batch_);
}

void DurabilityPoint::OpenFailed(const QByteArray& path, const RuntimeError& failure)
{
    // A file made where there is no room (no block, or no inode, left) is
    // refused as a write is: the disk is full, not failing.
    failing(failure.number() == ErrDiskFull);
    sentences_.WriteFailed("open of " + path, failure.description(), batch_);
}

Stake::Part DurabilityPoint::FolderChanged(const QByteArray& folder)
{
    Stake::Part part = ledger_.FolderChanged(folder);
    wrote(part);
    return part;
}

bool DurabilityPoint::Lost(int fd) const
{
    const SyncLedger::Target* t = ledger_.OpenFile(fd);
    return t && (t->lost() || (t->failed && clock().MonotonicMs() - t->failedMs >= FailedTakesRecordsMs));
}

void DurabilityPoint::Close(int fd)
{
    ledger_.Close(fd);
    for (const bool failed : {false, true}) {
        const int most = failed ? MostAwaitingHost : MostClosedWaiting;
        const QList<QByteArray> givenUp = ledger_.GiveUpBeyond(most, failed, clock().MonotonicMs() - slowMs_);
        if (givenUp.isEmpty())
            continue;
        sentences_.GaveUp(givenUp.first(), most, failed, slowMs_, batch_);
        changed();
    }
}

void DurabilityPoint::HostAcknowledged(const QByteArray& path)
{
    syncFailed_.remove(path);
    ledger_.KeepSyncsOfAcknowledged(Failing());
    QList<SyncLedger::Target*> toRead;
    sayNoLongerAsWritten(ledger_.HostAcknowledged(path, toRead));
    for (SyncLedger::Target* t : toRead)
        readForHost(*t);
    changed();
}

// Where the loop cannot tell what memory holds without a read that may
// wait, the file the host acknowledged is read on a sync thread.
void DurabilityPoint::readForHost(const SyncLedger::Target& t)
{
    const SyncLedger::Span held = t.bytes;
    SyncPool().Run(
        SyncThreads::Lane::Records,
        [disk = &Disk(), fd = t.fd, read = t.read, held] {
            if (!read->Start())
                return ECANCELED; // taken back before it ran: its descriptor may be closed
            const DiskRead got = disk->InFile(fd, held.from, held.to - held.from);
            if (got.outcome != DiskRead::Outcome::Read)
                return EIO;
            return held.ReadsAs(got.bytes) ? 0 : ReadsBackOtherwise;
        },
        this, [this, id = t.id, read = t.read.get()](int result) {
            const std::optional<bool> asWritten =
                result == 0 ? std::optional<bool>(true)
                            : result == ReadsBackOtherwise ? std::optional<bool>(false) : std::nullopt;
            ledger_.KeepSyncsOfAcknowledged(Failing());
            sayNoLongerAsWritten(ledger_.HostRead(id, read, asWritten));
            changed();
        });
}

// The pages of a file whose write-back failed are dropped: why they went
// is why its sync failed. Where none of its syncs failed yet (the system's
// own write-back met the fault first), a disk out of room lately is the
// likelier cause than a failing device.
void DurabilityPoint::sayNoLongerAsWritten(const QList<SyncLedger::LostFile>& lost)
{
    for (const SyncLedger::LostFile& file : lost) {
        failing(file.failedError != 0 ? noRoom(file.failedError) : OutOfRoomLately());
        sentences_.Failed("the read-back of " + file.path, "it no longer holds what was written", batch_);
    }
}

void DurabilityPoint::NewFileSynced(const QByteArray& path, int error)
{
    if (!filesOnly_ || error == 0)
        return;
    failing(noRoom(error));
    sentences_.Failed("the sync of the new file of " + path, failureReason(error, path), batch_);
    failedNewFiles_.insert(FolderOf(path), batch_);
}

void DurabilityPoint::NotRead(const QByteArray& path)
{
    ledger_.NotRead(path);
    changed();
}

void DurabilityPoint::PartsChanged()
{
    QMetaObject::invokeMethod(this, [this] { changed(); }, Qt::QueuedConnection);
}

void DurabilityPoint::AfterSync(QObject* context, std::function<void()> then)
{
    waiters_.append({context, context != nullptr, std::move(then)});
}

void DurabilityPoint::schedule()
{
    if (std::exchange(scheduled_, true))
        return;
    // At the end of the loop's turn: what the turn writes goes in one sync per file.
    QMetaObject::invokeMethod(this, [this] { dispatch(); }, Qt::QueuedConnection);
}

void DurabilityPoint::dispatch()
{
    scheduled_ = false;
    const QList<SyncLedger::Target*> due = ledger_.Due();
    if (due.isEmpty())
        return;
    ++batch_;
    for (SyncLedger::Target* t : due)
        send(*t);
}

void DurabilityPoint::send(SyncLedger::Target& t)
{
    auto call = std::make_shared<SyncLedger::Ticket>();
    auto back = std::make_shared<SyncReadBack>();
    const quint64 seq = batch_;
    const quint64 id = t.id;
    const SyncLedger::Span written = ledger_.Sent(t, call, seq, clock().MonotonicMs());
    const bool records = coversRecords(t, written) || (filesOnly_ && t.fd < 0);
    SyncPool().Run(
        SyncThreads::Lane::Records,
        [disk = &Disk(), fd = t.fd, path = t.path, call, written, back] {
            if (!call->Start())
                return ECANCELED; // given up before it ran: its descriptor may be closed
            if (fd < 0)
                return disk->SyncFolder(path);
            const int error = disk->SyncData(fd);
            return error == 0 ? readBack(*disk, fd, written, *back) : error;
        },
        this, [this, id, seq, back, records](int error) { returned(id, seq, error, *back, records); });
    watchSlow();
}

void DurabilityPoint::returned(quint64 id, quint64 seq, int error, const SyncReadBack& back, bool records)
{
    const SyncLedger::Target* out = ledger_.Out(id, seq);
    // A folder's sync handed over after a new file of it failed, which
    // succeeds, names a file whose own sync succeeded since.
    if (out && out->fd < 0 && error == 0) {
        const auto failed = failedNewFiles_.constFind(out->path);
        if (failed != failedNewFiles_.cend() && *failed < seq)
            failedNewFiles_.erase(failed);
    }
    if (out && error != ECANCELED) {
        const QByteArray what = named(*out);
        sentences_.Returned(what, clock().MonotonicMs() - out->sentMs);
        if (error != 0) {
            failing(noRoom(error));
            sentences_.Failed(back.failed ? "the read-back of " + out->path : what, failureReason(error, out->path),
                              batch_);
            if (out->fd >= 0 && !out->acknowledged) // one the host took is checked no more
                syncFailed_.insert(out->path);
        } else if (back.notDirectly != 0) {
            sentences_.NoDirectReads(out->path, back.notDirectly);
        }
    }
    // Only records synced and read back show the disk well again: a
    // folder's sync may succeed on a disk that takes no data (where files
    // only are written, each read back before its folder's sync: that sync).
    // One that ran for a file the host acknowledged meanwhile shows it as
    // well: while a failure is current its sync is left to run for that,
    // else a failure whose records all went by the host's acknowledgement
    // would never be said to end.
    const bool ran = out != nullptr;
    if ((ledger_.Returned(id, seq, error, clock().MonotonicMs()) || ran) && error == 0 && records)
        syncedTurn_ = std::max(syncedTurn_, seq);
    if (!ledger_.TakeNewlyLost().isEmpty() && lostHook_)
        lostHook_();
    watchFailed();
    changed();
    if (!ledger_.Due().isEmpty())
        schedule();
}

// Stakes may have become safe or lost: the replies that wait look again.
// The failed files may all be settled now (the host read them, or will
// not), which ends an episode as a sync's return does, with no record
// after it.
void DurabilityPoint::changed()
{
    ledger_.Forget();
    sentences_.Synced(syncedTurn_,
                      ledger_.CallsOutUpTo(syncedTurn_) || ledger_.FailedWaiting() || !failedNewFiles_.isEmpty());
    watchSlow();
    for (const Waiter& waiter : std::exchange(waiters_, {}))
        if (!waiter.bound || waiter.context)
            waiter.then();
}

// Armed for the oldest sync out, which is said first; a sync handed over
// later is younger, so a timer running is never late for it. One that
// fires early (its sync returned, or the clock runs slower than the timer)
// looks again. A sync already past the limit when it becomes the oldest
// waited behind one said slow, which has just returned: the others of a
// hang that ends return with it, so it is said only if still out a limit
// later.
void DurabilityPoint::watchSlow()
{
    if (slow_.isActive())
        return;
    const SyncLedger::Target* oldest = ledger_.OldestCall();
    if (!oldest || sentences_.SaidSlow(named(*oldest)))
        return;
    const qint64 left = oldest->sentMs + slowMs_ - clock().MonotonicMs();
    slow_.start(int(left > 0 ? std::min<qint64>(left, slowMs_) : slowMs_));
}

void DurabilityPoint::saySlow()
{
    if (const SyncLedger::Target* oldest = ledger_.OldestCall()) {
        const QByteArray what = named(*oldest);
        const qint64 waited = clock().MonotonicMs() - oldest->sentMs;
        if (waited >= slowMs_ && !sentences_.SaidSlow(what))
            sentences_.Slow(what, waited, Format(clock().Now().addMSecs(-waited), "hh:mm:ss"));
    }
    watchSlow();
}

// Armed for the file still written to that failed first and has not yet
// taken records long enough, for when it will have; one already past it
// is let go by its writer with its next record.
void DurabilityPoint::watchFailed()
{
    if (failed_.isActive())
        return;
    const qint64 now = clock().MonotonicMs();
    if (const SyncLedger::Target* first = ledger_.FirstFailedOpenAfter(now - FailedTakesRecordsMs))
        failed_.start(int(std::min<qint64>(first->failedMs + FailedTakesRecordsMs - now, FailedTakesRecordsMs)));
}

// Before a failure is said: the first of an episode tells its kind, and
// one of another kind makes it a failing device's.
void DurabilityPoint::failing(bool noRoom)
{
    full_ = noRoom && (full_ || !sentences_.Failing());
    if (noRoom)
        noRoomMs_ = clock().MonotonicMs();
}

bool DurabilityPoint::OutOfRoomLately() const
{
    const qint64 now = clock().MonotonicMs();
    return noRoomMs_ >= 0 && now >= noRoomMs_ && now - noRoomMs_ < OutOfRoomMs;
}

void DurabilityPoint::SetSlowSyncMs(int ms)
{
    slowMs_ = ms;
    slow_.stop();
    watchSlow();
}

void DurabilityPoint::Sync()
{
    dispatch();
    while (ledger_.CallsOut()) {
        SyncPool().Drain();
        dispatch();
    }
}

void DurabilityPoint::SetFilesOnly(std::optional<DurabilityWords> words)
{
    filesOnly_ = words.has_value();
    failedNewFiles_.clear();
    sentences_.SetWords(words ? std::move(*words) : DurabilityWords::Records());
}

void DurabilityPoint::SetDiskSync(DiskSync* disk)
{
    SyncPool().Drain();
    SetDisk(disk);
}

DurabilityPoint& Durability()
{
    // Never destroyed: files kept open in other statics tell it of their
    // close as the program ends, whatever the order of their destruction.
    static DurabilityPoint* const point = new DurabilityPoint;
    return *point;
}

} // namespace rt
