#pragma once
// A benchmark's one table: the network manager's figures beside its
// baselines' and its ratios to the minimal per-event server's (with and
// without the host hand-over), the targets with what was measured, and the
// machine.
#include "ScenarioRun.h"

#include <QByteArray>
#include <QList>

struct BenchSubject;
class MachineLoad;

struct ScenarioResult {
    Scenario scenario = Scenario::Storm;
    RunFigures subject;
    RunFigures minimal;
    RunFigures bare;
    RunFigures echo;

    RunFigures& Of(Server s)
    {
        switch (s) {
        case Server::Minimal: return minimal;
        case Server::Bare: return bare;
        case Server::Echo: return echo;
        case Server::Subject: break;
        }
        return subject;
    }
    const RunFigures& Of(Server s) const { return const_cast<ScenarioResult*>(this)->Of(s); }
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
// ACK latency p99 at most factor times the minimal server's (the one with
// the host hand-over); the bare one's is shown beside it.
TargetCheck LatencyTarget(const QList<ScenarioResult>& results, Scenario s, double factor);
// The storm drained within factor times the minimal server's time.
TargetCheck DrainTarget(const QList<ScenarioResult>& results, double factor);
// Peak resident memory under the limit in every scenario.
TargetCheck PeakRssTarget(const BenchSubject& subject, const QList<ScenarioResult>& results, double limitMb);

// The whole report in Markdown, as printed and as written to the results file.
QByteArray FormatReport(const BenchSubject& subject, const BenchOptions& options, const MachineLoad& load,
                        const QList<ScenarioResult>& results, const QList<TargetCheck>& targets);
