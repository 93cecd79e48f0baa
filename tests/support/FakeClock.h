/*
 * Registers itself as the runtime clock for its lifetime. Wall time and monotonic time move
 * together only through advance, and code that sleeps on it returns at once with both clocks
 * moved.
 */
#pragma once
// A clock that stands still until a test moves it, with scripted chance.
#include "platform/runtime/Clock.h"

#include <QList>

class FakeClock : public rt::Clock {
public:
    FakeClock() : now_(QDateTime(QDate(2026, 12, 14), QTime(10, 20, 30))) { rt::SetClock(this); }
    ~FakeClock() override { rt::SetClock(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    QDateTime Now() const override { return now_; }
    qint64 MonotonicMs() const override { return ms_; }
    // Queued values come back first in, first out, and 0.5 once none are left.
    double Rnd() override { return rnd_.isEmpty() ? 0.5 : rnd_.takeFirst(); }
    void SleepMs(int ms) override { advance(ms); }

    // Changes wall time only; MonotonicMs stays where it was.
    void set(const QDateTime& when) { now_ = when; }
    void advance(qint64 ms)
    {
        ms_ += ms;
        now_ = now_.addMSecs(ms);
    }
    void queueRnd(double r) { rnd_.append(r); }

private:
    QDateTime now_;
    qint64 ms_ = 1'000'000;
    QList<double> rnd_;
};
