#pragma once
// The command line of brennor_storm.
#include <QString>
#include <QStringList>
#include <optional>

enum class Scenario { Storm, Steady };

struct BenchOptions {
    int modules = 255;
    int stormEvents = 100;     // per module, all at once
    int steadyRate = 10;       // events a second per module
    double steadySeconds = 60;
    QList<Scenario> scenarios{Scenario::Storm, Scenario::Steady};
    QString brennor;           // the program under test
    QString results;           // where the table is written
    int idlePollMs = 0;        // host's pause after an empty-ring answer
    int drainTimeoutSeconds = 300;
    double warmUpSeconds = 0;  // Brennor runs at least this long before the events begin

    // The baseline server's own mode: listen on this port pair and serve.
    std::optional<quint16> baselinePort;

    int EventsPerModule(Scenario s) const;
};

// Parses the arguments; on a bad command line prints the reason and usage
// and returns nothing.
std::optional<BenchOptions> ParseBenchOptions(const QStringList& arguments);

QString ScenarioName(Scenario s);
