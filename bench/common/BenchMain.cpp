/*
 * Runs one subject's benchmark. An internal serve option turns the process into a baseline server
 * that listens and runs the event loop. Otherwise each chosen scenario runs the baselines it calls
 * for, then the subject, while MachineLoad spans the whole loop. After that the subject's targets
 * are checked and the report is printed and written. The exit status is 0 when every target is
 * met, 1 when one is missed, and 2 for bad arguments or an unwritable results file.
 */
#include "BenchSubject.h"
#include "FrameServer.h"
#include "MachineLoad.h"
#include "platform/eventloop/EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

int serve(const BenchSubject& subject, Server which, quint16 port)
{
    const std::unique_ptr<FrameServer> server = subject.makeBaseline(which);
    if (!server || !server->Listen(port)) {
        std::fprintf(stderr, "baseline server: cannot listen on %u\n", port);
        return 1;
    }
    // The port is printed and flushed only after Listen has succeeded.
    std::printf("LISTENING %u\n", port);
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Overloaded is measured against its own limits, the program alone; in a
// hang only the minimal server shows what a server that syncs on its loop
// does.
bool runsBaseline(Scenario s, Server baseline)
{
    switch (s) {
    case Scenario::Overloaded: return false;
    case Scenario::Hang: return baseline == Server::Minimal;
    default: return true;
    }
}

bool writeResults(const BenchSubject& subject, const QString& path, const QByteArray& report)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(report) != report.size()) {
        std::fprintf(stderr, "%s: cannot write %s\n", qPrintable(subject.tool), qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int RunBenchmark(const BenchSubject& subject, int argc, char* argv[])
{
    // The baselines run on the loop the network managers run on.
    if (EpollEventDispatcher::Chosen())
        QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    // The application is constructed after the dispatcher is set, so its main thread runs on the
    // epoll loop.
    QCoreApplication app(argc, argv);
    const std::optional<BenchOptions> options = ParseBenchOptions(subject, app.arguments());
    if (!options)
        return 2;
    if (options->serve)
        return serve(subject, *options->serve, options->servePort);

    MachineLoad load;
    QList<ScenarioResult> results;
    for (const Scenario s : options->scenarios) {
        ScenarioResult r;
        r.scenario = s;
        // Every baseline starts out marked not run; only those the subject lists, and the scenario
        // runs, get real figures.
        r.minimal.failure = r.bare.failure = r.echo.failure = NotRunInScenario;
        for (const Server baseline : subject.baselines) {
            RunFigures& f = r.Of(baseline);
            f.scenario = s;
            f.server = baseline;
            // A skipped baseline keeps its scenario, its server and the not-run mark, so the
            // report shows it as not run.
            if (runsBaseline(s, baseline))
                f = RunScenario(subject, *options, s, baseline);
        }
        // The subject runs after that scenario's baselines.
        r.subject = RunScenario(subject, *options, s, Server::Subject);
        results.append(r);
    }
    load.End();
    const QList<TargetCheck> targets = subject.checkTargets(results);
    const QByteArray report = FormatReport(subject, *options, load, results, targets);
    std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    std::fflush(stdout);
    if (!writeResults(subject, options->results, report))
        return 2;
    std::fprintf(stderr, "written to %s\n", qPrintable(options->results));
    const bool allMet = std::all_of(targets.begin(), targets.end(), [](const TargetCheck& t) { return t.met; });
    return allMet ? 0 : 1;
}
