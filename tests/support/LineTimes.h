#pragma once
// When each output line of a program reached the test, on the monotonic
// clock in milliseconds: the output is looked at every few milliseconds
// while the event loop runs, so that the lines of two programs can be set
// in order and the time between them measured.
#include "support/TestProcess.h"

#include <QList>
#include <QTimer>

class LineTimes {
public:
    explicit LineTimes(TestProcess& program);
    // When line `index` of program.lines() was first seen; -1 for a line
    // not yet seen.
    qint64 At(qsizetype index);
    static qint64 Now();

private:
    void look();

    TestProcess& program_;
    QList<qint64> times_;
    QTimer timer_;
};
