#pragma once
// One source of time and chance for every rule that depends on them, so
// tests can drive timer rules and random seeds without waiting.
#include <QDateTime>

namespace rt {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime Now() const;          // local date and time
    virtual qint64 MonotonicMs() const;     // milliseconds, never going back
    virtual double Rnd();                   // uniform in [0, 1)
    virtual void SleepMs(int ms);           // the thread's own sleep
    // A rule timer's interval as the timer runs it: as given, or shortened
    // by the factor in ZEK1_TIMER_SCALE (0.01 makes a minute 600 ms), so
    // test runs and demos of the real programs need not wait minutes.
    virtual int IntervalMs(int ms) const;
};

// The program's clock; a test installs its own (nullptr restores the real one).
Clock& clock();
void SetClock(Clock* c);

// Reads the local time zone once for the program's life. The C library
// otherwise looks at the zone file again at every local time it works out,
// that is at every clock read; a zone changed while the program runs takes
// effect at its next start. A zone the environment names (TZ) is kept.
void ReadTimeZoneOnce();

// Seconds since midnight, with fractions (the runtime's Timer).
double Timer();

} // namespace rt
