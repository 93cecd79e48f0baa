/*
 * Ties the countdown engine to its timers and runs start-up and shutdown. The constructor wires
 * the one-second tick and the single-shot half-second flash timer to the engine, and lets the
 * engine switch the flash timer and ask for shutdown. Form_Load takes the single-instance lock,
 * reads the saved position and loads the first waiting request before starting the tick.
 * shutMeDown stops both timers, deletes leftover requests, saves the position, releases the lock
 * and emits finished.
 */
#include "countdown/Tickvane.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "common/ProgramStart.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Numeric.h"

Tickvane::Tickvane(QObject* parent) : QObject(parent)
{
    tmrTickvane_.setInterval(1000);
    tmrFlash_.setInterval(500);
    // The flash timer fires once for each time it is switched on.
    tmrFlash_.setSingleShot(true);
    connect(&tmrTickvane_, &QTimer::timeout, &countdown_, &ElvoraCountdown::tmrTickvane_Timer);
    connect(&tmrFlash_, &QTimer::timeout, &countdown_, &ElvoraCountdown::tmrFlash_Timer);
    // Switching on while the timer already runs leaves the pending 500 ms wait alone rather than
    // restarting it.
    connect(&countdown_, &ElvoraCountdown::flashTimerSwitched, this, [this](bool on) {
        if (!on)
            tmrFlash_.stop();
        else if (!tmrFlash_.isActive())
            tmrFlash_.start();
    });
    connect(&countdown_, &ElvoraCountdown::shutdownRequested, this, &Tickvane::shutMeDown);
}

ProgramProfile Tickvane::Profile()
{
    ProgramProfile p;
    p.title = "Tickvane";
    p.shortName = "Tickvane";
    p.errorFile = "\\System\\Tickvane.err";
    p.errorTimeFormat = "hh:mm:ss dd/mm/yy";
    p.subsModule = "ElvoraCountdown";
    p.iniModule = "ElvoraGeneralSubs";
    p.errorSound = 0;
    p.hostLogPrefix.clear();
    p.transferExtension.clear();
    p.typeCode = 0;
    return p;
}

bool Tickvane::Form_Load()
{
    instanceLock_ = ClaimSingleInstance(LockFile);
    if (!instanceLock_) {
        // "Already running" only when another copy is: a lock that cannot
        // be made (a full Temp) would send the operator after a copy that
        // is not there. Its line carries the error met, as every failure's.
        if (RefusedStartStatus() == 0)
            LogError("Timer Already Running");
        else
            ReportingGuard::WithText(RefusedStartReason())([] { rt::RaiseWriteFailure(RefusedStartError()); });
        return false;
    }
    const ReportingGuard guard("Form_Load", Container::Form, "frmElvoraCountdown");
    countdown_.Display().height = 2064;
    readPosition();
    guard([&] {
        // The first name is the start-up request when present, else the lowest-numbered one; only
        // that one is loaded here.
        const QStringList waiting = countdown_.Requests().Waiting();
        if (!waiting.isEmpty())
            countdown_.LoadCountdownData(waiting.first());
    });
    // An engine that has already ended starts no tick.
    if (countdown_.Ended())
        return true;
    // The window is set up only when the head of the queue is not the event already current.
    if (!countdown_.Queue().IsEmpty() && countdown_.Queue().Head().lEventNumber != countdown_.CurrentEventNumber())
        countdown_.SetupCountDownWindow();
    tmrTickvane_.start();
    return true;
}

void Tickvane::readPosition()
{
    const ReportingGuard guard("Form_Load", Container::Form, "frmElvoraCountdown");
    CountdownDisplay& d = countdown_.Display();
    const QByteArray top = ReadFromIniFile("Position", "Top", "200", PositionFile);
    // The text goes through CDbl, then CLng, and Top and Left are converted in separate guard
    // calls.
    guard([&] { d.top = rt::CLng(rt::CDbl(top)); });
    const QByteArray left = ReadFromIniFile("Position", "Left", "200", PositionFile);
    guard([&] { d.left = rt::CLng(rt::CDbl(left)); });
}

void Tickvane::shutMeDown()
{
    const ReportingGuard guard("ShutMeDown", Container::Module, "ElvoraCountdown");
    // The timers stop first, so no tick or flash reaches the engine while shutdown runs.
    tmrTickvane_.stop();
    tmrFlash_.stop();
    guard([&] { countdown_.Requests().RemoveLeftovers(); });
    const CountdownDisplay& d = countdown_.Display();
    WriteToIniFile("Position", "Top", rt::Str(d.top), PositionFile);
    WriteToIniFile("Position", "Left", rt::Str(d.left), PositionFile);
    instanceLock_.reset();
    // main connects this signal with a queued connection, so the event loop ends after this method
    // returns.
    emit finished();
}
