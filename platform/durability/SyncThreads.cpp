#include "platform/durability/SyncThreads.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QSocketNotifier>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace rt {

// What the pool and its threads share, under the mutex; kept alive by
// every thread, so a thread still in a call when the pool goes touches
// nothing that is gone.
struct SyncThreads::Shared {
    explicit Shared(int threads) : most(threads) {}
    ~Shared() { ::close(eventFd); }

    struct Item {
        quint64 id = 0;
        Call call;
    };
    struct Result {
        quint64 id = 0;
        int error = 0;
    };
    // One lane's threads and the calls that wait for one of them.
    struct Lane {
        std::deque<Item> queue;
        std::condition_variable wake; // a call waits, or the pool is gone
        int threads = 0;
        int idle = 0; // waiting for a call, woken or not
    };
    std::mutex mutex;
    std::condition_variable returned; // a result waits
    std::array<Lane, 2> lanes;
    std::vector<Result> results;
    const int most; // threads in each lane
    bool stopped = false;
    const int eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const pid_t owner = ::getpid();
    quint64 nextId = 1;
    // The loop's side: what to call back with each result.
    struct Pending {
        QPointer<QObject> context;
        bool bound = false; // a context was given: no call once it is gone
        Done done;
    };
    QHash<quint64, Pending> pending;

    // A thread of `lane`, taking its calls until the pool is gone.
    static void work(std::shared_ptr<Shared> keep, Lane& lane);
};

void SyncThreads::Shared::work(std::shared_ptr<Shared> keep, Lane& lane)
{
    Shared& w = *keep;
    std::unique_lock held(w.mutex);
    for (;;) {
        ++lane.idle;
        lane.wake.wait(held, [&] { return w.stopped || !lane.queue.empty(); });
        --lane.idle;
        if (w.stopped) {
            --lane.threads;
            return;
        }
        Item item = std::move(lane.queue.front());
        lane.queue.pop_front();
        held.unlock();
        const int error = item.call();
        item.call = nullptr; // what it holds goes here, not under the lock
        held.lock();
        if (w.stopped)
            continue;
        const bool first = w.results.empty();
        w.results.push_back({item.id, error});
        w.returned.notify_all();
        if (first) {
            const quint64 one = 1;
            [[maybe_unused]] const auto written = ::write(w.eventFd, &one, sizeof one);
        }
    }
}

SyncThreads::SyncThreads(int threadsPerLane) : shared_(std::make_shared<Shared>(std::max(1, threadsPerLane))) {}

SyncThreads::~SyncThreads()
{
    // The notifier goes before the eventfd it watches, which the last
    // holder of the shared block closes, maybe with this object's members.
    delete std::exchange(notifier_, nullptr);
    const std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
    for (Shared::Lane& lane : shared_->lanes) {
        lane.queue.clear();
        lane.wake.notify_all();
    }
}

void SyncThreads::Run(Lane lane, Call call, QObject* context, Done done)
{
    // A forked child has none of the threads nor their results: its own.
    if (shared_->owner != ::getpid()) {
        delete std::exchange(notifier_, nullptr);
        shared_ = std::make_shared<Shared>(shared_->most);
        outstanding_ = 0;
    }
    listen();
    Shared& s = *shared_;
    const quint64 id = s.nextId++;
    s.pending.insert(id, {context, context != nullptr, std::move(done)});
    ++outstanding_;
    const std::lock_guard lock(s.mutex);
    Shared::Lane& l = s.lanes[size_t(lane)];
    l.queue.push_back({id, std::move(call)});
    // An idle thread takes one waiting call, whether it has woken yet or
    // not: a call with none left for it has a thread of its own.
    if (l.idle < int(l.queue.size()) && l.threads < s.most) {
        ++l.threads;
        // Detached: a call that never returns must not hold up the exit.
        std::thread(&Shared::work, shared_, std::ref(l)).detach();
    }
    l.wake.notify_one();
}

// The results reach the loop through the eventfd once the loop has a
// dispatcher to watch it; until then (a test with no application yet)
// only Drain and DeliverWithin deliver them.
void SyncThreads::listen()
{
    if (notifier_ || shared_->eventFd < 0 || !QAbstractEventDispatcher::instance(thread()))
        return;
    notifier_ = new QSocketNotifier(shared_->eventFd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { deliver(); });
}

void SyncThreads::deliver()
{
    Shared& s = *shared_;
    quint64 count = 0;
    [[maybe_unused]] const auto read = ::read(s.eventFd, &count, sizeof count);
    std::vector<Shared::Result> results;
    {
        const std::lock_guard lock(s.mutex);
        results.swap(s.results);
    }
    for (const Shared::Result& result : results) {
        const Shared::Pending pending = s.pending.take(result.id);
        --outstanding_;
        if (pending.done && (!pending.bound || pending.context))
            pending.done(result.error);
    }
}

void SyncThreads::Drain()
{
    while (outstanding_ > 0) {
        {
            std::unique_lock lock(shared_->mutex);
            shared_->returned.wait(lock, [this] { return !shared_->results.empty(); });
        }
        deliver();
    }
}

bool SyncThreads::DeliverWithin(std::chrono::milliseconds limit)
{
    {
        std::unique_lock lock(shared_->mutex);
        if (!shared_->returned.wait_for(lock, limit, [this] { return !shared_->results.empty(); }))
            return false;
    }
    deliver();
    return true;
}

SyncThreads& SyncPool()
{
    static SyncThreads* const pool = new SyncThreads;
    return *pool;
}

} // namespace rt
