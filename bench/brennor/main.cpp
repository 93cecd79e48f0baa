// brennor_storm: Brennor under a fire storm, under steady load, overloaded
// and with every sync hanging, from KVN modules, against a minimal
// per-event server (with and without the host hand-over) and a frame-echo
// server (bench/common runs the scenarios and writes the table).
#include "BenchEvents.h"
#include "EchoServer.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "MinimalServer.h"
#include "ModuleFleet.h"
#include "bench/common/BenchSubject.h"
#include "bench/common/RecordSink.h"
#include "common/Settings.h"
#include "platform/runtime/Paths.h"

#include <QMap>

namespace {

// Brennor's own limits, and its limits relative to the minimal server.
constexpr double SteadyP99Factor = 3;
// Passed to DrainTarget as the multiple of the minimal server's storm drain time that Brennor may
// take.
constexpr double StormDrainFactor = 2.5;
constexpr double CpuPerEventLimitUs = 70;
constexpr double SteadyCoresLimit = 0.5;
constexpr double PeakRssLimitMb = 80;
constexpr double ResumeLimitSeconds = 1;
// The longest node time-out code (3600 s): no node goes offline mid-run.
constexpr char LongestTimeoutCode[] = "8";

// Node files as Brennor itself leaves them after a run in which every
// module reported from this machine: whole sections, so that its start-up
// and its save passes rewrite only what really changes.
void writeNodeFiles(int modules)
{
    // Files are keyed by name, so nodes that GetKVNNodeFilename maps to the same file each add
    // their own section to it.
    QMap<QByteArray, QByteArray> files;
    for (int node = 1; node <= modules; ++node) {
        const QByteArray n = QByteArray::number(node);
        files[KVN().GetKVNNodeFilename(node)] += "[" + n + "]\r\n"
                                                 "Use=-1\r\n"
                                                 "Site=Bench\r\n"
                                                 "NodeName=Bench " + n + "\r\n"
                                                 "NodeNumber=0\r\n"
                                                 "Type=" + bench::PanelType.toByteArray() + "\r\n"
                                                 "S=\r\n"
                                                 "I=0\r\n"
                                                 "RP=0\r\n"
                                                 "LastKnownIP=127.0.0.1\r\n"
                                                 "EnableEchoBack=0\r\n"
                                                 "LastRestart=\r\n";
    }
    // Each file is written atomically at its resolved path, in the QMap's key order.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        rt::WriteFileAtomically(rt::ResolvePath(it.key()), it.value());
}

// Listens on basePort and the next port; nodes 1 .. modules in use, so
// that every event is taken as its node's own.
void layOut(quint16 basePort, int modules)
{
    // These settings go into Brennor's KVN settings file before it starts, so every run reads the
    // same base port, time-out and debug setting.
    WriteToIniFile("SetUp", "BasePort", QByteArray::number(basePort), KVNSettingsFile);
    WriteToIniFile("SetUp", "Timeout", LongestTimeoutCode, KVNSettingsFile);
    WriteToIniFile("SetUp", "Debug", "0", KVNSettingsFile);
    // At least 255 nodes, more when the fleet is larger: e.g. 300 modules give 300, and 100 give
    // 255.
    WriteToIniFile("Main", "MaxNodes", QByteArray::number(std::max(modules, 255)), KVNSettingsFile);
    // Every module of the fleet connects from the one loopback address.
    WriteToIniFile("Connections", "MaxPerAddress", QByteArray::number(std::max(modules, 16)), KVNSettingsFile);
    // Node files come after the settings, and nodes 1 to modules each get a section.
    writeNodeFiles(modules);
}

// Shows the bare server's figure beside the minimal one's. The verdict depends only on Brennor
// completing and its own figure being within the absolute limit.
TargetCheck cpuPerEvent(const QList<ScenarioResult>& results)
{
    const ScenarioResult* storm = FindResult(results, Scenario::Storm);
    TargetCheck t{"storm: Brennor's CPU per event at most 70 µs", "not run", false};
    if (storm && storm->subject.failure.isEmpty()) {
        t.measured = QString("%1 µs (minimal server %2 µs, bare minimal server %3 µs)")
                         .arg(Fixed(CpuPerEventUs(storm->subject), 1), Fixed(CpuPerEventUs(storm->minimal), 1),
                              Fixed(CpuPerEventUs(storm->bare), 1));
        t.met = storm->subject.completed && CpuPerEventUs(storm->subject) <= CpuPerEventLimitUs;
    }
    return t;
}

// Met only when Brennor completed and stayed strictly below half a core.
TargetCheck steadyShare(const QList<ScenarioResult>& results)
{
    const ScenarioResult* steady = FindResult(results, Scenario::Steady);
    TargetCheck t{"steady: Brennor below half a core", "not run", false};
    if (steady && steady->subject.failure.isEmpty()) {
        t.measured = Fixed(Cores(steady->subject), 2) + " of a core";
        t.met = steady->subject.completed && Cores(steady->subject) < SteadyCoresLimit;
    }
    return t;
}

// Stays "not run" when the Overloaded run is absent or failed. When the background load never
// started, it records the reason and stays unmet.
TargetCheck resume(const QList<ScenarioResult>& results)
{
    const ScenarioResult* overloaded = FindResult(results, Scenario::Overloaded);
    TargetCheck t{"overloaded: ACKs resume within 1 s of the load ending", "not run", false};
    if (!overloaded || !overloaded->subject.failure.isEmpty())
        return t;
    const RunFigures& f = overloaded->subject;
    if (!f.loadFailure.isEmpty()) {
        t.measured = "no load: " + f.loadFailure;
        return t;
    }
    t.measured = QString("first ACK %1 s after, every earlier event ACKed %2 s after")
                     .arg(f.resumedSeconds < 0 ? "never" : Fixed(f.resumedSeconds, 3),
                          f.caughtUpSeconds < 0 ? "never" : Fixed(f.caughtUpSeconds, 3));
    // A negative resumedSeconds, meaning no ACK after the load ended, fails the check even when
    // the run completed.
    t.met = f.completed && f.resumedSeconds >= 0 && f.resumedSeconds <= ResumeLimitSeconds;
    return t;
}

// Builds everything the shared benchmark runner needs to know about Brennor: program path, error
// and transfer file names, scenarios, baselines, and factories for the module fleet, the baseline
// servers and the target checks.
BenchSubject brennor()
{
    BenchSubject s;
    s.tool = "brennor_storm";
    s.name = "Brennor";
    s.description = "Brennor under a fire storm, under steady load, overloaded and with every sync hanging, beside a "
                    "minimal per-event server (with and without the host hand-over) and a frame-echo server.";
    s.sendersWord = "modules";
    s.defaultSenders = 255;
    // Upper bound on the number of modules in a run.
    s.maxSenders = 2047;
    s.programPath = "KVN_NWM/Brennor";
    s.resultsName = "brennor.md";
    s.scenarios = {Scenario::Storm, Scenario::Steady, Scenario::Overloaded, Scenario::Hang};
    s.baselines = {Server::Minimal, Server::Bare, Server::Echo};
    s.typeCode = "702";
    s.layOut = layOut;
    s.errorFile = "System/KVNNWM.Err";
    s.transferPattern = "*.KVN";
    s.startedLine = "KVN NWM started";
    s.makeClassifier = [] { return RecordClassifier(bench::Classify); };
    // Every sender is a ModuleFleet module, sharing the runner's clock for timing.
    s.makeFleet = [](int senders, const QElapsedTimer& clock) -> std::unique_ptr<SenderFleet> {
        return std::make_unique<ModuleFleet>(senders, clock);
    };
    // Echo gets an EchoServer. Every other baseline gets a MinimalServer, whose record sink
    // MakeRecordSink chooses from which.
    s.makeBaseline = [](Server which) -> std::unique_ptr<FrameServer> {
        if (which == Server::Echo)
            return std::make_unique<EchoServer>();
        return std::make_unique<MinimalServer>(MakeRecordSink(which, "KVN"));
    };
    // Captures s by value as it stands here, before notes is set. The order is the four accounting
    // checks, then drain, CPU, steady p99, core share, peak RSS and resume.
    s.checkTargets = [s](const QList<ScenarioResult>& results) {
        QList<TargetCheck> checks;
        for (const Scenario scenario : {Scenario::Storm, Scenario::Steady, Scenario::Overloaded, Scenario::Hang})
            checks << AccountedTarget(results, scenario);
        checks << DrainTarget(results, StormDrainFactor) << cpuPerEvent(results)
               << LatencyTarget(results, Scenario::Steady, SteadyP99Factor) << steadyShare(results)
               << PeakRssTarget(s, results, PeakRssLimitMb) << resume(results);
        return checks;
    };
    s.notes = {"minimal: the least a server must do per event (unscramble, append Brennor's host record to the "
               "current transfer file with one write, then, once one fdatasync per loop turn has made the turn's "
               "records safe, reply ACK with node and identifier) and the least "
               "hand-over the host files allow (a host poll takes the current file when it holds records, the next "
               "record starts a new file, the host's acknowledgement deletes the one taken), on the same event loop, "
               "polled by the same host; the ratios and targets are against it. bare: the same server appending to "
               "one file that no host takes (the baseline of earlier runs). echo: a fixed ACK per frame."};
    return s;
}

} // namespace

// The runner parses the command line, runs the scenarios and returns the exit code.
int main(int argc, char* argv[]) { return RunBenchmark(brennor(), argc, argv); }
