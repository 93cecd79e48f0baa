#pragma once
// Tickvane, the countdown display: one copy per program folder, the
// one-second timer that drives the countdown engine, start-up and shutdown.
#include "common/Program.h"
#include "common/SingleInstanceLock.h"
#include "countdown/ElvoraCountdown.h"

#include <QObject>
#include <QTimer>
#include <memory>

class Tickvane : public QObject {
    Q_OBJECT
public:
    static constexpr char PositionFile[] = "Tickvane.ini";
    static constexpr char LockFile[] = "\\Temp\\Tickvane.lck";

    explicit Tickvane(QObject* parent = nullptr);

    // Tickvane's names, error file and version for the shared routines.
    static ProgramProfile Profile();

    // Start-up: false (and nothing else done) when another copy runs.
    bool Form_Load();

    ElvoraCountdown& Countdown() { return countdown_; }
    QTimer& tmrTickvane() { return tmrTickvane_; }
    QTimer& tmrFlash() { return tmrFlash_; }

signals:
    // The program has shut down and may end.
    void finished();

private:
    void shutMeDown();
    void readPosition();

    ElvoraCountdown countdown_;
    QTimer tmrTickvane_;
    QTimer tmrFlash_;
    std::unique_ptr<SingleInstanceLock> instanceLock_;
};
