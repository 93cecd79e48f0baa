/*
 * Parses the benchmark's command line into BenchOptions: picks the scenarios, reads each number
 * within its range, fills default paths from the build and source folders, and selects an internal
 * server mode. Any failure prints its reason and the help text to stderr and yields no options,
 * while --help prints the help and ends the process.
 */
#include "BenchOptions.h"

#include "BenchEvents.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cmath>
#include <cstdio>

namespace {

// Always returns false, so callers can return its result directly.
bool fail(QCommandLineParser& parser, const QString& reason)
{
    std::fprintf(stderr, "brennor_storm: %s\n\n%s", qPrintable(reason), qPrintable(parser.helpText()));
    return false;
}

// An option that is not given keeps its default; a given value is read as a double and checked
// against low and high, and for an integral T it must be whole, so "--modules 2.5" fails while
// "--steady-rate 2.5" passes for a double field.
template <typename T>
bool readNumber(QCommandLineParser& parser, const QString& name, T& value, double low, double high)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const double v = parser.value(name).toDouble(&ok);
    if (!ok || v < low || v > high || (std::is_integral_v<T> && v != std::floor(v)))
        return fail(parser, QString("--%1 takes a number from %2 to %3").arg(name).arg(low).arg(high));
    // For an integral T the value is already whole here, so the conversion drops nothing.
    value = T(v);
    return true;
}

} // namespace

int BenchOptions::EventsPerModule(Scenario s) const
{
    // Steady runs round up: 60 s at 10 a second gives 600 events, and 0.15 s at 10 a second gives
    // 2.
    return s == Scenario::Storm ? stormEvents : int(std::ceil(steadySeconds * steadyRate));
}

QString ScenarioName(Scenario s)
{
    switch (s) {
    case Scenario::Storm: return "storm";
    case Scenario::Steady: return "steady";
    case Scenario::Overloaded: return "overloaded";
    }
    // Reached only for a value outside the three named scenarios; it gives an empty name.
    return {};
}

std::optional<BenchOptions> ParseBenchOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Brennor under a fire storm, under steady load and overloaded, beside a minimal per-event server and a "
        "frame-echo server.");
    parser.addHelpOption();
    parser.addOptions({
        {"scenario", "storm, steady, overloaded or all (default all).", "name"},
        {"modules", "Modules, one connection and node each (default 255).", "n"},
        {"storm-events", "Events each module sends at once in the storm (default 100).", "n"},
        {"steady-rate", "Events a second per module in the steady run (default 10).", "n"},
        {"steady-seconds", "Length of the steady run (default 60).", "s"},
        {"brennor", "The Brennor program (default: the one of this build).", "path"},
        {"results", "Where the table is written (default bench/results/brennor.md).", "file"},
        {"idle-poll-ms", "Host's pause after an empty-ring answer (default 20; 0: poll again at once).", "ms"},
        {"warm-up-seconds", "Begin the events only once Brennor has run this long (default 0).", "s"},
        {"drain-timeout", "Seconds to wait for the last event of a scenario (default 300).", "s"},
        {"echo-server", "Internal: run the echo server on this port and the next.", "port"},
        {"minimal-server", "Internal: run the minimal per-event server on this port and the next.", "port"},
    });
    if (!parser.parse(arguments)) {
        fail(parser, parser.errorText());
        return std::nullopt;
    }
    if (parser.isSet("help")) {
        std::printf("%s", qPrintable(parser.helpText()));
        // Ends the process at once with status 0.
        std::exit(0);
    }
    BenchOptions o;
    // Two folders above the benchmark's executable, where the default Brennor path starts.
    const QString buildDir = QCoreApplication::applicationDirPath() + "/../..";
    o.brennor = parser.isSet("brennor") ? parser.value("brennor") : buildDir + "/KVN_NWM/Brennor";
    o.results = parser.isSet("results") ? parser.value("results")
                                        : QString(ZEK1_SOURCE_DIR) + "/bench/results/brennor.md";
    // With no option, or with "all", o.scenarios keeps its default.
    if (parser.isSet("scenario")) {
        const QString s = parser.value("scenario");
        if (s == "storm")
            o.scenarios = {Scenario::Storm};
        else if (s == "steady")
            o.scenarios = {Scenario::Steady};
        else if (s == "overloaded")
            o.scenarios = {Scenario::Overloaded};
        else if (s != "all") {
            fail(parser, "--scenario is storm, steady, overloaded or all");
            return std::nullopt;
        }
    }
    int echoPort = 0;
    int minimalPort = 0;
    // The chain stops at the first bad number, so only one reason is printed.
    const bool read = readNumber(parser, "modules", o.modules, 1, 2047)
                      && readNumber(parser, "storm-events", o.stormEvents, 1, bench::MaxEventsPerModule)
                      && readNumber(parser, "steady-rate", o.steadyRate, 1, 1000)
                      && readNumber(parser, "steady-seconds", o.steadySeconds, 0.1, 3600)
                      && readNumber(parser, "idle-poll-ms", o.idlePollMs, 0, 10000)
                      && readNumber(parser, "drain-timeout", o.drainTimeoutSeconds, 1, 86400)
                      && readNumber(parser, "warm-up-seconds", o.warmUpSeconds, 0, 3600)
                      && readNumber(parser, "echo-server", echoPort, 1, 65534)
                      && readNumber(parser, "minimal-server", minimalPort, 1, 65534);
    if (!read)
        return std::nullopt;
    // Checked after both steady values are read, since the count is their product rounded up.
    if (o.EventsPerModule(Scenario::Steady) > bench::MaxEventsPerModule) {
        fail(parser, QString("the steady run may send at most %1 events per module").arg(bench::MaxEventsPerModule));
        return std::nullopt;
    }
    // If both internal options are given, the echo server wins.
    if (parser.isSet("echo-server")) {
        o.serverMode = ServerMode::Echo;
        o.serverPort = quint16(echoPort);
    } else if (parser.isSet("minimal-server")) {
        o.serverMode = ServerMode::Minimal;
        // The server takes this port and the next, hence the limit of 65534.
        o.serverPort = quint16(minimalPort);
    }
    return o;
}
