/*
 * Stamps each output line with the time it was first noticed, looking every 5 ms and again on each
 * query.
 */
#include "LineTimes.h"

#include <chrono>

LineTimes::LineTimes(TestProcess& program) : program_(program)
{
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(5);
    look();
}

qint64 LineTimes::At(qsizetype index)
{
    look();
    return index >= 0 && index < times_.size() ? times_[index] : -1;
}

qint64 LineTimes::Now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void LineTimes::look()
{
    const qsizetype seen = program_.lines().size();
    const qint64 now = Now();
    // Lines that arrived between two looks all get the same time, so a time is only as exact as
    // the look.
    while (times_.size() < seen)
        times_.append(now);
}
