#include "ProcessSampler.h"

#include <QByteArrayList>
#include <QFile>
#include <unistd.h>

namespace ProcessSampler {

namespace {

QByteArray readProc(qint64 pid, const char* name)
{
    QFile file(QString("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

double CpuSeconds(qint64 pid)
{
    const QByteArray stat = readProc(pid, "stat");
    // The command name in parentheses may hold blanks: count from after it.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QByteArrayList fields = stat.mid(close + 2).split(' ');
    // Fields 14 and 15 of the whole line (utime, stime) are 11 and 12 here.
    if (fields.size() < 13)
        return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

qint64 PeakRssKb(qint64 pid)
{
    for (const QByteArray& line : readProc(pid, "status").split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace ProcessSampler
