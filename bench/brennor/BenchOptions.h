#pragma once
// The command line of brennor_storm.
#include <QString>
#include <QStringList>
#include <optional>

// Overloaded: the steady load while other processes take every core for
// the first half of the run (stress-ng), Brennor alone.
enum class Scenario { Storm, Steady, Overloaded };
// The baselines' own modes of this program.
enum class ServerMode { None, Echo, Minimal };

struct BenchOptions {
    int modules = 255;
    int stormEvents = 100;     // per module, all at once
    int steadyRate = 10;       // events a second per module
    double steadySeconds = 60;
    QList<Scenario> scenarios{Scenario::Storm, Scenario::Steady, Scenario::Overloaded};
    QString brennor;           // the program under test
    QString results;           // where the table is written
    int idlePollMs = 20;       // host's pause after an empty-ring answer
    int drainTimeoutSeconds = 300;
    double warmUpSeconds = 0;  // Brennor runs at least this long before the events begin

    // A baseline server's own mode: listen on this port pair and serve.
    ServerMode serverMode = ServerMode::None;
    quint16 serverPort = 0;

    int EventsPerModule(Scenario s) const;
};

// Parses the arguments; on a bad command line prints the reason and usage
// and returns nothing.
std::optional<BenchOptions> ParseBenchOptions(const QStringList& arguments);

QString ScenarioName(Scenario s);
