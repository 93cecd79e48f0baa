#pragma once
// The threads that wait for the disk, so that the event loop never does.
// A disk call (an fdatasync, a folder's fsync, a rename after a sync) is
// handed to a small pool; its result comes back on the loop, several at a
// time, through one eventfd the loop already polls. Every call waiting gets
// a thread of its own, an idle one or a new one, up to a bound: a call that
// hangs (a disk or file server gone) holds one thread only, and the calls
// handed over with it or after it go to others, so one stuck file holds
// only what waits for it.
//
// The records' syncs (what a reply to a peer waits for) and the rewrites'
// (files replaced whole) each keep threads of their own, so rewrites that
// hang never take the threads the records need. When every thread of a
// lane is stuck, its calls queue until one comes back.
//
// A call reads nothing the loop changes: what it needs is handed to it
// when it is made (its bytes, its descriptor, a block of its own), and
// what it finds comes back on the loop. So the file routines it may use
// see the disk alone there (FilesInFlight.h).
//
// The threads are detached and share nothing with the pool but a block
// they keep alive themselves: a pool destroyed (or a program ending) with
// calls out stops taking calls, the calls running finish on their threads
// and nothing comes back after it is gone.
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace rt {

class SyncThreads : public QObject {
public:
    // Runs on a sync thread: 0, or the errno of what failed.
    using Call = std::function<int()>;
    // Runs on the loop with the call's result.
    using Done = std::function<void(int error)>;

    // Whom a call serves; each lane has threads of its own.
    enum class Lane { Records, Rewrites };

    explicit SyncThreads(int threadsPerLane = DefaultThreads);
    ~SyncThreads() override;
    SyncThreads(const SyncThreads&) = delete;
    SyncThreads& operator=(const SyncThreads&) = delete;

    // Runs `call` on a thread of its lane, at once unless all of them are
    // in calls, and `done` on the loop with its result, while `context` lives.
    void Run(Lane lane, Call call, QObject* context, Done done);
    // Calls handed over whose result has not been delivered.
    int Outstanding() const { return outstanding_; }
    // Waits until every call handed over has returned, and delivers their
    // results: for the end of a test, where nothing else is to be served.
    void Drain();
    // Waits at most `limit` for results, and delivers what came: false when
    // none did.
    bool DeliverWithin(std::chrono::milliseconds limit);

    static constexpr int DefaultThreads = 4;

private:
    struct Shared;
    void listen();
    void deliver();

    std::shared_ptr<Shared> shared_;
    QSocketNotifier* notifier_ = nullptr;
    int outstanding_ = 0;
};

// The program's pool, never destroyed: files kept open in statics may hand
// it their last sync as the program ends.
SyncThreads& SyncPool();

} // namespace rt
