#pragma once
// The benchmark's one table: Brennor's figures beside the two baselines'
// and its ratio to the minimal per-event server's, the targets with what
// was measured, and the machine.
#include "ScenarioRun.h"

#include <QByteArray>
#include <QList>

struct ScenarioResult {
    Scenario scenario;
    RunFigures brennor;
    RunFigures minimal;
    RunFigures echo;
};

struct TargetCheck {
    QString target;
    QString measured;
    bool met = false;
};

QList<TargetCheck> CheckTargets(const QList<ScenarioResult>& results);

// The whole report in Markdown, as printed and as written to the results file.
QByteArray FormatReport(const BenchOptions& options, const QList<ScenarioResult>& results,
                        const QList<TargetCheck>& targets);
