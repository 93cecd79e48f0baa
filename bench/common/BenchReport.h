#pragma once
// A benchmark's one table: the network manager's figures beside its
// baselines' and its ratio to the minimal per-event server's, the targets
// with what was measured, and the machine.
#include "ScenarioRun.h"

#include <QByteArray>
#include <QList>

struct BenchSubject;

struct ScenarioResult {
    Scenario scenario = Scenario::Storm;
    RunFigures subject;
    RunFigures minimal;
    RunFigures echo;
};

struct TargetCheck {
    QString target;
    QString measured;
    bool met = false;
};

// The server's CPU time per event acknowledged, and over the wall time
// the events took.
double CpuPerEventUs(const RunFigures& f);
double Cores(const RunFigures& f);
QString Fixed(double v, int decimals);
const ScenarioResult* FindResult(const QList<ScenarioResult>& results, Scenario s);

// The targets every network manager is held to.
// Every event of the scenario acknowledged and at the host once, none garbled.
TargetCheck AccountedTarget(const QList<ScenarioResult>& results, Scenario s);
// ACK latency p99 at most factor times the minimal server's.
TargetCheck LatencyTarget(const QList<ScenarioResult>& results, Scenario s, double factor);
// The storm drained within factor times the minimal server's time.
TargetCheck DrainTarget(const QList<ScenarioResult>& results, double factor);
// Peak resident memory under the limit in every scenario.
TargetCheck PeakRssTarget(const BenchSubject& subject, const QList<ScenarioResult>& results, double limitMb);

// The whole report in Markdown, as printed and as written to the results file.
QByteArray FormatReport(const BenchSubject& subject, const BenchOptions& options,
                        const QList<ScenarioResult>& results, const QList<TargetCheck>& targets);
