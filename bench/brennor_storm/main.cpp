// brennor_storm: Brennor under a fire storm and under steady load. For
// each scenario it runs the same modules against a minimal frame-echo
// server (the baseline) and against Brennor with a host polling it, checks
// that every event reached the host exactly once, prints one table and
// writes it to the results file. Exit status: 0 when every target is met,
// 1 when one is missed, 2 for a bad command line or a results file that
// cannot be written.
#include "BaselineServer.h"
#include "BenchOptions.h"
#include "BenchReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

int serveBaseline(quint16 port)
{
    BaselineServer server;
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
    QCoreApplication app(argc, argv);
    const std::optional<BenchOptions> options = ParseBenchOptions(app.arguments());
    if (!options)
        return 2;
    if (options->baselinePort)
        return serveBaseline(*options->baselinePort);

    QList<ScenarioResult> results;
    for (const Scenario s : options->scenarios) {
        ScenarioResult r{s, {}, RunScenario(*options, s, Server::Baseline)};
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
