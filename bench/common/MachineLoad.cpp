/*
 * Samples the machine once at construction and once at End. Each sample takes the cores this
 * process may run on (from its affinity), the load averages from /proc/loadavg, and the busy ticks
 * of those cores from /proc/stat, beside the CPU time of this process and its children. End
 * subtracts that own time from the cores' busy time to get the share taken by other work. Loaded
 * then checks that share and the highest one-minute load against their limits.
 */
#include "MachineLoad.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

// More than this share of its cores' time taken by others, or (unpinned)
// a last-minute load above half the cores: the run is not a fair measure.
constexpr double OthersShareLimit = 0.2;

QByteArray readProc(const char* path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double cpuSeconds(const rusage& u)
{
    // Adds user and system time, with the seconds and microseconds parts summed apart.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

qint64 nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

MachineLoad::MachineLoad() : online_(int(sysconf(_SC_NPROCESSORS_ONLN)))
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the affinity cannot be read, cpus_ stays empty and End leaves othersShare_ at -1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        // Cores are gathered in ascending order, which the binary search in sample relies on.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                cpus_.push_back(cpu);
        }
    }
    const QList<QByteArray> load = readProc("/proc/loadavg").split(' ');
    // The first three fields are the one-, five- and fifteen-minute averages.
    loadAtStart_ = QString::fromLatin1(load.mid(0, 3).join(' '));
    // An unreadable file gives an empty field, which reads as 0.
    lastMinuteLoad_ = load.value(0).toDouble();
    start_ = sample();
}

void MachineLoad::End()
{
    const QList<QByteArray> load = readProc("/proc/loadavg").split(' ');
    loadAtEnd_ = QString::fromLatin1(load.mid(0, 3).join(' '));
    lastMinuteLoad_ = std::max(lastMinuteLoad_, load.value(0).toDouble());
    const Sample end = sample();
    const double wall = double(end.wallNs - start_.wallNs) / 1e9;
    if (start_.busyTicks < 0 || end.busyTicks < 0 || wall <= 0 || cpus_.empty())
        return;
    // Dividing by the clock tick rate turns ticks into seconds.
    const double busy = (end.busyTicks - start_.busyTicks) / double(sysconf(_SC_CLK_TCK));
    const double others = busy - (end.ownSeconds - start_.ownSeconds);
    // Example: 2 cores over 10 s give 20 core-seconds. If 9 of them were busy and 5 of those were
    // the benchmark's own, 4 are left for other work, a share of 0.2. The clamp holds the share
    // between 0 and 1, for instance when own time exceeds the cores' busy time.
    othersShare_ = std::clamp(others / (wall * double(cpus_.size())), 0.0, 1.0);
}

bool MachineLoad::Loaded() const
{
    // A pinned run is judged by the share alone, since the load average covers every core.
    // Unpinned with 8 online cores, a load above 4 counts as loaded.
    return othersShare_ > OthersShareLimit || (!Pinned() && lastMinuteLoad_ > double(online_) / 2);
}

QString MachineLoad::CpuList() const
{
    QStringList names;
    for (const int cpu : cpus_)
        names << QString::number(cpu);
    return names.join(',');
}

// /proc/stat's line of each core: user nice system idle iowait irq softirq
// steal ...; busy is all but idle and iowait (steal is another guest's).
MachineLoad::Sample MachineLoad::sample() const
{
    Sample s;
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    // Children count only once they have ended and been waited for.
    s.ownSeconds = cpuSeconds(self) + cpuSeconds(children);
    s.wallNs = nowNs();
    const QByteArray stat = readProc("/proc/stat");
    if (stat.isEmpty())
        return s;
    double busy = 0;
    for (const QByteArray& line : stat.split('\n')) {
        // The plain 'cpu ' line is the total of all cores, so only the numbered lines are used.
        if (!line.startsWith("cpu") || line.startsWith("cpu "))
            continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        // f[0] reads like cpu3, and the number after the prefix must be one of this process's
        // cores.
        if (!std::binary_search(cpus_.begin(), cpus_.end(), f[0].mid(3).toInt()) || f.size() < 9)
            continue;
        for (int i = 1; i <= 8; ++i) {
            if (i != 4 && i != 5)
                busy += f[i].toDouble();
        }
    }
    s.busyTicks = busy;
    return s;
}
