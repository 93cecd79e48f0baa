// brennor_storm: Brennor under a fire storm, under steady load and
// overloaded. For each scenario it runs the same modules against the two
// baselines (a minimal per-event server and a frame-echo server) and
// against Brennor with a host polling it, checks that every event reached
// the host exactly once, prints one table and writes it to the results file. Exit status: 0 when every target is met,
// 1 when one is missed, 2 for a bad command line or a results file that
// cannot be written.
#include "BenchOptions.h"
#include "BenchReport.h"
#include "EchoServer.h"
#include "MinimalServer.h"
#include "platform/eventloop/EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

template <typename Server>
int serve(quint16 port)
{
    Server server;
    if (!server.Listen(port)) {
        std::fprintf(stderr, "baseline server: cannot listen on %u\n", port);
        return 1;
    }
    std::printf("LISTENING %u\n", port);
    std::fflush(stdout);
    return QCoreApplication::exec();
}

bool writeResults(const QString& path, const QByteArray& report)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(report) != report.size()) {
        std::fprintf(stderr, "brennor_storm: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // The baselines run on the loop Brennor runs on.
    if (EpollEventDispatcher::Chosen())
        QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    const std::optional<BenchOptions> options = ParseBenchOptions(app.arguments());
    if (!options)
        return 2;
    if (options->serverMode == ServerMode::Echo)
        return serve<EchoServer>(options->serverPort);
    if (options->serverMode == ServerMode::Minimal)
        return serve<MinimalServer>(options->serverPort);

    QList<ScenarioResult> results;
    for (const Scenario s : options->scenarios) {
        ScenarioResult r{s};
        // Overloaded is measured against its own limits, Brennor alone.
        if (s != Scenario::Overloaded) {
            r.echo = RunScenario(*options, s, Server::Echo);
            r.minimal = RunScenario(*options, s, Server::Minimal);
        } else {
            r.echo.failure = r.minimal.failure = "not run in this scenario";
        }
        r.brennor = RunScenario(*options, s, Server::Brennor);
        results.append(r);
    }
    const QList<TargetCheck> targets = CheckTargets(results);
    const QByteArray report = FormatReport(*options, results, targets);
    std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    std::fflush(stdout);
    if (!writeResults(options->results, report))
        return 2;
    std::fprintf(stderr, "written to %s\n", qPrintable(options->results));
    const bool allMet = std::all_of(targets.begin(), targets.end(), [](const TargetCheck& t) { return t.met; });
    return allMet ? 0 : 1;
}
