/*
 * Implements the real clock behind rt::clock(): local wall time, a monotonic count from first use,
 * uniform random doubles, thread sleeps and scaled timer intervals. A clock given to SetClock
 * serves every caller instead until nullptr is set again.
 */
#include "platform/runtime/Clock.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <ctime>

namespace rt {

QDateTime Clock::Now() const { return QDateTime::currentDateTime(); }

qint64 Clock::MonotonicMs() const
{
    // Started on the first call, so the count runs from then, not from program start.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

double Clock::Rnd() { return QRandomGenerator::global()->generateDouble(); }

void Clock::SleepMs(int ms) { QThread::msleep(ms); }

int Clock::IntervalMs(int ms) const
{
    // Read once; a value that does not parse, or is not in (0, 1], leaves intervals as given.
    static const double scale = [] {
        bool ok = false;
        const double s = qEnvironmentVariable("ZEK1_TIMER_SCALE").toDouble(&ok);
        return ok && s > 0 && s <= 1 ? s : 1.0;
    }();
    // For example, 50 ms at scale 0.01 gives 0.5, cut to 0 and raised to 1, so a timer never gets
    // a zero interval.
    return std::max(1, int(ms * scale));
}

namespace {
Clock*& installed()
{
    static Clock* c = nullptr;
    return c;
}
} // namespace

Clock& clock()
{
    static Clock real;
    return installed() ? *installed() : real;
}

void SetClock(Clock* c) { installed() = c; }

void ReadTimeZoneOnce()
{
    // Named, the zone is read when first used and not looked at again.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    ::tzset();
}

double Timer()
{
    const QTime t = clock().Now().time();
    return t.msecsSinceStartOfDay() / 1000.0;
}

} // namespace rt
