// The sync threads: a call that hangs holds one thread, the calls handed
// over with it or behind it come back on the loop meanwhile, each lane up
// to its bound of threads and never on the other's; a pool gone with a
// call still out touches nothing of it when that call returns.
#include "platform/durability/SyncThreads.h"
#include "support/Pump.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <utility>

using namespace rt;

namespace {

// A call that waits until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered{false};
    int Wait()
    {
        entered = true;
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
        return 0;
    }
    void Open()
    {
        const std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

} // namespace

TEST(SyncThreadsTest, ACallThatHangsHoldsOnlyItself)
{
    EnsureApplication();
    SyncThreads pool(2);
    auto gate = std::make_shared<Gate>();
    QObject context;
    int hungResult = -1;
    QList<int> others;
    pool.Run(SyncThreads::Lane::Records, [gate] { return gate->Wait(); }, &context, [&](int error) { hungResult = error; });
    for (int i = 1; i <= 5; ++i)
        pool.Run(SyncThreads::Lane::Records, [i] { return i; }, &context, [&](int error) { others << error; });
    PumpUntil([&] { return others.size() == 5; });
    EXPECT_EQ(others, (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(hungResult, -1);
    EXPECT_EQ(pool.Outstanding(), 1);
    gate->Open();
    PumpUntil([&] { return hungResult == 0; });
    EXPECT_EQ(pool.Outstanding(), 0);
}

// A file and its folder handed over in one turn, to a pool with one idle
// thread: the second call must not wait for the thread the first holds.
// The idle thread wakes after both calls are queued or before the second,
// as it happens: many rounds see both.
TEST(SyncThreadsTest, TwoCallsHandedOverInOneTurnGoToTwoThreads)
{
    EnsureApplication();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        SyncThreads pool(2);
        QObject context;
        int warm = -1;
        pool.Run(SyncThreads::Lane::Records, [] { return 0; }, &context, [&](int error) { warm = error; });
        ASSERT_TRUE(PumpUntil([&] { return warm == 0; })) << "one thread, idle again";
        auto gate = std::make_shared<Gate>();
        bool quick = false;
        pool.Run(SyncThreads::Lane::Records, [gate] { return gate->Wait(); }, &context, {});
        pool.Run(SyncThreads::Lane::Records, [] { return 0; }, &context, [&](int) { quick = true; });
        const bool returned = PumpUntil([&] { return quick; }, 5000);
        gate->Open();
        pool.Drain();
        ASSERT_TRUE(returned) << "the quick call waited behind the hanging one";
    }
}

// Records and rewrites each have threads of their own, as many as the
// bound: calls that hang in one lane never hold a call of the other, and
// within a lane a call waits only once every thread of it is in a call.
TEST(SyncThreadsTest, EachLaneKeepsItsThreadsUpToItsBound)
{
    EnsureApplication();
    using Lane = SyncThreads::Lane;
    for (const auto [stuck, other] : {std::pair{Lane::Rewrites, Lane::Records}, std::pair{Lane::Records, Lane::Rewrites}}) {
        SCOPED_TRACE(int(stuck));
        SyncThreads pool(2);
        QObject context;
        auto gate = std::make_shared<Gate>();
        int hung = 0;
        for (int i = 0; i < 2; ++i)
            pool.Run(stuck, [gate] { return gate->Wait(); }, &context, [&](int) { ++hung; });
        bool queued = false;
        bool aside = false;
        pool.Run(stuck, [] { return 0; }, &context, [&](int) { queued = true; });
        pool.Run(other, [] { return 0; }, &context, [&](int) { aside = true; });
        EXPECT_TRUE(PumpUntil([&] { return aside; })) << "held by the other lane's calls";
        PumpFor(100);
        EXPECT_FALSE(queued) << "a third thread in a lane of two";
        gate->Open();
        EXPECT_TRUE(PumpUntil([&] { return queued && hung == 2; }));
        EXPECT_EQ(pool.Outstanding(), 0);
    }
}

TEST(SyncThreadsTest, AResultWhoseContextIsGoneIsNotDelivered)
{
    EnsureApplication();
    SyncThreads pool(1);
    bool called = false;
    {
        QObject context;
        pool.Run(SyncThreads::Lane::Records, [] { return 0; }, &context, [&](int) { called = true; });
    }
    pool.Drain();
    EXPECT_FALSE(called);
    EXPECT_EQ(pool.Outstanding(), 0);
}

TEST(SyncThreadsTest, APoolGoneWithACallOutIsLeftAloneByIt)
{
    EnsureApplication();
    auto gate = std::make_shared<Gate>();
    bool called = false;
    {
        SyncThreads pool(1);
        pool.Run(SyncThreads::Lane::Records, [gate] { return gate->Wait(); }, nullptr, [&](int) { called = true; });
        PumpUntil([&] { return gate->entered.load(); });
    }
    gate->Open();
    PumpFor(200);
    EXPECT_FALSE(called);
}
