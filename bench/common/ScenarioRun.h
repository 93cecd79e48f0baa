#pragma once
// One scenario against one server: starts the server as a child process
// (the network manager with its host, or a baseline), connects and polls
// the senders, lets the start-up traffic settle, then sends the
// scenario's events and waits until every one is accounted for, measuring
// as it goes.
#include "BenchOptions.h"
#include "EventLedger.h"

#include <QByteArrayList>
#include <QString>

struct BenchSubject;

// The failure of a baseline that a scenario does not run.
inline const QString NotRunInScenario = "not run in this scenario";

struct RunFigures {
    Scenario scenario = Scenario::Storm;
    Server server = Server::Subject;
    QString failure;      // why the run could not be made; empty when it was
    bool completed = false; // every event acknowledged (and, for a hosted server, at the host) in time

    qint64 planned = 0, sent = 0, acked = 0, atHost = 0;
    qint64 lostAfterAck = 0, duplicated = 0, neverAcked = 0, garbled = 0;
    qint64 naks = 0, unmatchedAcks = 0, otherReplies = 0, commandsAnswered = 0, connectionsLost = 0;
    // Storm: first event sent to the last one done (at the host for a
    // hosted server, acknowledged for the others). Steady: the last event
    // sent to the last one done.
    double startupSeconds = 0;  // the program started until it told the host its start-up was over
    double connectSeconds = 0;  // from then until every sender was connected and answered
    double drainSeconds = 0;
    double lastAckSeconds = 0; // first event sent to the last acknowledgement
    LatencySummary latency;
    std::vector<EventLedger::SlowSecond> slowestSeconds;
    double measuredSeconds = 0; // wall time from the first event sent until every one was done
    double serverCpuSeconds = 0;
    double driverCpuSeconds = 0;
    qint64 peakRssKb = 0;

    // Overloaded: from the end of the other processes' load until the
    // first acknowledgement after it, and until every event sent before it
    // was acknowledged (-1: never).
    double resumedSeconds = -1;
    double caughtUpSeconds = -1;
    QString loadFailure; // why the load could not be made

    // Hang: when every sync hung (seconds after the first event sent), and
    // the latencies of the events sent while it lasted and after it: to
    // the acknowledgement, and to the host's first sight of the record.
    double hangFromSeconds = -1;
    double hangSeconds = 0;
    LatencySummary ackDuringHang, ackAfterHang, hostDuringHang, hostAfterHang;
    // Every event's, from its sending to the host's first sight of its record.
    LatencySummary hostLatency;

    // The host's side (the network manager and the minimal server).
    qint64 hostEntries = 0, hostPolls = 0, hostStalls = 0, reshownEntries = 0, unreadableShows = 0;
    bool settled = true; // start-up traffic was over before the events began
    int leftoverTransferFiles = 0;
    QByteArrayList newErrorLines;
};

RunFigures RunScenario(const BenchSubject& subject, const BenchOptions& options, Scenario scenario, Server server);
// Whether the server hands its records to a host, which counts them.
bool Hosted(Server server);
QString ServerName(const BenchSubject& subject, Server server);
