#pragma once
// What a benchmark driver tells the shared one about the network manager it
// measures: the program and its folder, how the host knows its events, its
// senders, its baseline servers and its targets. RunBenchmark does the
// rest: for each scenario it runs the same senders against each baseline
// and against the program with a host polling it, checks that every event
// reached the host exactly once, prints one table and writes it to the
// results file.
#include "BenchHost.h"
#include "BenchOptions.h"
#include "BenchReport.h"
#include "SenderFleet.h"

#include <QElapsedTimer>
#include <functional>
#include <memory>

class FrameServer;

struct BenchSubject {
    QString tool;        // the driver's name: "brennor_storm"
    QString name;        // "Brennor"
    QString description; // for --help
    QString sendersWord; // "modules", "nodes"
    int defaultSenders = 0;
    int maxSenders = 0;
    QString programPath; // under the build folder: "KVN_NWM/Brennor"
    QString resultsName; // under bench/results: "brennor.md"
    QList<Scenario> scenarios;  // what it runs unless told one
    QList<Server> baselines;    // run before the program in each scenario but Overloaded; Minimal is the reference

    // The program folder: its host type code, its settings and nodes on the
    // listening port for that many senders (the folder is the program
    // folder of this process meanwhile), its error file and transfer files.
    QByteArray typeCode;
    std::function<void(quint16 port, int senders)> layOut;
    QString errorFile;
    QString transferPattern;
    // How the host log line that ends its start-up begins.
    QByteArray startedLine;
    // The events begin at least this long after every sender was answered,
    // so that what the program reports of its senders' first contact is over.
    int settleMs = 0;
    // A fresh classifier of host records for each run.
    std::function<RecordClassifier()> makeClassifier;
    std::function<std::unique_ptr<SenderFleet>(int senders, const QElapsedTimer& clock)> makeFleet;
    // A baseline server, not yet listening.
    std::function<std::unique_ptr<FrameServer>(Server)> makeBaseline;
    // The program's own targets, checked against every scenario's results.
    std::function<QList<TargetCheck>(const QList<ScenarioResult>&)> checkTargets;
    // Lines that explain the program's figures, for the notes.
    QStringList notes;
};

// The driver's main: 0 when every target is met, 1 when one is missed, 2
// for a bad command line or a results file that cannot be written. Run as
// a baseline server (an internal option), it serves until killed.
int RunBenchmark(const BenchSubject& subject, int argc, char* argv[]);
