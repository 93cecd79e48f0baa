/*
 * Turns each scenario's run figures for Brennor and its baselines into one Markdown report: a
 * figures table, a target table and notes. rows() lists each table line as a label plus a function
 * that pulls one number out of a RunFigures. cell() and ratioCell() format that number, or the
 * Brennor-over-minimal ratio, and blank it when a run failed or the row does not apply.
 * CheckTargets() judges fixed limits against the same figures, and FormatReport() prints its
 * result beside the table, together with machine details read from /proc and sysconf.
 */
#include "BenchReport.h"

#include <QDateTime>
#include <QFile>
#include <QSysInfo>
#include <functional>
#include <unistd.h>

namespace {

// Brennor's own limits, and its limits relative to the minimal server.
constexpr double SteadyP99Factor = 3;
// Multiplies the minimal server's storm drain time: a minimal drain of 0.400 s gives Brennor a
// limit of 1.000 s.
constexpr double StormDrainFactor = 2.5;
// Absolute limit on server CPU time over acknowledged events, in microseconds, whatever the
// baselines measure.
constexpr double CpuPerEventLimitUs = 70;
// Compared with CPU seconds over measured wall seconds, so 0.5 means half of one core.
constexpr double SteadyCoresLimit = 0.5;
constexpr double PeakRssLimitMb = 80;
constexpr double ResumeLimitSeconds = 1;

QString count(qint64 n) { return QString::number(n); }
QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }
double mb(qint64 kb) { return double(kb) / 1024.0; }
// Zero when nothing was acknowledged, which avoids a division by zero; e.g. 0.35 s of CPU over
// 5000 ACKs gives 70 µs.
double cpuPerEventUs(const RunFigures& f) { return f.acked > 0 ? f.serverCpuSeconds * 1e6 / double(f.acked) : 0; }
// e.g. 3 s of CPU over 60 measured seconds gives 0.05 of a core; zero when no time was measured.
double cores(const RunFigures& f) { return f.measuredSeconds > 0 ? f.serverCpuSeconds / f.measuredSeconds : 0; }

// One line of the figures table. It is read once for each of the three runs of every scenario, and
// once more for the ratio column.
struct Row {
    QString label;
    std::function<double(const RunFigures&)> value;
    int decimals;        // -1: a count
    bool ratio;          // Brennor over the minimal server
    bool brennorOnly;    // the baselines have no host
    // Defaults to 0, so a ratio row without it shows a ratio whenever the minimal figure is
    // positive.
    double smallestBase = 0; // a smaller baseline figure is too coarse for a ratio
};

// Built once on the first call and reused afterwards; the order of this list is the row order of
// the printed table.
const QList<Row>& rows()
{
    static const QList<Row> all = {
        {"start-up until reported to the host, s", [](const RunFigures& f) { return f.startupSeconds; }, 2, false,
         true},
        {"all modules connected and answered, s", [](const RunFigures& f) { return f.connectSeconds; }, 2, false,
         false},
        {"events sent", [](const RunFigures& f) { return double(f.sent); }, -1, false, false},
        {"events acknowledged to modules", [](const RunFigures& f) { return double(f.acked); }, -1, false, false},
        {"events at the host", [](const RunFigures& f) { return double(f.atHost); }, -1, false, true},
        {"lost after ACK", [](const RunFigures& f) { return double(f.lostAfterAck); }, -1, false, true},
        {"duplicated", [](const RunFigures& f) { return double(f.duplicated); }, -1, false, false},
        {"never acknowledged", [](const RunFigures& f) { return double(f.neverAcked); }, -1, false, false},
        {"NAKs to modules", [](const RunFigures& f) { return double(f.naks); }, -1, false, false},
        {"drain time, s", [](const RunFigures& f) { return f.drainSeconds; }, 3, true, false, 0.01},
        {"last ACK after first event, s", [](const RunFigures& f) { return f.lastAckSeconds; }, 3, true, false},
        {"ACK latency p50, ms", [](const RunFigures& f) { return f.latency.p50Ms; }, 2, true, false},
        {"ACK latency p99, ms", [](const RunFigures& f) { return f.latency.p99Ms; }, 2, true, false},
        {"ACK latency max, ms", [](const RunFigures& f) { return f.latency.maxMs; }, 2, true, false},
        // /proc counts CPU time in ticks of 10 ms.
        {"server CPU, s", [](const RunFigures& f) { return f.serverCpuSeconds; }, 2, true, false, 0.05},
        {"server CPU per event, µs", [](const RunFigures& f) { return cpuPerEventUs(f); }, 1, true, false, 0.5},
        {"server CPU, share of one core", [](const RunFigures& f) { return cores(f); }, 2, true, false, 0.01},
        {"server peak RSS, MB", [](const RunFigures& f) { return mb(f.peakRssKb); }, 1, true, false},
        {"bench driver CPU, s", [](const RunFigures& f) { return f.driverCpuSeconds; }, 2, false, false},
        {"host entries (transfer files) during the run", [](const RunFigures& f) { return double(f.hostEntries); },
         -1, false, true},
        {"host polls during the run", [](const RunFigures& f) { return double(f.hostPolls); }, -1, false, true},
        {"new error-file lines", [](const RunFigures& f) { return double(f.newErrorLines.size()); }, -1, false,
         true},
        {"ACKs resumed after the load ended, s", [](const RunFigures& f) { return f.resumedSeconds; }, 3, false,
         true},
        {"every earlier event ACKed after the load ended, s", [](const RunFigures& f) { return f.caughtUpSeconds; },
         3, false, true},
    };
    return all;
}

// Prints "-" for a failed run, for a Brennor-only row on a baseline, and for the after-load rows
// outside Overloaded. Those rows are found by the text "load ended" in their label, so renaming
// them breaks the test.
QString cell(const Row& row, const RunFigures& f)
{
    const bool overloadOnly = row.label.contains("load ended");
    if (!f.failure.isEmpty() || (f.server != Server::Brennor && row.brennorOnly)
        || (overloadOnly && f.scenario != Scenario::Overloaded))
        return "-";
    const double v = row.value(f);
    // A negative value here means the moment never came, so it prints "never" rather than a
    // number.
    if (overloadOnly && v < 0)
        return "never";
    // Counts go through qint64 and print without decimals; other values are rounded to the row's
    // number of decimals.
    return row.decimals < 0 ? count(qint64(v)) : fixed(v, row.decimals);
}

// Empty for rows without a ratio or when either run failed. e.g. a drain of 0.50 s over 0.20 s
// gives "2.5x", but over 0.005 s it gives "-", because 0.005 is below the row's smallestBase of
// 0.01.
QString ratioCell(const Row& row, const ScenarioResult& r)
{
    if (!row.ratio || !r.brennor.failure.isEmpty() || !r.minimal.failure.isEmpty())
        return "";
    const double base = row.value(r.minimal);
    return base > 0 && base >= row.smallestBase ? fixed(row.value(r.brennor) / base, 1) + "x" : "-";
}

// Uses the text after the colon on the first "model name" line. It falls back to the architecture
// name when the file cannot be opened or has no such line.
QString cpuModel()
{
    QFile file("/proc/cpuinfo");
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
        }
    }
    return QSysInfo::currentCpuArchitecture();
}

// Keeps the first three space-separated fields, which are the 1, 5 and 15 minute load averages.
QString loadAverage()
{
    QFile file("/proc/loadavg");
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '))
                                          : QString("unknown");
}

// Returns a pointer into results to the first match, so it stays valid only while the list is
// unchanged; null when the scenario is absent.
const ScenarioResult* find(const QList<ScenarioResult>& results, Scenario s)
{
    for (const ScenarioResult& r : results) {
        if (r.scenario == s)
            return &r;
    }
    return nullptr;
}

// Ratio targets need both Brennor and the minimal server to have run; targets with absolute limits
// need only Brennor.
bool ran(const ScenarioResult* r) { return r && r->brennor.failure.isEmpty() && r->minimal.failure.isEmpty(); }
bool brennorRan(const ScenarioResult* r) { return r && r->brennor.failure.isEmpty(); }

// Starts as "not run" and unmet. It is met only if every planned event was sent and acknowledged,
// and each one reached the host exactly once, with none lost after ACK and none garbled.
TargetCheck accounted(const ScenarioResult* r, Scenario s)
{
    TargetCheck t{"zero events lost or duplicated at the host (" + ScenarioName(s) + ")", "not run", false};
    if (!r || !r->brennor.failure.isEmpty())
        return t;
    const RunFigures& f = r->brennor;
    t.measured = QString("%1 sent, %2 acknowledged, %3 at the host, %4 lost after ACK, %5 duplicated, %6 garbled")
                     .arg(f.sent).arg(f.acked).arg(f.atHost).arg(f.lostAfterAck).arg(f.duplicated).arg(f.garbled);
    t.met = f.sent == f.planned && f.acked == f.sent && f.atHost == f.sent && f.lostAfterAck == 0
            && f.duplicated == 0 && f.garbled == 0;
    return t;
}

} // namespace

// Checks come in a fixed order: the accounting check for each of the three scenarios, then drain,
// CPU per event, p99, core share, peak RSS and resume. A target whose scenario is absent or failed
// stays "not run" and unmet.
QList<TargetCheck> CheckTargets(const QList<ScenarioResult>& results)
{
    const ScenarioResult* storm = find(results, Scenario::Storm);
    const ScenarioResult* steady = find(results, Scenario::Steady);
    const ScenarioResult* overloaded = find(results, Scenario::Overloaded);
    QList<TargetCheck> checks;
    for (const Scenario s : {Scenario::Storm, Scenario::Steady, Scenario::Overloaded})
        checks.append(accounted(find(results, s), s));

    TargetCheck drain{"storm drained within 2.5x the minimal server's time", "not run", false};
    if (ran(storm)) {
        const double limit = StormDrainFactor * storm->minimal.drainSeconds;
        drain.measured = QString("%1 s against %2 s (limit %3 s)")
                             .arg(fixed(storm->brennor.drainSeconds, 3), fixed(storm->minimal.drainSeconds, 3),
                                  fixed(limit, 3));
        // A Brennor run that did not complete misses the target even when its drain time is under
        // the limit.
        drain.met = storm->brennor.completed && storm->brennor.drainSeconds <= limit;
    }
    checks.append(drain);

    TargetCheck cpu{"storm: Brennor's CPU per event at most 70 µs", "not run", false};
    if (brennorRan(storm)) {
        cpu.measured = QString("%1 µs (minimal server %2 µs)")
                           .arg(fixed(cpuPerEventUs(storm->brennor), 1), fixed(cpuPerEventUs(storm->minimal), 1));
        cpu.met = storm->brennor.completed && cpuPerEventUs(storm->brennor) <= CpuPerEventLimitUs;
    }
    checks.append(cpu);

    TargetCheck p99{"steady ACK latency p99 at most 3x the minimal server's", "not run", false};
    if (ran(steady)) {
        // If the minimal server's p99 is 0, the limit is 0 too, and Brennor passes only with a p99
        // of exactly 0.
        const double limit = SteadyP99Factor * steady->minimal.latency.p99Ms;
        p99.measured = QString("%1 ms against %2 ms (limit %3 ms)")
                           .arg(fixed(steady->brennor.latency.p99Ms, 2), fixed(steady->minimal.latency.p99Ms, 2),
                                fixed(limit, 2));
        p99.met = steady->brennor.completed && steady->brennor.latency.p99Ms <= limit;
    }
    checks.append(p99);

    TargetCheck share{"steady: Brennor below half a core", "not run", false};
    if (brennorRan(steady)) {
        share.measured = fixed(cores(steady->brennor), 2) + " of a core";
        // The comparison is strict: exactly 0.50 of a core misses.
        share.met = steady->brennor.completed && cores(steady->brennor) < SteadyCoresLimit;
    }
    checks.append(share);

    TargetCheck rss{"Brennor peak resident memory under 80 MB (every scenario)", "not run", false};
    // -1 marks "no successful Brennor run yet"; the peak covers every scenario in results,
    // whichever scenarios were run.
    double peak = -1;
    for (const ScenarioResult& r : results) {
        if (r.brennor.failure.isEmpty())
            peak = std::max(peak, mb(r.brennor.peakRssKb));
    }
    if (peak >= 0) {
        rss.measured = fixed(peak, 1) + " MB";
        rss.met = peak < PeakRssLimitMb;
    }
    checks.append(rss);

    TargetCheck resume{"overloaded: ACKs resume within 1 s of the load ending", "not run", false};
    if (brennorRan(overloaded)) {
        const RunFigures& f = overloaded->brennor;
        // When the background load could not be started, the reason is recorded and the check
        // stays unmet.
        if (!f.loadFailure.isEmpty()) {
            resume.measured = "no load: " + f.loadFailure;
        } else {
            resume.measured = QString("first ACK %1 s after, every earlier event ACKed %2 s after")
                                  .arg(f.resumedSeconds < 0 ? "never" : fixed(f.resumedSeconds, 3),
                                       f.caughtUpSeconds < 0 ? "never" : fixed(f.caughtUpSeconds, 3));
            // A negative resumedSeconds means no ACK came after the load ended, so the check
            // fails.
            resume.met = f.completed && f.resumedSeconds >= 0 && f.resumedSeconds <= ResumeLimitSeconds;
        }
    }
    checks.append(resume);
    return checks;
}

QByteArray FormatReport(const BenchOptions& options, const QList<ScenarioResult>& results,
                        const QList<TargetCheck>& targets)
{
    QString out;
    out += "# Brennor (brennor_storm)\n\n";
    out += QString("- date: %1\n").arg(QDateTime::currentDateTime().toString(Qt::ISODate));
    // sysconf gives the cores online when the report is written.
    out += QString("- machine: %1 cores online (%2), %3; load average at the end %4\n")
               .arg(sysconf(_SC_NPROCESSORS_ONLN))
               .arg(cpuModel(), QSysInfo::prettyProductName(), loadAverage());
    out += QString("- load: %1 modules; storm %2 events each at once; steady %3 events/s each for %4 s; "
                   "overloaded: the steady load with stress-ng on every core for its first half; "
                   "host pause after an empty ring %5 ms; events begin once Brennor has run %6 s\n")
               .arg(options.modules).arg(options.stormEvents).arg(options.steadyRate).arg(options.steadySeconds)
               .arg(options.idlePollMs).arg(options.warmUpSeconds);
    // Any value of ZEK1_EVENT_LOOP other than exactly "glib", or none at all, is reported as
    // epoll.
    out += QString("- event loop: %1\n\n").arg(qgetenv("ZEK1_EVENT_LOOP") == "glib" ? "Qt's glib loop" : "epoll");

    out += "| figure |";
    // The alignment row needs one cell per header cell: the label column, then four right-aligned
    // columns per scenario in results order.
    QString rule = "|---|";
    for (const ScenarioResult& r : results) {
        const QString name = ScenarioName(r.scenario);
        out += QString(" %1 Brennor | %1 minimal | %1 echo | Brennor / minimal |").arg(name);
        rule += "---:|---:|---:|---:|";
    }
    out += "\n" + rule + "\n";
    for (const Row& row : rows()) {
        out += "| " + row.label + " |";
        for (const ScenarioResult& r : results)
            out += " " + cell(row, r.brennor) + " | " + cell(row, r.minimal) + " | " + cell(row, r.echo) + " | "
                   + ratioCell(row, r) + " |";
        out += "\n";
    }

    out += "\n## Targets\n\n| target | measured | result |\n|---|---|---|\n";
    for (const TargetCheck& t : targets)
        out += "| " + t.target + " | " + t.measured + " | " + (t.met ? "met" : "MISSED") + " |\n";

    out += "\n## Notes\n\n";
    for (const ScenarioResult& r : results) {
        for (const RunFigures* f : {&r.brennor, &r.minimal, &r.echo}) {
            const QString who = ScenarioName(r.scenario) + " " + ServerName(f->server);
            // This exact failure text marks a run the scenario does not include, and it is left
            // out of the notes; any other failure text is printed.
            if (f->failure == "not run in this scenario")
                continue;
            if (!f->failure.isEmpty()) {
                out += "- " + who + ": not run: " + f->failure + "\n";
                continue;
            }
            if (!f->completed)
                out += "- " + who + ": NOT every event was accounted for within the drain time-out\n";
            if (!f->settled)
                out += "- " + who + ": start-up traffic had not settled when the events began\n";
            // This line is printed only when at least one of these counters is non-zero.
            if (f->unmatchedAcks || f->otherReplies || f->connectionsLost || f->hostStalls || f->reshownEntries
                || f->unreadableShows || f->leftoverTransferFiles)
                out += QString("- %1: %2 unmatched ACKs, %3 other replies, %4 connections lost, %5 host stalls, "
                               "%6 entries shown again, %7 unreadable transfer files, %8 transfer files left\n")
                           .arg(who).arg(f->unmatchedAcks).arg(f->otherReplies).arg(f->connectionsLost)
                           .arg(f->hostStalls).arg(f->reshownEntries).arg(f->unreadableShows)
                           .arg(f->leftoverTransferFiles);
            // Per-second worst latencies are listed for every scenario except Storm.
            if (f->scenario != Scenario::Storm && !f->slowestSeconds.empty()) {
                QStringList worst;
                for (const EventLedger::SlowSecond& s : f->slowestSeconds)
                    worst << QString("%1 ms in second %2").arg(fixed(s.maxMs, 1)).arg(s.second);
                out += "- " + who + ": slowest acknowledgements (seconds counted from the server's start): "
                       + worst.join(", ") + "\n";
            }
            if (f->commandsAnswered)
                out += QString("- %1: modules answered %2 commands during the run\n").arg(who).arg(f->commandsAnswered);
            // Shows at most the first five new error-file lines of each run.
            for (const QByteArray& line : f->newErrorLines.mid(0, 5))
                out += "- " + who + " error file: `" + QString::fromLatin1(line.trimmed()) + "`\n";
        }
    }
    out += "- drain time: storm, from the first event sent to the last one at the host (baselines: acknowledged); "
           "steady and overloaded, from the last event sent to the last one done.\n";
    out += "- CPU per event: the server's CPU time (user and system) while the events ran, over the events "
           "acknowledged; share of one core: that time over the wall time from the first event sent to the last "
           "one done. Both count everything the server did meanwhile (for Brennor: answering the host's polls, "
           "its timers).\n";
    out += "- minimal: the least a server must do per event (unscramble, append the host record with one write, "
           "then reply ACK with node and identifier), on the same event loop; echo: a fixed ACK per frame.\n";
    return out.toUtf8();
}
