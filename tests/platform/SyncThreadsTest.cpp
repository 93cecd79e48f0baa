// The sync threads: a call that hangs holds one thread, the calls behind it
// come back on the loop meanwhile, and a pool gone with a call still out
// touches nothing of it when that call returns.
#include "platform/durability/SyncThreads.h"
#include "support/Pump.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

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
    pool.Run([gate] { return gate->Wait(); }, &context, [&](int error) { hungResult = error; });
    for (int i = 1; i <= 5; ++i)
        pool.Run([i] { return i; }, &context, [&](int error) { others << error; });
    PumpUntil([&] { return others.size() == 5; });
    EXPECT_EQ(others, (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(hungResult, -1);
    EXPECT_EQ(pool.Outstanding(), 1);
    gate->Open();
    PumpUntil([&] { return hungResult == 0; });
    EXPECT_EQ(pool.Outstanding(), 0);
}

TEST(SyncThreadsTest, AResultWhoseContextIsGoneIsNotDelivered)
{
    EnsureApplication();
    SyncThreads pool(1);
    bool called = false;
    {
        QObject context;
        pool.Run([] { return 0; }, &context, [&](int) { called = true; });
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
        pool.Run([gate] { return gate->Wait(); }, nullptr, [&](int) { called = true; });
        PumpUntil([&] { return gate->entered.load(); });
    }
    gate->Open();
    PumpFor(200);
    EXPECT_FALSE(called);
}
