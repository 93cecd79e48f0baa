#pragma once
// Tickvane's countdown engine: the queue, the requests that feed it, and
// the one-second tick that runs the head down and says what the window
// shows. The window only paints what the signals announce.
#include "countdown/CountdownDisplay.h"
#include "countdown/CountdownQueue.h"
#include "countdown/RequestFiles.h"

#include <QObject>
#include <QSize>

class ElvoraCountdown : public QObject {
    Q_OBJECT
public:
    static constexpr char ShutdownFlagFile[] = "\\Temp\\co49430.qgf";
    static constexpr char TickSound[] = "\\System\\Zek05.wav";
    static constexpr char EndSound[] = "\\System\\Zek06.wav";

    CountdownQueue& Queue() { return queue_; }
    const CountdownQueue& Queue() const { return queue_; }
    RequestFiles& Requests() { return requests_; }
    CountdownDisplay& Display() { return display_; }
    const CountdownDisplay& Display() const { return display_; }
    // The event the window was last laid out for; 0 for none.
    qint32 CurrentEventNumber() const { return currentEvent_; }
    bool FlashTimerOn() const { return flashOn_; }
    bool Ended() const { return ended_; }
    // The primary screen in twips, for keeping the window on it.
    void SetScreenSize(QSize twips) { screen_ = twips; }

    // Reads one request file of \Temp and acts on the queue.
    void LoadCountdownData(const QString& name);
    // Lays the window out for the head of the queue (not empty).
    void SetupCountDownWindow();
    // One tick of the one-second timer, and the end of a flash.
    void tmrTickvane_Timer();
    void tmrFlash_Timer();

    // Ends the program: announces it once; nothing runs in the engine
    // afterwards.
    void ShutMeDown();

    // The remaining whole seconds of the entry, within 16 bits.
    static qint16 RemainingSeconds(const clsCDQueueType& entry);
    // Starts stage 2 of the entry now, at its full length.
    static void StartStage2(clsCDQueueType& entry);

signals:
    void displayChanged();
    void flashTimerSwitched(bool on);
    // The window should stay above all others.
    void raiseRequested();
    void shutdownRequested();

private:
    void scanRequests();
    void applyStageRules(qint16& t);
    void expireHead();
    void showRemaining(qint16 t);
    void keepOnScreen();
    void switchFlash(bool on);
    void playIfPresent(const char* file) const;

    CountdownQueue queue_;
    RequestFiles requests_;
    CountdownDisplay display_;
    qint32 currentEvent_ = 0;
    bool flashOn_ = false;
    bool ended_ = false;
    QSize screen_{1920 * 15, 1080 * 15};
};

// The local time in whole seconds, as the countdown counts it.
QDateTime CountdownNow();
