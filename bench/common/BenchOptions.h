#pragma once
// The command line of a benchmark driver (brennor_storm, tandrel_storm).
#include <QString>
#include <QStringList>
#include <optional>

struct BenchSubject;

// Overloaded: the steady load while other processes take every core for
// the first half of the run (stress-ng), the network manager alone. Hang:
// the steady load with every sync of the server hanging in its middle (the
// slow-disk preload), against the minimal server alone.
enum class Scenario { Storm, Steady, Overloaded, Hang };
// The network manager under test and the baselines it is measured against:
// the minimal per-event server handing its records to a host as the network
// managers do, the same without a host (a plain record file) and a fixed
// reply per frame.
enum class Server { Subject, Minimal, Bare, Echo };

struct BenchOptions {
    int senders = 0;           // modules or nodes, one connection each
    int stormEvents = 100;     // per sender, all at once
    int steadyRate = 10;       // events a second per sender
    double steadySeconds = 60;
    QList<Scenario> scenarios;
    QString program;           // the network manager under test
    QString results;           // where the table is written
    int idlePollMs = 20;       // host's pause after an empty-ring answer
    int drainTimeoutSeconds = 300;
    double warmUpSeconds = 0;  // the program runs at least this long before the events begin
    double hangSeconds = 10;   // how long every sync hangs in the hang scenario
    QString beforeEvents;      // a shell command run (and waited for) as the events begin; $PID: the server's

    // A baseline server's own mode of the driver: listen on this port and serve.
    std::optional<Server> serve;
    quint16 servePort = 0;

    int EventsPerSender(Scenario s) const;
    // How long a steady-load scenario sends: the hang scenario at least
    // HangMarginSeconds before and after its hang.
    double SendingSeconds(Scenario s) const;
    // When the hang begins, seconds after the first event: in the middle.
    double HangFromSeconds() const { return (SendingSeconds(Scenario::Hang) - hangSeconds) / 2; }
};

constexpr double HangMarginSeconds = 5;

// Parses the arguments; on a bad command line prints the reason and usage
// and returns nothing.
std::optional<BenchOptions> ParseBenchOptions(const BenchSubject& subject, const QStringList& arguments);

QString ScenarioName(Scenario s);
