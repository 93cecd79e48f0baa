/*
 * Builds the Markdown report from the scenario results: a header on the machine, its cores, its
 * load and the options; one table whose lines come from a fixed list of row descriptors; a targets
 * table; and notes. Each scenario gives the table one column for the program, one for each
 * baseline in the subject's order, then ratio columns against the minimal and bare servers (none
 * in Hang). cell decides whether a row applies to a server and scenario, and ratioCell divides the
 * program's figure by a baseline's. The target checks find a scenario with FindResult and fill a
 * TargetCheck that starts as "not run" and unmet. FormatReport puts it all together.
 */
#include "BenchReport.h"

#include "BenchSubject.h"
#include "MachineLoad.h"

#include <QDateTime>
#include <QFile>
#include <QSysInfo>
#include <functional>
#include <unistd.h>

namespace {

// mb divides kilobytes by 1024, so 2048 kB gives 2.0 MB.
QString count(qint64 n) { return QString::number(n); }
double mb(qint64 kb) { return double(kb) / 1024.0; }

// Hosted: for the servers that hand their records to a host.
enum class Shown { Everywhere, Hosted, SubjectOnly, OverloadedOnly, HangOnly };

// One line of the table. A row with text fills its cells from text, and otherwise from value
// formatted by decimals. Rows with a null value must keep ratio false, because ratioCell calls
// value on every ratio row.
struct Row {
    QString label; // %1: the senders' word
    std::function<double(const RunFigures&)> value;
    int decimals;        // -1: a count
    bool ratio;          // the network manager over the minimal servers
    Shown shown = Shown::Everywhere;
    // ratioCell shows "-" when the baseline's figure is below this. For drain time (0.01), a
    // baseline of 0.004 s gives "-" and no ratio.
    double smallestBase = 0; // a smaller baseline figure is too coarse for a ratio
    std::function<QString(const RunFigures&)> text = {}; // a cell that is not one number
};

QString summary(const LatencySummary& l)
{
    // Each figure gets one decimal, for example "1.2 / 3.4 / 10.0".
    return QString("%1 / %2 / %3").arg(Fixed(l.p50Ms, 1), Fixed(l.p99Ms, 1), Fixed(l.maxMs, 1));
}

// A hang row: figures of the events sent during the hang or after it.
Row hangRow(const QString& label, LatencySummary RunFigures::*latency, bool hostSide)
{
    // "-" when a host-side row meets a server without a host, or when no hang was recorded
    // (hangFromSeconds negative). Otherwise it shows the summary the member pointer selects. The
    // value is null and ratio is false, so ratioCell leaves the ratio cell empty.
    return {label, nullptr, 0, false, Shown::HangOnly, 0, [=](const RunFigures& f) {
                return (hostSide && !Hosted(f.server)) || f.hangFromSeconds < 0 ? QString("-") : summary(f.*latency);
            }};
}

const QList<Row>& rows()
{
    // Built once on first use and shared by every report; the list's order is the table's row
    // order.
    static const QList<Row> all = {
        {"start-up until reported to the host, s", [](const RunFigures& f) { return f.startupSeconds; }, 2, false,
         Shown::SubjectOnly},
        {"all %1 connected and answered, s", [](const RunFigures& f) { return f.connectSeconds; }, 2, false},
        {"events sent", [](const RunFigures& f) { return double(f.sent); }, -1, false},
        {"events acknowledged to %1", [](const RunFigures& f) { return double(f.acked); }, -1, false},
        {"events at the host", [](const RunFigures& f) { return double(f.atHost); }, -1, false, Shown::Hosted},
        {"lost after ACK", [](const RunFigures& f) { return double(f.lostAfterAck); }, -1, false, Shown::Hosted},
        {"duplicated", [](const RunFigures& f) { return double(f.duplicated); }, -1, false},
        {"never acknowledged", [](const RunFigures& f) { return double(f.neverAcked); }, -1, false},
        {"NAKs to %1", [](const RunFigures& f) { return double(f.naks); }, -1, false},
        {"drain time, s", [](const RunFigures& f) { return f.drainSeconds; }, 3, true, Shown::Everywhere, 0.01},
        {"last ACK after first event, s", [](const RunFigures& f) { return f.lastAckSeconds; }, 3, true},
        {"ACK latency p50, ms", [](const RunFigures& f) { return f.latency.p50Ms; }, 2, true},
        {"ACK latency p99, ms", [](const RunFigures& f) { return f.latency.p99Ms; }, 2, true},
        {"ACK latency max, ms", [](const RunFigures& f) { return f.latency.maxMs; }, 2, true},
        // /proc counts CPU time in ticks of 10 ms.
        {"host latency (sent to at the host), p50 / p99 / max, ms", nullptr, 0, false, Shown::Hosted, 0,
         [](const RunFigures& f) { return summary(f.hostLatency); }},
        {"server CPU, s", [](const RunFigures& f) { return f.serverCpuSeconds; }, 2, true, Shown::Everywhere, 0.05},
        {"server CPU per event, µs", [](const RunFigures& f) { return CpuPerEventUs(f); }, 1, true,
         Shown::Everywhere, 0.5},
        {"server CPU, share of one core", [](const RunFigures& f) { return Cores(f); }, 2, true, Shown::Everywhere,
         0.01},
        {"server peak RSS, MB", [](const RunFigures& f) { return mb(f.peakRssKb); }, 1, true},
        {"bench driver CPU, s", [](const RunFigures& f) { return f.driverCpuSeconds; }, 2, false},
        {"host entries (transfer files) during the run", [](const RunFigures& f) { return double(f.hostEntries); },
         -1, false, Shown::Hosted},
        {"host polls during the run", [](const RunFigures& f) { return double(f.hostPolls); }, -1, false,
         Shown::Hosted},
        {"new error-file lines", [](const RunFigures& f) { return double(f.newErrorLines.size()); }, -1, false,
         Shown::SubjectOnly},
        {"hang: from, s after the first event", [](const RunFigures& f) { return f.hangFromSeconds; }, 2, false,
         Shown::HangOnly},
        {"hang: length, s", [](const RunFigures& f) { return f.hangSeconds; }, 2, false, Shown::HangOnly},
        hangRow("ACK latency of events sent during the hang, p50 / p99 / max, ms", &RunFigures::ackDuringHang, false),
        hangRow("ACK latency of events sent after the hang, p50 / p99 / max, ms", &RunFigures::ackAfterHang, false),
        hangRow("host latency (sent to at the host) during the hang, p50 / p99 / max, ms",
                &RunFigures::hostDuringHang, true),
        hangRow("host latency (sent to at the host) after the hang, p50 / p99 / max, ms", &RunFigures::hostAfterHang,
                true),
        {"ACKs resumed after the load ended, s", [](const RunFigures& f) { return f.resumedSeconds; }, 3, false,
         Shown::OverloadedOnly},
        {"every earlier event ACKed after the load ended, s", [](const RunFigures& f) { return f.caughtUpSeconds; },
         3, false, Shown::OverloadedOnly},
    };
    return all;
}

// A row shows for a server when it is Everywhere, when it is Hosted and the server has a host, for
// any row in the program's column, and for every HangOnly row. SubjectOnly and OverloadedOnly rows
// thus give "-" in baseline columns. A failed run, or a scenario-only row in another scenario,
// also gives "-".
QString cell(const Row& row, const RunFigures& f)
{
    const bool overloadOnly = row.shown == Shown::OverloadedOnly;
    const bool hangOnly = row.shown == Shown::HangOnly;
    const bool shown = row.shown == Shown::Everywhere || (row.shown == Shown::Hosted && Hosted(f.server))
                       || f.server == Server::Subject || hangOnly;
    if (!f.failure.isEmpty() || !shown || (overloadOnly && f.scenario != Scenario::Overloaded)
        || (hangOnly && f.scenario != Scenario::Hang))
        return "-";
    // Text cells (latency summaries) bypass value and decimals altogether.
    if (row.text)
        return row.text(f);
    const double v = row.value(f);
    // In the overloaded rows a negative figure means the moment never came.
    if (overloadOnly && v < 0)
        return "never";
    // Counts are truncated to whole numbers; other figures get the row's decimals.
    return row.decimals < 0 ? count(qint64(v)) : Fixed(v, row.decimals);
}

// Gives an empty cell for rows without a ratio or when either run failed. It gives "-" when the
// baseline's figure is zero or below smallestBase. Otherwise it gives program over baseline with
// one decimal, for example 0.030 s over 0.010 s gives "3.0x".
QString ratioCell(const Row& row, const ScenarioResult& r, Server baseline)
{
    const RunFigures& b = r.Of(baseline);
    if (!row.ratio || !r.subject.failure.isEmpty() || !b.failure.isEmpty())
        return "";
    const double base = row.value(b);
    return base > 0 && base >= row.smallestBase ? Fixed(row.value(r.subject) / base, 1) + "x" : "-";
}

// Takes the text after the colon of the first "model name" line in /proc/cpuinfo. Without the file
// or such a line, it falls back to the CPU architecture's name.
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

// The cores the benchmark ran on and how busy other work kept them.
QString coresLine(const MachineLoad& load)
{
    const QString cores = load.Pinned() ? QString("pinned to cores %1 (%2 of %3 online)")
                                              .arg(load.CpuList()).arg(load.Cores()).arg(load.OnlineCores())
                                        : QString("not pinned (all %1 cores)").arg(load.Cores());
    // A negative share means unknown. The share is a fraction, shown as a whole percentage, so
    // 0.25 gives "25 % of those cores' time".
    const QString others = load.OthersShare() < 0
                               ? QString("unknown")
                               : Fixed(100 * load.OthersShare(), 0) + " % of " + (load.Pinned() ? "those" : "their")
                                     + " cores' time";
    return QString("- cores: %1; load average at the start %2, at the end %3; other work than the "
                   "benchmark's took %4\n")
        .arg(cores, load.LoadAtStart(), load.LoadAtEnd(), others);
}

// Other work on the cores the benchmark ran on: the figures say more about
// it than about the servers.
QString loadWarning(const MachineLoad& load)
{
    // Empty when the machine was not loaded, so the report gains no line.
    if (!load.Loaded())
        return {};
    // The first arg call fills the first three placeholders with strings; the core count, a
    // number, fills %4 in a second call.
    return QString("- TAKEN ON A LOADED MACHINE: other work took %1 % of the cores' time, load average %2 at the "
                   "start and %3 at the end on %4 cores; the figures and ratios are not a fair measure\n")
        .arg(load.OthersShare() < 0 ? QString("an unknown share") : Fixed(100 * load.OthersShare(), 0),
             load.LoadAtStart(), load.LoadAtEnd())
        .arg(load.OnlineCores());
}

// The targets measured against the minimal server need a result in which both the program and the
// minimal server ran.
bool ran(const ScenarioResult* r) { return r && r->subject.failure.isEmpty() && r->minimal.failure.isEmpty(); }

// The bare minimal server's figure beside a target's reference, when it ran.
QString bareFigure(const ScenarioResult& r, const QString& figure)
{
    // Empty when the bare server failed or was not run, so the reference stays without it.
    return r.bare.failure.isEmpty() ? QString("; bare minimal server %1").arg(figure) : QString();
}

// The servers of a scenario's columns: the program, then its baselines.
QList<const RunFigures*> columns(const BenchSubject& subject, const ScenarioResult& r)
{
    // The program comes first, then the baselines in the subject's order. FormatReport calls this
    // both for the header and for every row, which keeps cells under their headings.
    QList<const RunFigures*> figures{&r.subject};
    for (const Server s : subject.baselines)
        figures << &r.Of(s);
    return figures;
}

// The baselines the program's figures are divided by, each a column. In a
// hang the minimal server stops on its loop: no ratio means anything.
QList<Server> ratioBaselines(const BenchSubject& subject, Scenario scenario)
{
    QList<Server> servers;
    // In a hang the minimal server stops for the whole hang, so the scenario gets no ratio
    // columns.
    if (scenario == Scenario::Hang)
        return servers;
    // Only Minimal and Bare, and only when the subject lists them; Echo never serves as a ratio
    // baseline.
    for (const Server s : subject.baselines) {
        if (s == Server::Minimal || s == Server::Bare)
            servers << s;
    }
    return servers;
}

QString loadLine(const BenchSubject& subject, const BenchOptions& o)
{
    // The overloaded and hang parts appear only when those scenarios were asked for. The hang
    // begins half-way through what is left around it: 30 s of sending with a 10 s hang gives a
    // hang from 10 s on.
    QString line = QString("- load: %1 %2; storm %3 events each at once; steady %4 events/s each for %5 s; ")
                       .arg(o.senders).arg(subject.sendersWord).arg(o.stormEvents).arg(o.steadyRate)
                       .arg(o.steadySeconds);
    if (o.scenarios.contains(Scenario::Overloaded))
        line += "overloaded: the steady load with stress-ng on every core for its first half; ";
    if (o.scenarios.contains(Scenario::Hang))
        line += QString("hang: the steady load for %1 s with every sync hanging for %2 s from %3 s on; ")
                    .arg(o.SendingSeconds(Scenario::Hang)).arg(o.hangSeconds).arg(o.HangFromSeconds());
    return line + QString("host pause after an empty ring %1 ms; events begin once %2 has run %3 s\n")
                      .arg(o.idlePollMs).arg(subject.name).arg(o.warmUpSeconds);
}

// Notes for each column of one scenario. A run marked NotRunInScenario adds nothing. Any other
// failure gives one line and nothing more for that server.
QString notes(const BenchSubject& subject, const ScenarioResult& r)
{
    QString out;
    for (const RunFigures* f : columns(subject, r)) {
        const QString who = ScenarioName(r.scenario) + " " + ServerName(subject, f->server);
        if (f->failure == NotRunInScenario)
            continue;
        if (!f->failure.isEmpty()) {
            out += "- " + who + ": not run: " + f->failure + "\n";
            continue;
        }
        if (!f->completed)
            out += "- " + who + ": NOT every event was accounted for within the drain time-out\n";
        if (!f->settled)
            out += "- " + who + ": start-up traffic had not settled when the events began\n";
        // One line lists every anomaly count as soon as any of them is non-zero.
        if (f->unmatchedAcks || f->otherReplies || f->connectionsLost || f->hostStalls || f->reshownEntries
            || f->unreadableShows || f->leftoverTransferFiles)
            out += QString("- %1: %2 unmatched ACKs, %3 other replies, %4 connections lost, %5 host stalls, "
                           "%6 entries shown again, %7 unreadable transfer files, %8 transfer files left\n")
                       .arg(who).arg(f->unmatchedAcks).arg(f->otherReplies).arg(f->connectionsLost)
                       .arg(f->hostStalls).arg(f->reshownEntries).arg(f->unreadableShows)
                       .arg(f->leftoverTransferFiles);
        // Storm runs are left out here; the other scenarios list their slowest seconds.
        if (f->scenario != Scenario::Storm && !f->slowestSeconds.empty()) {
            QStringList worst;
            for (const EventLedger::SlowSecond& s : f->slowestSeconds)
                worst << QString("%1 ms in second %2").arg(Fixed(s.maxMs, 1)).arg(s.second);
            out += "- " + who + ": slowest acknowledgements (seconds counted from the server's start): "
                   + worst.join(", ") + "\n";
        }
        if (f->commandsAnswered)
            out += QString("- %1: %2 answered %3 commands during the run\n")
                       .arg(who, subject.sendersWord).arg(f->commandsAnswered);
        // At most the first five new error-file lines are quoted.
        for (const QByteArray& line : f->newErrorLines.mid(0, 5))
            out += "- " + who + " error file: `" + QString::fromLatin1(line.trimmed()) + "`\n";
    }
    return out;
}

} // namespace

// Zero when nothing was acknowledged. For example, 0.5 s of CPU over 10000 ACKs gives 50 µs, and
// 0.5 s of CPU over 2 s measured gives 0.25 of a core.
double CpuPerEventUs(const RunFigures& f) { return f.acked > 0 ? f.serverCpuSeconds * 1e6 / double(f.acked) : 0; }
double Cores(const RunFigures& f) { return f.measuredSeconds > 0 ? f.serverCpuSeconds / f.measuredSeconds : 0; }
QString Fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// Returns the first result of that scenario, or nullptr. The pointer points into the list and is
// valid only while the list is unchanged.
const ScenarioResult* FindResult(const QList<ScenarioResult>& results, Scenario s)
{
    for (const ScenarioResult& r : results) {
        if (r.scenario == s)
            return &r;
    }
    return nullptr;
}

// Only the program needs to have run. Without its result, the check stays "not run" and unmet.
TargetCheck AccountedTarget(const QList<ScenarioResult>& results, Scenario s)
{
    const ScenarioResult* r = FindResult(results, s);
    TargetCheck t{"zero events lost or duplicated at the host (" + ScenarioName(s) + ")", "not run", false};
    if (!r || !r->subject.failure.isEmpty())
        return t;
    const RunFigures& f = r->subject;
    t.measured = QString("%1 sent, %2 acknowledged, %3 at the host, %4 lost after ACK, %5 duplicated, %6 garbled")
                     .arg(f.sent).arg(f.acked).arg(f.atHost).arg(f.lostAfterAck).arg(f.duplicated).arg(f.garbled);
    // Met only when every planned event was sent, and each one was acknowledged and reached the
    // host, with none lost, duplicated or garbled.
    t.met = f.sent == f.planned && f.acked == f.sent && f.atHost == f.sent && f.lostAfterAck == 0
            && f.duplicated == 0 && f.garbled == 0;
    return t;
}

// The limit scales the minimal server's p99. A factor of 2 and 1.5 ms give a 3 ms limit, and the
// program must also have accounted for every event.
TargetCheck LatencyTarget(const QList<ScenarioResult>& results, Scenario s, double factor)
{
    const ScenarioResult* r = FindResult(results, s);
    TargetCheck t{QString("%1 ACK latency p99 at most %2x the minimal server's").arg(ScenarioName(s)).arg(factor),
                  "not run", false};
    if (!ran(r))
        return t;
    const double limit = factor * r->minimal.latency.p99Ms;
    t.measured = QString("%1 ms against %2 ms (limit %3 ms%4)")
                     .arg(Fixed(r->subject.latency.p99Ms, 2), Fixed(r->minimal.latency.p99Ms, 2), Fixed(limit, 2),
                          bareFigure(*r, Fixed(r->bare.latency.p99Ms, 2) + " ms"));
    t.met = r->subject.completed && r->subject.latency.p99Ms <= limit;
    return t;
}

// Like LatencyTarget, but on the storm's drain time. A factor of 3 and a 0.2 s minimal drain give
// a 0.6 s limit.
TargetCheck DrainTarget(const QList<ScenarioResult>& results, double factor)
{
    const ScenarioResult* storm = FindResult(results, Scenario::Storm);
    TargetCheck t{QString("storm drained within %1x the minimal server's time").arg(factor), "not run", false};
    if (!ran(storm))
        return t;
    const double limit = factor * storm->minimal.drainSeconds;
    t.measured = QString("%1 s against %2 s (limit %3 s%4)")
                     .arg(Fixed(storm->subject.drainSeconds, 3), Fixed(storm->minimal.drainSeconds, 3),
                          Fixed(limit, 3), bareFigure(*storm, Fixed(storm->bare.drainSeconds, 3) + " s"));
    t.met = storm->subject.completed && storm->subject.drainSeconds <= limit;
    return t;
}

// Takes the highest peak over the scenarios the program ran in. The start of -1 marks none ran,
// which leaves "not run". The peak must be strictly below the limit.
TargetCheck PeakRssTarget(const BenchSubject& subject, const QList<ScenarioResult>& results, double limitMb)
{
    TargetCheck t{QString("%1 peak resident memory under %2 MB (every scenario)").arg(subject.name).arg(limitMb),
                  "not run", false};
    double peak = -1;
    for (const ScenarioResult& r : results) {
        if (r.subject.failure.isEmpty())
            peak = std::max(peak, mb(r.subject.peakRssKb));
    }
    if (peak >= 0) {
        t.measured = Fixed(peak, 1) + " MB";
        t.met = peak < limitMb;
    }
    return t;
}

// Writes the header lines first, then the table header and rows, then the targets, then the notes.
QByteArray FormatReport(const BenchSubject& subject, const BenchOptions& options, const MachineLoad& load,
                        const QList<ScenarioResult>& results, const QList<TargetCheck>& targets)
{
    QString out;
    out += QString("# %1 (%2)\n\n").arg(subject.name, subject.tool);
    out += QString("- date: %1\n").arg(QDateTime::currentDateTime().toString(Qt::ISODate));
    // Counts the processors online through sysconf, whatever cores the benchmark was pinned to.
    out += QString("- machine: %1 cores online (%2), %3\n")
               .arg(sysconf(_SC_NPROCESSORS_ONLN))
               .arg(cpuModel(), QSysInfo::prettyProductName());
    out += coresLine(load);
    out += loadWarning(load);
    out += loadLine(subject, options);
    // Anything other than ZEK1_EVENT_LOOP set to "glib" is reported as epoll.
    out += QString("- event loop: %1\n\n").arg(qgetenv("ZEK1_EVENT_LOOP") == "glib" ? "Qt's glib loop" : "epoll");

    out += "| figure |";
    QString rule = "|---|";
    bool overloaded = false;
    bool hang = false;
    // The header walks the results in their order and records whether an overloaded or a hang
    // scenario is present; those flags decide which scenario-only rows appear.
    for (const ScenarioResult& r : results) {
        const QString name = ScenarioName(r.scenario);
        for (const RunFigures* f : columns(subject, r)) {
            out += QString(" %1 %2 |").arg(name, ServerName(subject, f->server));
            rule += "---:|";
        }
        for (const Server base : ratioBaselines(subject, r.scenario)) {
            out += QString(" %1 / %2 |").arg(subject.name, ServerName(subject, base));
            rule += "---:|";
        }
        overloaded = overloaded || r.scenario == Scenario::Overloaded;
        hang = hang || r.scenario == Scenario::Hang;
    }
    out += "\n" + rule + "\n";
    for (const Row& row : rows()) {
        // Rows for a scenario that did not run are dropped entirely rather than shown as "-".
        if ((row.shown == Shown::OverloadedOnly && !overloaded) || (row.shown == Shown::HangOnly && !hang))
            continue;
        // Labels carry %1 for the senders' word, for example "events acknowledged to modules".
        out += "| " + QString(row.label).replace("%1", subject.sendersWord) + " |";
        // Cells follow the header's order: the server columns, then the ratio columns, for each
        // scenario.
        for (const ScenarioResult& r : results) {
            for (const RunFigures* f : columns(subject, r))
                out += " " + cell(row, *f) + " |";
            for (const Server base : ratioBaselines(subject, r.scenario))
                out += " " + ratioCell(row, r, base) + " |";
        }
        out += "\n";
    }

    out += "\n## Targets\n\n| target | measured | result |\n|---|---|---|\n";
    for (const TargetCheck& t : targets)
        out += "| " + t.target + " | " + t.measured + " | " + (t.met ? "met" : "MISSED") + " |\n";

    out += "\n## Notes\n\n";
    for (const ScenarioResult& r : results)
        out += notes(subject, r);
    out += "- drain time: storm, from the first event sent to the last one at the host (bare and echo servers, which "
           "have no host: acknowledged); "
           "steady, overloaded and hang, from the last event sent to the last one done.\n";
    out += QString("- CPU per event: the server's CPU time (user and system) while the events ran, over the events "
                   "acknowledged; share of one core: that time over the wall time from the first event sent to the "
                   "last one done. Both count everything the server did meanwhile (for %1: answering the host's "
                   "polls, its timers).\n")
               .arg(subject.name);
    // The hang note is added only when a hang scenario was run.
    if (hang)
        out += "- hang: every fdatasync and fsync of the server waits while the hang lasts and returns when it ends "
               "(the slow-disk preload, tools/slowdisk); the latencies are of the events sent while it lasted and "
               "after it, to the acknowledgement and to the host's first sight of the record. The minimal server "
               "syncs on its event loop, so it stops for the whole hang (neither ACKs nor host hand-overs): its "
               "figures show that, and no ratio is drawn against it.\n";
    for (const QString& note : subject.notes)
        out += "- " + note + "\n";
    // Encoded as UTF-8, since labels contain µ.
    return out.toUtf8();
}
