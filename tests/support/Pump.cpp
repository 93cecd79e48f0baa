#include "support/Pump.h"

#include "platform/eventloop/EventLoop.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <limits>

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The suite runs on the programs' own event loop.
    InstallEventDispatcher();
    static int argc = 1;
    static char name[] = "zek1-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the test program
}

int WaitMs(int ms)
{
    static const double factor = [] {
        bool ok = false;
        const double f = qEnvironmentVariable("ZEK1_TEST_WAIT_FACTOR").toDouble(&ok);
        return ok && f >= 1 ? f : 1.0;
    }();
    return int(std::min(ms * factor, double(std::numeric_limits<int>::max())));
}

namespace {

bool pumpWithin(const std::function<bool()>& done, int ms)
{
    EnsureApplication();
    const QDeadlineTimer deadline(std::max(ms, 0)); // a negative time would mean forever
    // The tick wakes the waiting loop so the deadline is seen in time.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        // Waiting for events, like the real loop, lets idle-time work run.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace

bool PumpUntil(const std::function<bool()>& done, int ms) { return pumpWithin(done, WaitMs(ms)); }

void PumpFor(int ms)
{
    pumpWithin([] { return false; }, ms);
}
