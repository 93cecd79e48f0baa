#include "support/Pump.h"

#include "platform/eventloop/EventLoop.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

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

bool PumpUntil(const std::function<bool()>& done, int ms)
{
    EnsureApplication();
    const QDeadlineTimer deadline(ms);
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

void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}
