/*
 * Reads a benchmark's command line for one subject into BenchOptions. Option names and help text
 * come from the subject, so the sender and program options use its own words. Each number is
 * checked against a range and, for whole-number fields, rejected if it has a fraction. The first
 * bad value prints the reason with the usage and yields no options. The events per sender are
 * derived from the storm count, steady rate and run length, and the hang scenario stretches its
 * run around the hang.
 */
#include "BenchOptions.h"

#include "BenchSubject.h"
#include "SenderFleet.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Always returns false, so callers can return its result. The reason goes to stderr, followed by
// the full help text.
bool fail(const BenchSubject& subject, QCommandLineParser& parser, const QString& reason)
{
    std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(subject.tool), qPrintable(reason), qPrintable(parser.helpText()));
    return false;
}

template <typename T>
bool readNumber(const BenchSubject& subject, QCommandLineParser& parser, const QString& name, T& value, double low,
                double high)
{
    // An absent option leaves the default already held in value.
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const double v = parser.value(name).toDouble(&ok);
    // The value is read as a double so one range check serves every type, and an integral field
    // rejects fractions: --storm-events 2.5 fails, while 3 passes.
    if (!ok || v < low || v > high || (std::is_integral_v<T> && v != std::floor(v)))
        return fail(subject, parser, QString("--%1 takes a number from %2 to %3").arg(name).arg(low).arg(high));
    value = T(v);
    return true;
}

QStringList scenarioNames(const BenchSubject& subject)
{
    QStringList names;
    for (const Scenario s : subject.scenarios)
        names << ScenarioName(s);
    return names;
}

} // namespace

int BenchOptions::EventsPerSender(Scenario s) const
{
    // Storm sends a fixed count. Other scenarios send rate times seconds, rounded up: 10 a second
    // for 60 s gives 600, and for 0.15 s gives 2.
    return s == Scenario::Storm ? stormEvents : int(std::ceil(SendingSeconds(s) * steadyRate));
}

double BenchOptions::SendingSeconds(Scenario s) const
{
    // The hang run lasts at least the hang plus a margin on each side, so a hang longer than the
    // steady run lengthens the run.
    return s == Scenario::Hang ? std::max(steadySeconds, hangSeconds + 2 * HangMarginSeconds) : steadySeconds;
}

QString ScenarioName(Scenario s)
{
    switch (s) {
    case Scenario::Storm: return "storm";
    case Scenario::Steady: return "steady";
    case Scenario::Overloaded: return "overloaded";
    case Scenario::Hang: return "hang";
    }
    // Reached only for a value outside the enumerators, which gets an empty name.
    return {};
}

std::optional<BenchOptions> ParseBenchOptions(const BenchSubject& subject, const QStringList& arguments)
{
    const QString senders = subject.sendersWord;
    const QStringList names = scenarioNames(subject);
    QCommandLineParser parser;
    parser.setApplicationDescription(subject.description);
    parser.addHelpOption();
    parser.addOptions({
        {"scenario", QString("%1 or all (default all).").arg(names.join(", ")), "name"},
        {senders, QString("%1, one connection each (default %2).").arg(senders).arg(subject.defaultSenders), "n"},
        {"storm-events", QString("Events each of the %1 sends at once in the storm (default 100).").arg(senders), "n"},
        {"steady-rate", QString("Events a second per one of the %1 in the steady run (default 10).").arg(senders), "n"},
        {"steady-seconds", "Length of the steady run (default 60).", "s"},
        {subject.name.toLower(), QString("The %1 program (default: the one of this build).").arg(subject.name), "path"},
        {"results", QString("Where the table is written (default bench/results/%1).").arg(subject.resultsName),
         "file"},
        {"idle-poll-ms", "Host's pause after an empty-ring answer (default 20; 0: poll again at once).", "ms"},
        {"warm-up-seconds",
         QString("Begin the events only once %1 has run this long (default 0).").arg(subject.name), "s"},
        {"drain-timeout", "Seconds to wait for the last event of a scenario (default 300).", "s"},
        {"hang-seconds",
         QString("How long every sync hangs in the middle of the hang scenario's steady run, which lasts at least "
                 "%1 s longer (default 10).").arg(2 * HangMarginSeconds), "s"},
        {"before-events",
         "A shell command to run, and wait for, as each scenario's events begin; $PID is the server's process "
         "(for a profiler: callgrind_control -i on $PID).", "command"},
        {"echo-server", "Internal: run the echo server on this port.", "port"},
        {"minimal-server", "Internal: run the minimal per-event server on this port.", "port"},
        {"bare-server", "Internal: run the minimal per-event server without a host on this port.", "port"},
    });
    if (!parser.parse(arguments)) {
        fail(subject, parser, parser.errorText());
        return std::nullopt;
    }
    // Help prints the usage to stdout and ends the process at once with status 0.
    if (parser.isSet("help")) {
        std::printf("%s", qPrintable(parser.helpText()));
        std::exit(0);
    }
    BenchOptions o;
    o.senders = subject.defaultSenders;
    o.scenarios = subject.scenarios;
    const QString program = subject.name.toLower();
    // The default program is found by the subject's relative path from two directories above this
    // executable's directory.
    const QString buildDir = QCoreApplication::applicationDirPath() + "/../..";
    o.program = parser.isSet(program) ? parser.value(program) : buildDir + "/" + subject.programPath;
    o.results = parser.isSet("results") ? parser.value("results")
                                        : QString(ZEK1_SOURCE_DIR) + "/bench/results/" + subject.resultsName;
    // The subject's scenarios and the names list share one order, so the name's index maps back to
    // the scenario.
    if (parser.isSet("scenario") && parser.value("scenario") != "all") {
        const qsizetype i = names.indexOf(parser.value("scenario"));
        if (i < 0) {
            fail(subject, parser, "--scenario is " + names.join(", ") + " or all");
            return std::nullopt;
        }
        o.scenarios = {subject.scenarios[i]};
    }
    int echoPort = 0;
    int minimalPort = 0;
    int barePort = 0;
    // The checks run in this order and stop at the first failure, so only one reason is printed.
    // Ports range from 1 to 65534.
    const bool read = readNumber(subject, parser, senders, o.senders, 1, subject.maxSenders)
                      && readNumber(subject, parser, "storm-events", o.stormEvents, 1, MaxEventsPerSender)
                      && readNumber(subject, parser, "steady-rate", o.steadyRate, 1, 1000)
                      && readNumber(subject, parser, "steady-seconds", o.steadySeconds, 0.1, 3600)
                      && readNumber(subject, parser, "idle-poll-ms", o.idlePollMs, 0, 10000)
                      && readNumber(subject, parser, "drain-timeout", o.drainTimeoutSeconds, 1, 86400)
                      && readNumber(subject, parser, "warm-up-seconds", o.warmUpSeconds, 0, 3600)
                      && readNumber(subject, parser, "hang-seconds", o.hangSeconds, 0.1, 3600)
                      && readNumber(subject, parser, "echo-server", echoPort, 1, 65534)
                      && readNumber(subject, parser, "minimal-server", minimalPort, 1, 65534)
                      && readNumber(subject, parser, "bare-server", barePort, 1, 65534);
    if (!read)
        return std::nullopt;
    o.beforeEvents = parser.value("before-events");
    // The larger of the steady and hang counts is checked, since the hang run can be longer than
    // the steady run.
    if (std::max(o.EventsPerSender(Scenario::Steady), o.EventsPerSender(Scenario::Hang)) > MaxEventsPerSender) {
        fail(subject, parser,
             QString("the steady run may send at most %1 events per one of the %2").arg(MaxEventsPerSender).arg(senders));
        return std::nullopt;
    }
    // When more than one serve option is given, the first in echo, minimal, bare order wins.
    if (parser.isSet("echo-server")) {
        o.serve = Server::Echo;
        o.servePort = quint16(echoPort);
    } else if (parser.isSet("minimal-server")) {
        o.serve = Server::Minimal;
        o.servePort = quint16(minimalPort);
    } else if (parser.isSet("bare-server")) {
        o.serve = Server::Bare;
        o.servePort = quint16(barePort);
    }
    return o;
}
