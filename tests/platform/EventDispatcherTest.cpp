/*
 * Tests the application's event dispatcher through Qt's public API: timer order and timing, socket
 * notifiers being enabled and disabled, nested event processing, waking a blocked wait from
 * another thread, and window-system events. Each test builds Qt objects, drives the loop with the
 * support pump helpers (a predicate or a duration plus a millisecond bound), then checks counts
 * and elapsed times. SocketPair supplies local sockets whose readability the tests switch on with
 * send and off with take. TwoReadySockets makes two read notifiers ready in the same round.
 */
#include "platform/eventloop/EpollEventDispatcher.h"
#include "support/Pump.h"
#include "support/QtApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A connected pair of local sockets: writing one end makes the other readable.
struct SocketPair {
    int ends[2] = {-1, -1};
    // SOCK_NONBLOCK lets take() on an empty socket return at once instead of blocking the test
    // thread. If socketpair fails, both ends stay -1.
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends); }
    ~SocketPair() { close(); }
    void close()
    {
        // Each descriptor is reset through the reference, so an explicit close() followed by the
        // destructor never closes a number twice.
        for (int& fd : ends) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    int reader() const { return ends[0]; }
    // Writing the peer end makes ends[0] readable. The default sends a single byte.
    void send(const char* bytes = "x") const { [[maybe_unused]] auto n = ::write(ends[1], bytes, strlen(bytes)); }
    void take() const
    {
        char buffer[64];
        // One read of up to 64 bytes drains the single bytes the tests send, so a read notifier
        // stops seeing data.
        [[maybe_unused]] auto n = ::read(ends[0], buffer, sizeof buffer);
    }
};

// Two sockets with a read notifier each, made ready in the same round.
struct TwoReadySockets {
    void sendBoth()
    {
        first.send();
        second.send();
    }
    bool application = (EnsureApplication(), true); // before the notifiers
    SocketPair first;
    SocketPair second;
    // The notifiers are declared after the pairs because they take the reader descriptors when
    // constructed.
    QSocketNotifier a{first.reader(), QSocketNotifier::Read};
    QSocketNotifier b{second.reader(), QSocketNotifier::Read};
};

TEST(EventDispatcher, TheTestProgramRunsOnTheEpollDispatcher)
{
    QtApp();
    // When the environment selects the glib loop, a different dispatcher is expected, so the check
    // is skipped.
    if (qgetenv("ZEK1_EVENT_LOOP") == "glib")
        GTEST_SKIP() << "Qt's own loop chosen";
    EXPECT_NE(qobject_cast<EpollEventDispatcher*>(QCoreApplication::eventDispatcher()), nullptr);
}

TEST(EventDispatcherTimers, FireInOrderOfDueTimeAndNeverEarly)
{
    EnsureApplication();
    QElapsedTimer clock;
    std::vector<std::pair<int, qint64>> fired;
    std::vector<std::unique_ptr<QTimer>> timers;
    clock.start();
    // The intervals are started out of order: the 0 ms timer is started second but must fire
    // first, giving the expected order 0, 10, 25, 40, 60.
    for (int interval : {40, 0, 25, 10, 60}) {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [&fired, &clock, interval] {
            fired.emplace_back(interval, clock.nsecsElapsed());
        });
        timer->start(interval);
        timers.push_back(std::move(timer));
    }
    ASSERT_TRUE(PumpUntil([&] { return fired.size() == 5; }, 30000));
    const std::vector<int> order = {0, 10, 25, 40, 60};
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(fired[i].first, order[i]);
        // The clock starts before any timer, so the 25 ms timer must have recorded at least
        // 25,000,000 ns.
        EXPECT_GE(fired[i].second, fired[i].first * 1000000LL) << "a precise timer fired early";
    }
}

TEST(EventDispatcherTimers, RepeatingTimerKeepsItsRate)
{
    EnsureApplication();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    timer.start(10);
    PumpFor(300);
    const qint64 elapsed = clock.elapsed();
    // Never more ticks than intervals passed; a loaded machine may lose a few.
    EXPECT_LE(ticks, elapsed / 10);
    EXPECT_GE(ticks, 20);
}

TEST(EventDispatcherTimers, RemainingTimeAndStoppedTimers)
{
    EnsureApplication();
    QTimer kept;
    kept.setTimerType(Qt::PreciseTimer); // a coarse one may be set later than asked
    QTimer stopped;
    int stoppedFired = 0;
    QObject::connect(&stopped, &QTimer::timeout, [&stoppedFired] { ++stoppedFired; });
    kept.start(10000);
    stopped.start(5);
    // The timer is stopped before any pumping, so a registration left behind would fire within the
    // 50 ms pump below.
    stopped.stop();
    // Read right after start, the remaining time must lie in (9000, 10000].
    EXPECT_GT(kept.remainingTime(), 9000);
    EXPECT_LE(kept.remainingTime(), 10000);
    PumpFor(50);
    EXPECT_EQ(stoppedFired, 0);
}

TEST(EventDispatcherNotifiers, ReadableSocketActivatesItsNotifier)
{
    EnsureApplication();
    SocketPair pair;
    QSocketNotifier notifier(pair.reader(), QSocketNotifier::Read);
    int activations = 0;
    // The handler drains the byte so the notifier does not fire again in later rounds.
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] { ++activations; pair.take(); });
    // Before anything is sent the socket is not readable, so 30 ms of pumping must give no
    // activation.
    PumpFor(30);
    EXPECT_EQ(activations, 0);
    pair.send();
    EXPECT_TRUE(PumpUntil([&] { return activations == 1; }, 30000));
}

TEST(EventDispatcherNotifiers, DisabledInsideItsHandlerStaysQuietUntilEnabled)
{
    EnsureApplication();
    SocketPair pair;
    QSocketNotifier notifier(pair.reader(), QSocketNotifier::Read);
    int activations = 0;
    // The data stays unread: a notifier still watched would fire every round.
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        ++activations;
        notifier.setEnabled(false);
    });
    pair.send();
    PumpFor(100);
    // The data is still unread after 100 ms, so exactly one activation shows the disable took
    // effect at once.
    EXPECT_EQ(activations, 1);
    notifier.setEnabled(true);
    // Re-enabling with the byte still pending must produce a second activation.
    EXPECT_TRUE(PumpUntil([&] { return activations == 2; }, 30000));
}

TEST(EventDispatcherNotifiers, DisabledByAnotherHandlerInTheSameRoundIsNotActivated)
{
    TwoReadySockets s;
    int activations = 0;
    // Whichever runs first disables the other, ready in the same round.
    QObject::connect(&s.a, &QSocketNotifier::activated, [&] { ++activations; s.first.take(); s.b.setEnabled(false); });
    QObject::connect(&s.b, &QSocketNotifier::activated, [&] { ++activations; s.second.take(); s.a.setEnabled(false); });
    s.sendBoth();
    PumpFor(100);
    // The count is across both notifiers: the second one, though ready, must be skipped.
    EXPECT_EQ(activations, 1);
}

TEST(EventDispatcherNotifiers, EnabledInsideAHandlerIsServedNextRound)
{
    EnsureApplication();
    SocketPair pair;
    // A fresh socket is writable at once, so the write notifier fires in the first round while the
    // read notifier is still off.
    QSocketNotifier writer(pair.reader(), QSocketNotifier::Write);
    QSocketNotifier reader(pair.reader(), QSocketNotifier::Read);
    reader.setEnabled(false);
    int writes = 0;
    int reads = 0;
    // One descriptor with two notifiers: the write notifier hands over to
    // the read notifier, as a socket does after its output is flushed.
    QObject::connect(&writer, &QSocketNotifier::activated, [&] {
        ++writes;
        writer.setEnabled(false);
        reader.setEnabled(true);
        pair.send();
    });
    QObject::connect(&reader, &QSocketNotifier::activated, [&] { ++reads; pair.take(); });
    EXPECT_TRUE(PumpUntil([&] { return reads == 1; }, 30000));
    // The extra pump shows the write notifier stays off and the single byte gives just one read.
    PumpFor(30);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(reads, 1);
}

TEST(EventDispatcherNotifiers, DescriptorNumberReusedAfterCloseIsWatchedAfresh)
{
    EnsureApplication();
    auto old = std::make_unique<SocketPair>();
    const int number = old->reader();
    {
        QSocketNotifier notifier(number, QSocketNotifier::Read);
        PumpFor(10); // the kernel now watches this descriptor
    }
    // The first notifier is destroyed before its descriptor closes. Closing frees the number, and
    // the assertion below checks that the new pair received it, which is the premise of the test.
    old.reset();
    SocketPair reused;
    ASSERT_EQ(reused.reader(), number) << "the system did not hand out the same number";
    QSocketNotifier notifier(reused.reader(), QSocketNotifier::Read);
    int activations = 0;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] { ++activations; reused.take(); });
    reused.send();
    EXPECT_TRUE(PumpUntil([&] { return activations == 1; }, 30000));
}

TEST(EventDispatcherNotifiers, PlainFileIsAlwaysReadyAsPollReportsIt)
{
    EnsureApplication();
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // poll reports a regular file readable at all times, so the notifier fires round after round
    // until the third activation disables it.
    QSocketNotifier notifier(file.handle(), QSocketNotifier::Read);
    int activations = 0;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        if (++activations == 3)
            notifier.setEnabled(false);
    });
    EXPECT_TRUE(PumpUntil([&] { return activations == 3; }, 30000));
    PumpFor(20);
    // The 20 ms pump after the disable must add no fourth activation.
    EXPECT_EQ(activations, 3);
}

TEST(EventDispatcherNesting, NestedPumpServesTheRestOnceAndTheOuterRoundGoesOn)
{
    TwoReadySockets s;
    int aCount = 0;
    int bCount = 0;
    bool queuedRan = false;
    bool timerRan = false;
    bool nested = false;
    auto pumpInside = [&] {
        // Only the first handler to run pumps; the other handler, run inside that pump, must not
        // nest again.
        if (nested)
            return;
        nested = true;
        // A queued call and a zero timer are posted before the nested processEvents calls, so the
        // nested rounds must serve them as well as the other ready socket.
        QMetaObject::invokeMethod(qApp, [&] { queuedRan = true; }, Qt::QueuedConnection);
        QTimer::singleShot(0, [&] { timerRan = true; });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    // Each handler takes its byte, then the first pumps: the other, ready in
    // the same outer round, runs inside the nested pump and must not run
    // again, with nothing to read, when the outer round resumes.
    QObject::connect(&s.a, &QSocketNotifier::activated, [&] { ++aCount; s.first.take(); pumpInside(); });
    QObject::connect(&s.b, &QSocketNotifier::activated, [&] { ++bCount; s.second.take(); pumpInside(); });
    s.sendBoth();
    // Waits until both handlers, the queued call and the timer have all run.
    EXPECT_TRUE(PumpUntil([&] { return aCount && bCount && queuedRan && timerRan; }, 30000));
    PumpFor(30);
    EXPECT_EQ(aCount, 1);
    EXPECT_EQ(bCount, 1);
}

TEST(EventDispatcherNesting, NestedEventLoopQuitsFromATimer)
{
    EnsureApplication();
    QEventLoop inner;
    // The timer uses inner as its context, so quit is delivered through the loop that exec() runs.
    QTimer::singleShot(20, &inner, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    inner.exec();
    // 19 rather than 20 allows for millisecond rounding between the timer and the clock.
    EXPECT_GE(clock.elapsed(), 19);
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(EventDispatcherWakeUp, PostFromAnotherThreadEndsABlockedWait)
{
    EnsureApplication();
    bool ran = false;
    QElapsedTimer clock;
    clock.start();
    std::thread poster([&ran] {
        // The sleep lets the main thread enter its blocking WaitForMoreEvents call before the post
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    });
    // No timer of ours runs: only the wake-up can end this wait.
    while (!ran && clock.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The thread captures ran by reference, so it is joined before the check and before ran leaves
    // scope.
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(EventDispatcherWindows, WindowShownExposedAndClosed)
{
    QtApp();
    // A local widget type counts show and close events. Its closeEvent calls the base class, which
    // accepts the event so the widget hides.
    struct Window : QWidget {
        int shows = 0;
        int closes = 0;
        void showEvent(QShowEvent*) override { ++shows; }
        void closeEvent(QCloseEvent* event) override
        {
            ++closes;
            QWidget::closeEvent(event);
        }
    } window;
    window.resize(120, 80);
    window.show();
    ASSERT_NE(window.windowHandle(), nullptr);
    // Exposure comes from the window system asynchronously, so it is pumped for rather than
    // checked at once.
    EXPECT_TRUE(PumpUntil([&] { return window.windowHandle()->isExposed(); }, 30000));
    EXPECT_EQ(window.shows, 1);
    // A close request from the window system goes through the queue the
    // dispatcher delivers.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(window.windowHandle());
    // Asynchronous delivery only queues the close, so no close event can have run yet.
    EXPECT_EQ(window.closes, 0);
    EXPECT_TRUE(PumpUntil([&] { return window.closes == 1 && !window.isVisible(); }, 30000));
}

} // namespace
