/*
 * Reads VmRSS from /proc/<pid>/status. PeakResident keeps the largest value seen, sampling only
 * when Measure or a Measuring condition runs, so a peak between samples goes unseen.
 */
#include "support/ResidentMemory.h"

#include <QFile>
#include <algorithm>

qint64 ProcessResidentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void StartWithoutSanitizerQuarantine(const std::function<void()>& start)
{
    const QByteArray options = qgetenv("ASAN_OPTIONS");
    // The option is appended after a colon, so options already set stay; the old value is put back
    // once start returns.
    qputenv("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
    start();
    qputenv("ASAN_OPTIONS", options);
}

// largest_ starts at before_ and only grows, so Growth is never negative.
PeakResident::PeakResident(qint64 pid) : pid_(pid), before_(ProcessResidentKb(pid)), largest_(before_) {}

void PeakResident::Measure() { largest_ = std::max(largest_, ProcessResidentKb(pid_)); }

std::function<bool()> PeakResident::Measuring(std::function<bool()> done)
{
    return [this, done = std::move(done)] {
        Measure();
        return done();
    };
}
