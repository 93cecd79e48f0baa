#include "platform/runtime/DurabilityPoint.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/Format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <utility>

namespace rt {

namespace {

// A failed sync is tried again after a second, then after twice as long
// each time it fails again, up to a few seconds: a disk that keeps failing
// costs a sync call every few seconds per file, and its recovery is still
// seen within seconds.
constexpr int RetryMs = 1000;
constexpr int MaxRetryMs = 4000;
constexpr int SlowSyncMs = 5000;
// While a batch has been on the sync thread longer than this, a closed
// file that waits is as good as failing: no more files are closed behind it.
constexpr int StuckAfterMs = 1000;

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray seconds(qint64 ms) { return QByteArray::number(double(ms) / 1000.0, 'g', 3) + " s"; }

} // namespace

void Stake::Add(Part part)
{
    for (Part& p : parts_) {
        if (p.target == part.target) {
            p.writes = std::max(p.writes, part.writes);
            return;
        }
    }
    parts_.append(part);
}

void Stake::Merge(const Stake& other)
{
    for (const Part& part : other.parts_)
        Add(part);
}

bool SyncOutcome::Failed(const Stake& stake) const
{
    return std::any_of(stake.Parts().begin(), stake.Parts().end(), [this](const Stake::Part& part) {
        return std::any_of(failed.begin(), failed.end(),
                           [&](const Stake::Part& f) { return f.target == part.target && f.writes >= part.writes; });
    });
}

// One sync of a batch; error is filled in on the thread.
struct DurabilityPoint::Job {
    quint64 target = 0;
    int fd = -1;
    QByteArray path;
    quint64 writes = 0;
    int error = 0;
};

// What the loop and the sync thread share, under the mutex.
struct DurabilityPoint::Worker {
    std::mutex mutex;
    std::condition_variable wake; // a batch to sync
    std::condition_variable done; // a batch came back
    std::optional<QList<Job>> todo, results;
    DiskSync* disk = nullptr;
    std::atomic<int> current{-1}; // the job being synced
};

DurabilityPoint::DurabilityPoint()
{
    // A sync that failed is tried again even when no new record comes, so
    // the replies held for it are answered and its end is said.
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { dispatch(); });
    slow_.setSingleShot(true);
    slow_.setInterval(SlowSyncMs);
    connect(&slow_, &QTimer::timeout, this, [this] { saySlow(); });
}

DurabilityPoint::Target* DurabilityPoint::find(int fd, const QByteArray& folder)
{
    const auto it = std::find_if(targets_.begin(), targets_.end(), [&](const Target& t) {
        return fd >= 0 ? t.fd == fd && !t.closeAfter : t.fd < 0 && t.path == folder;
    });
    return it == targets_.end() ? nullptr : &*it;
}

DurabilityPoint::Target* DurabilityPoint::byId(quint64 id)
{
    const auto it = std::find_if(targets_.begin(), targets_.end(), [id](const Target& t) { return t.id == id; });
    return it == targets_.end() ? nullptr : &*it;
}

DurabilityPoint::Target& DurabilityPoint::wrote(int fd, const QByteArray& path)
{
    Target* t = find(fd, path);
    if (!t) {
        targets_.append(Target{});
        t = &targets_.last();
        t->id = nextId_++;
        t->fd = fd;
        t->path = path;
    }
    ++t->written;
    pending_.Add({t->id, t->written});
    schedule();
    return *t;
}

void DurabilityPoint::Written(int fd, const QByteArray& path, bool created)
{
    writeFailed_ = false;
    Stake::Part folder;
    if (created) {
        const Target& f = wrote(-1, folderOf(path));
        folder = {f.id, f.written};
    }
    Target& file = wrote(fd, path);
    if (folder.target != 0)
        file.folder = folder;
    // Every record of a new file stands on its name: on the folder's sync.
    if (file.folder.target != 0 && !safe(file.folder))
        pending_.Add(file.folder);
}

void DurabilityPoint::WriteFailed(const QByteArray& path, int error)
{
    writeFailed_ = true;
    failed("write to " + path, DiskFailureReason(error, path));
}

void DurabilityPoint::OpenFailed(const QByteArray& path, const QByteArray& reason)
{
    writeFailed_ = true;
    failed("open of " + path, reason);
}

void DurabilityPoint::FolderChanged(const QByteArray& folder) { wrote(-1, folder); }

void DurabilityPoint::Close(int fd)
{
    if (Target* t = find(fd, {}))
        t->closeAfter = true; // kept open, so its number is not reused before the sync
    else
        ::close(fd);
}

bool DurabilityPoint::Retired(int fd) const
{
    const auto it = std::find_if(targets_.begin(), targets_.end(),
                                 [fd](const Target& t) { return t.fd == fd && !t.closeAfter; });
    return it != targets_.end() && it->failed && !ClosedFileStuck();
}

bool DurabilityPoint::ClosedFileStuck() const
{
    const bool hanging = inFlight_ && clock().MonotonicMs() - sentAtMs_ > StuckAfterMs;
    return std::any_of(targets_.begin(), targets_.end(),
                       [hanging](const Target& t) { return t.closeAfter && (t.failed || hanging); });
}

bool DurabilityPoint::Due(const QByteArray& path) const
{
    return std::any_of(targets_.begin(), targets_.end(),
                       [&](const Target& t) { return t.fd >= 0 && t.path == path && t.written != t.synced; });
}

Stake DurabilityPoint::TakeStake() { return std::exchange(pending_, {}); }

bool DurabilityPoint::safe(const Stake::Part& part) const
{
    const auto it = std::find_if(targets_.begin(), targets_.end(),
                                 [&](const Target& t) { return t.id == part.target; });
    return it == targets_.end() || it->synced >= part.writes;
}

bool DurabilityPoint::Safe(const Stake& stake) const
{
    return std::all_of(stake.Parts().begin(), stake.Parts().end(), [this](const Stake::Part& p) { return safe(p); });
}

void DurabilityPoint::AfterSync(QObject* context, std::function<void(const SyncOutcome&)> then)
{
    waiters_.append({context, std::move(then)});
    schedule();
}

void DurabilityPoint::schedule()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    // At the end of the loop's turn: what the turn writes goes in one batch.
    QMetaObject::invokeMethod(this, [this] { dispatch(); }, Qt::QueuedConnection);
}

void DurabilityPoint::dispatch(bool now)
{
    scheduled_ = false;
    if (inFlight_)
        return; // what is due goes in the next batch, when this one is back
    const qint64 nowMs = clock().MonotonicMs();
    QList<Job> jobs;
    qint64 next = -1;
    sentAs_.clear();
    // The files' data first, then the folders that hold their names.
    for (const bool folders : {false, true}) {
        for (const Target& t : targets_) {
            if ((t.fd < 0) != folders || t.written == t.synced)
                continue;
            if (!now && t.retryAt > nowMs) {
                next = next < 0 ? t.retryAt : std::min(next, t.retryAt);
                continue;
            }
            jobs.append({t.id, t.fd, t.path, t.written, 0});
            sentAs_.append((folders ? "fsync of the folder " : "fdatasync ") + t.path);
        }
    }
    if (jobs.isEmpty()) {
        if (next >= 0)
            retry_.start(int(std::clamp<qint64>(next - nowMs, 1, MaxRetryMs)));
        return;
    }
    retry_.stop();
    startWorker();
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->disk = &Disk();
        worker_->todo = std::move(jobs);
    }
    worker_->wake.notify_one();
    inFlight_ = true;
    sentAtMs_ = nowMs;
    sentAt_ = Format(clock().Now(), "hh:mm:ss");
    slow_.start();
}

void DurabilityPoint::startWorker()
{
    if (worker_)
        return;
    worker_ = std::make_shared<Worker>();
    // Detached: a sync that never returns (a file server gone) must not
    // hold up the program's exit, and waiting for a batch holds up nothing.
    std::thread([this, w = worker_] {
        std::unique_lock lock(w->mutex);
        for (;;) {
            w->wake.wait(lock, [&] { return w->todo.has_value(); });
            QList<Job> jobs = std::exchange(w->todo, std::nullopt).value();
            DiskSync* disk = w->disk;
            lock.unlock();
            for (qsizetype i = 0; i < jobs.size(); ++i) {
                w->current = int(i);
                Job& job = jobs[i];
                job.error = job.fd >= 0 ? disk->SyncData(job.fd) : disk->SyncFolder(job.path);
            }
            w->current = -1;
            lock.lock();
            w->results = std::move(jobs);
            w->done.notify_all();
            QMetaObject::invokeMethod(this, [this] { collect(); }, Qt::QueuedConnection);
        }
    }).detach();
}

void DurabilityPoint::awaitBatch()
{
    if (!inFlight_)
        return;
    {
        std::unique_lock lock(worker_->mutex);
        worker_->done.wait(lock, [this] { return worker_->results.has_value(); });
    }
    collect();
}

void DurabilityPoint::collect()
{
    QList<Job> jobs;
    {
        const std::lock_guard lock(worker_->mutex);
        if (!worker_->results)
            return; // taken already by a wait for it
        jobs = std::exchange(worker_->results, std::nullopt).value();
    }
    returned(jobs);
}

void DurabilityPoint::returned(const QList<Job>& jobs)
{
    inFlight_ = false;
    slow_.stop();
    const qint64 nowMs = clock().MonotonicMs();
    if (!slowSaid_.isEmpty())
        say("A sync that had not returned has returned after " + seconds(nowMs - sentAtMs_) + ": "
            + std::exchange(slowSaid_, {}));
    SyncOutcome outcome;
    for (const Job& job : jobs) {
        Target* t = byId(job.target);
        if (job.error == 0) {
            t->synced = std::max(t->synced, job.writes);
            t->failed = false;
            t->backOffMs = 0;
            t->retryAt = 0;
            continue;
        }
        failed((t->fd >= 0 ? "fdatasync " : "fsync of the folder ") + t->path, DiskFailureReason(job.error, t->path));
        outcome.failed.append({job.target, job.writes});
        t->failed = true;
        t->backOffMs = t->backOffMs == 0 ? RetryMs : std::min(2 * t->backOffMs, MaxRetryMs);
        t->retryAt = nowMs + t->backOffMs;
    }
    // A file is let go once its data is synced and its name too.
    for (qsizetype i = targets_.size() - 1; i >= 0; --i) {
        const Target& t = targets_.at(i);
        if (t.written != t.synced || (t.folder.target != 0 && !safe(t.folder)))
            continue;
        if (t.closeAfter)
            ::close(t.fd);
        targets_.removeAt(i);
    }
    if (targets_.isEmpty() && !writeFailed_ && std::exchange(failing_, false))
        say("Records are safe on disk again: what was written has been synced, and its acknowledgements leave again");
    // A reply sent below may let a new record be written: it waits for the next batch.
    for (const Waiter& waiter : std::exchange(waiters_, {})) {
        if (waiter.context)
            waiter.then(outcome);
    }
    if (!targets_.isEmpty())
        schedule();
}

void DurabilityPoint::Sync()
{
    awaitBatch();
    dispatch(true);
    awaitBatch();
}

void DurabilityPoint::SetDiskSync(DiskSync* disk)
{
    awaitBatch();
    SetDisk(disk);
}

void DurabilityPoint::saySlow()
{
    const int current = worker_ ? worker_->current.load() : -1;
    slowSaid_ = sentAs_.value(std::max(current, 0));
    say("A sync has not returned after " + seconds(slow_.interval()) + ": " + slowSaid_ + ", waiting since " + sentAt_
        + "; the acknowledgements that wait for it are held, everything else goes on; a line says when it returns");
}

void DurabilityPoint::failed(const QByteArray& what, const QByteArray& reason)
{
    if (std::exchange(failing_, true))
        return;
    say("Records cannot be made safe on disk: " + what + " failed (" + reason
        + "); what they hold is not acknowledged, so its senders send it again; a line says when records "
          "are safe again");
}

void DurabilityPoint::say(const QByteArray& text)
{
    if (report_)
        report_(text);
}

DurabilityPoint& Durability()
{
    // Never destroyed: files kept open in other statics tell it of their
    // close as the program ends, whatever the order of their destruction.
    static DurabilityPoint* const point = new DurabilityPoint;
    return *point;
}

} // namespace rt
