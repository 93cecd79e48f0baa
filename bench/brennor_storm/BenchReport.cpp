/*
 * Turns the runs' figures into a Markdown report and a list of pass/fail targets. A static table
 * of rows, each with a label, a getter over RunFigures and format flags, drives both the figure
 * table and its ratio column; cell and ratioCell blank out runs that failed. CheckTargets finds
 * the storm and steady results and compares Brennor's figures with fixed multiples of the
 * baseline's and with an absolute memory limit. FormatReport then prints a header, the table, the
 * targets and per-run notes, in that order.
 */
#include "BenchReport.h"

#include <QDateTime>
#include <QFile>
#include <QSysInfo>
#include <functional>
#include <unistd.h>

namespace {

// Brennor's own limits, and its limits relative to the baseline.
constexpr double SteadyP99Factor = 3;
constexpr double StormDrainFactor = 5;
constexpr double PeakRssLimitMb = 80;

QString count(qint64 n) { return QString::number(n); }
QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }
// Divides by 1024, so 81920 kB gives exactly 80.0 MB, which the memory target counts as over the
// limit.
double mb(qint64 kb) { return double(kb) / 1024.0; }

// One table line. A negative decimals value prints the figure as a whole-number count; a ratio row
// also fills the third column with Brennor divided by baseline.
struct Row {
    QString label;
    std::function<double(const RunFigures&)> value;
    int decimals;        // -1: a count
    bool ratio;          // Brennor over baseline
    bool brennorOnly;    // the baseline has no host
    double smallestBase = 0; // a smaller baseline figure is too coarse for a ratio
};

// The list is built once, on the first call, and shared; its order is the order of the report's
// lines.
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
        {"server peak RSS, MB", [](const RunFigures& f) { return mb(f.peakRssKb); }, 1, true, false},
        {"bench driver CPU, s", [](const RunFigures& f) { return f.driverCpuSeconds; }, 2, false, false},
        {"host entries (transfer files) during the run", [](const RunFigures& f) { return double(f.hostEntries); },
         -1, false, true},
        {"host polls during the run", [](const RunFigures& f) { return double(f.hostPolls); }, -1, false, true},
        {"new error-file lines", [](const RunFigures& f) { return double(f.newErrorLines.size()); }, -1, false,
         true},
    };
    return all;
}

// A failed run shows "-" in every row, and so does the baseline in a row only Brennor has. Counts
// are truncated, so 12.7 prints "12"; 0.4567 with 2 decimals prints "0.46".
QString cell(const Row& row, const RunFigures& f, bool isBaseline)
{
    if (!f.failure.isEmpty() || (isBaseline && row.brennorOnly))
        return "-";
    const double v = row.value(f);
    return row.decimals < 0 ? count(qint64(v)) : fixed(v, row.decimals);
}

// The cell is empty for rows without a ratio and when either run of the scenario failed.
QString ratioCell(const Row& row, const ScenarioResult& r)
{
    if (!row.ratio || !r.brennor.failure.isEmpty() || !r.baseline.failure.isEmpty())
        return "";
    const double base = row.value(r.baseline);
    // A baseline of zero, or one below the row's smallest base, gives "-": a 0.005 s drain against
    // the 0.01 floor shows no ratio. Brennor at 0.9 s against a baseline of 0.3 s gives "3.0x".
    return base > 0 && base >= row.smallestBase ? fixed(row.value(r.brennor) / base, 1) + "x" : "-";
}

// Takes the text after the colon of the first "model name" line in /proc/cpuinfo. Without that
// file or that line, it falls back to the architecture name.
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

// Returns the first result for the scenario, or null when that scenario was not run.
const ScenarioResult* find(const QList<ScenarioResult>& results, Scenario s)
{
    for (const ScenarioResult& r : results) {
        if (r.scenario == s)
            return &r;
    }
    return nullptr;
}

// A comparison target is judged only when both the Brennor and the baseline run exist without
// failure.
bool ran(const ScenarioResult* r) { return r && r->brennor.failure.isEmpty() && r->baseline.failure.isEmpty(); }

// Only Brennor's run is checked. The target is met only when the planned count was sent in full
// and every sent event was acknowledged and reached the host, with none lost after ACK, duplicated
// or garbled. A missing or failed run stays "not run" and unmet.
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

// The checks come back in a fixed order: storm accounting, steady accounting, steady p99, storm
// drain, then peak memory.
QList<TargetCheck> CheckTargets(const QList<ScenarioResult>& results)
{
    const ScenarioResult* storm = find(results, Scenario::Storm);
    const ScenarioResult* steady = find(results, Scenario::Steady);
    QList<TargetCheck> checks{accounted(storm, Scenario::Storm), accounted(steady, Scenario::Steady)};

    TargetCheck p99{"steady ACK latency p99 at most 3x the baseline's", "not run", false};
    if (ran(steady)) {
        const double limit = SteadyP99Factor * steady->baseline.latency.p99Ms;
        p99.measured = QString("%1 ms against %2 ms (limit %3 ms)")
                           .arg(fixed(steady->brennor.latency.p99Ms, 2), fixed(steady->baseline.latency.p99Ms, 2),
                                fixed(limit, 2));
        // An incomplete run misses the target even when its latency is inside the limit; a
        // baseline p99 of 1.5 ms sets a limit of 4.5 ms.
        p99.met = steady->brennor.completed && steady->brennor.latency.p99Ms <= limit;
    }
    checks.append(p99);

    TargetCheck drain{"storm drained within 5x the baseline's time", "not run", false};
    if (ran(storm)) {
        const double limit = StormDrainFactor * storm->baseline.drainSeconds;
        drain.measured = QString("%1 s against %2 s (limit %3 s)")
                             .arg(fixed(storm->brennor.drainSeconds, 3), fixed(storm->baseline.drainSeconds, 3),
                                  fixed(limit, 3));
        // A baseline drain of 0.2 s sets a limit of 1.0 s, and Brennor must also have accounted
        // for every event in time.
        drain.met = storm->brennor.completed && storm->brennor.drainSeconds <= limit;
    }
    checks.append(drain);

    TargetCheck rss{"Brennor peak resident memory under 80 MB", "not run", false};
    // -1 means no Brennor run succeeded, and the target then stays "not run". Otherwise peak is
    // the largest over all scenarios that ran.
    double peak = -1;
    for (const ScenarioResult& r : results) {
        if (r.brennor.failure.isEmpty())
            peak = std::max(peak, mb(r.brennor.peakRssKb));
    }
    if (peak >= 0) {
        rss.measured = fixed(peak, 1) + " MB";
        // The comparison is strict, so exactly 80.0 MB misses.
        rss.met = peak < PeakRssLimitMb;
    }
    checks.append(rss);
    return checks;
}

QByteArray FormatReport(const BenchOptions& options, const QList<ScenarioResult>& results,
                        const QList<TargetCheck>& targets)
{
    QString out;
    out += "# brennor_storm\n\n";
    out += QString("- date: %1\n").arg(QDateTime::currentDateTime().toString(Qt::ISODate));
    out += QString("- machine: %1 cores online (%2), %3\n")
               .arg(sysconf(_SC_NPROCESSORS_ONLN))
               .arg(cpuModel(), QSysInfo::prettyProductName());
    out += QString("- load: %1 modules; storm %2 events each at once; steady %3 events/s each for %4 s; "
                   "host pause after an empty ring %5 ms; events begin once Brennor has run %6 s\n\n")
               .arg(options.modules).arg(options.stormEvents).arg(options.steadyRate).arg(options.steadySeconds)
               .arg(options.idlePollMs).arg(options.warmUpSeconds);

    // Each scenario adds three right-aligned columns: Brennor, baseline and ratio, in the order of
    // results.
    out += "| figure |";
    QString rule = "|---|";
    for (const ScenarioResult& r : results) {
        const QString name = ScenarioName(r.scenario);
        out += QString(" %1 Brennor | %1 baseline | ratio |").arg(name);
        rule += "---:|---:|---:|";
    }
    out += "\n" + rule + "\n";
    for (const Row& row : rows()) {
        out += "| " + row.label + " |";
        for (const ScenarioResult& r : results)
            out += " " + cell(row, r.brennor, false) + " | " + cell(row, r.baseline, true) + " | " + ratioCell(row, r)
                   + " |";
        out += "\n";
    }

    out += "\n## Targets\n\n| target | measured | result |\n|---|---|---|\n";
    for (const TargetCheck& t : targets)
        out += "| " + t.target + " | " + t.measured + " | " + (t.met ? "met" : "MISSED") + " |\n";

    out += "\n## Notes\n\n";
    for (const ScenarioResult& r : results) {
        // Both runs of each scenario get notes, Brennor first; a failed run gets only its reason.
        for (const RunFigures* f : {&r.brennor, &r.baseline}) {
            const QString who = ScenarioName(r.scenario) + (f == &r.brennor ? " Brennor" : " baseline");
            if (!f->failure.isEmpty()) {
                out += "- " + who + ": not run: " + f->failure + "\n";
                continue;
            }
            if (!f->completed)
                out += "- " + who + ": NOT every event was accounted for within the drain time-out\n";
            if (!f->settled)
                out += "- " + who + ": start-up traffic had not settled when the events began\n";
            // The counters line appears only when at least one of these counters is nonzero.
            if (f->unmatchedAcks || f->otherReplies || f->connectionsLost || f->hostStalls || f->reshownEntries
                || f->unreadableShows || f->leftoverTransferFiles)
                out += QString("- %1: %2 unmatched ACKs, %3 other replies, %4 connections lost, %5 host stalls, "
                               "%6 entries shown again, %7 unreadable transfer files, %8 transfer files left\n")
                           .arg(who).arg(f->unmatchedAcks).arg(f->otherReplies).arg(f->connectionsLost)
                           .arg(f->hostStalls).arg(f->reshownEntries).arg(f->unreadableShows)
                           .arg(f->leftoverTransferFiles);
            if (f->scenario == Scenario::Steady && !f->slowestSeconds.empty()) {
                QStringList worst;
                for (const EventLedger::SlowSecond& s : f->slowestSeconds)
                    worst << QString("%1 ms in second %2").arg(fixed(s.maxMs, 1)).arg(s.second);
                out += "- " + who + ": slowest acknowledgements (seconds counted from the server's start): "
                       + worst.join(", ") + "\n";
            }
            if (f->commandsAnswered)
                out += QString("- %1: modules answered %2 commands during the run\n").arg(who).arg(f->commandsAnswered);
            // At most the first five new error lines are quoted for each run.
            for (const QByteArray& line : f->newErrorLines.mid(0, 5))
                out += "- " + who + " error file: `" + QString::fromLatin1(line.trimmed()) + "`\n";
        }
    }
    out += "- drain time: storm, from the first event sent to the last one at the host (baseline: acknowledged); "
           "steady, from the last event sent to the last one done.\n";
    return out.toUtf8();
}
