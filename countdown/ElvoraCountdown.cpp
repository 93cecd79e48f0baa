/*
 * Runs the countdown on a one-second tick. Each tick checks the shutdown flag file and loads
 * waiting request files into the queue. It shuts down when neither entries nor requests remain. It
 * lays the window out again when the head changed. It then applies the stage rules, sets the time
 * and colours, and keeps the window on screen. State lives in queue_, display_, currentEvent_,
 * flashOn_ and ended_, and the window learns of changes only through the signals.
 */
#include "countdown/ElvoraCountdown.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"
#include "platform/sound/Sound.h"

#include <algorithm>
#include <limits>

namespace {
// A single guard, built on first use, is shared by every step of every tick.
const ReportingGuard& tickGuard()
{
    static const ReportingGuard guard("tmrTickvane_Timer", Container::Form, "frmElvoraCountdown");
    return guard;
}
} // namespace

QDateTime CountdownNow()
{
    QDateTime now = rt::clock().Now();
    const QTime t = now.time();
    // Dropping the milliseconds makes secsTo between two such times count whole seconds.
    now.setTime(QTime(t.hour(), t.minute(), t.second()));
    return now;
}

// A clock set back or forward by hours while a countdown runs gives a
// difference beyond 16 bits; it is held at the nearest end instead of
// failing at every tick, so the countdown still ends or expires.
qint16 ElvoraCountdown::RemainingSeconds(const clsCDQueueType& entry)
{
    const qint64 seconds = CountdownNow().secsTo(entry.vFinishTime);
    // A finish time 40000 s ahead gives 32767, and one 40000 s behind gives -32768.
    return static_cast<qint16>(std::clamp<qint64>(seconds, std::numeric_limits<qint16>::min(),
                                                  std::numeric_limits<qint16>::max()));
}

void ElvoraCountdown::StartStage2(clsCDQueueType& entry)
{
    // Stage 2 runs for DSTSeconds(3), the first of stage 2's slots 3 to 5, counted from now.
    entry.vFinishTime = CountdownNow().addSecs(entry.DSTSeconds(3));
    entry.DSTCurrentStage(2);
    // A single-stage countdown that already ended and was sent into stage 2
    // ends again, with its sound, at the new zero.
    entry.bEndAnnounced = false;
}

void ElvoraCountdown::SetupCountDownWindow()
{
    const ReportingGuard guard("SetupCountDownWindow", Container::Module, "ElvoraCountdown");
    const ReportingGuard startTimer("StartTimer", Container::Form, "frmElvoraCountdown");
    // An empty queue leaves the display in its last state.
    if (queue_.IsEmpty())
        return;
    const clsCDQueueType& h = queue_.Head();
    CountdownDisplay& d = display_;
    d.backColour = h.lBackColour;
    d.timeColour = h.lForeColour;
    d.showLines = h.iAlarmText == 1;
    // The height is 2064 twips with the event and location lines and 1668 without. A header adds
    // 336, so both together give 2400.
    d.height = d.showLines ? 2064 : 1668;
    if (d.showLines) {
        d.eventText = h.sEventText;
        d.locationText = h.sLocationText;
        d.lineColour = h.lForeColour;
    }
    d.showHeader = h.iShowHeader == 1;
    if (d.showHeader) {
        d.height += CountdownDisplay::HeaderHeight;
        d.headerText = h.sHeaderText;
    }
    // The starting state; for a dual-stage entry the tick that laid it out
    // puts the colours of its present stage and position in place.
    if (h.DSTDualstage() == 0) {
        d.timeText = rt::Str(h.iTimeOut);
    } else {
        startTimer([&] { d.timeText = rt::Str(h.DSTSeconds(0)); });
        startTimer([&] { d.backColour = h.DSTBackColour(0); });
        startTimer([&] { d.timeColour = h.DSTTextColour(0); });
    }
    d.visible = true;
    // This stops the tick from laying the window out again until a different event heads the
    // queue.
    currentEvent_ = h.lEventNumber;
    emit displayChanged();
    emit raiseRequested();
}

void ElvoraCountdown::tmrTickvane_Timer()
{
    const ReportingGuard& guard = tickGuard();
    if (ended_)
        return;
    bool flagged = false;
    guard([&] { flagged = rt::FileExists(rt::ResolvePath(ShutdownFlagFile)); });
    if (flagged) {
        LogError("Shutdown flag exists");
        ShutMeDown();
        return;
    }
    guard([&] { scanRequests(); });
    // A request such as Message=Clear may have shut the program down during the scan, and then
    // nothing more may run.
    if (ended_)
        return;
    if (queue_.IsEmpty()) {
        bool waiting = false;
        guard([&] { waiting = requests_.AnyWaiting(); });
        // A waiting request keeps the program alive so the next tick can load it.
        if (!waiting)
            ShutMeDown();
        return;
    }
    // A currentEvent_ of 0, set after a removal, always forces a fresh layout here.
    if (currentEvent_ != queue_.Head().lEventNumber)
        SetupCountDownWindow();
    qint16 t = 0;
    guard([&] { t = RemainingSeconds(queue_.Head()); });
    guard([&] { applyStageRules(t); });
    // From 0 down to -3 END still shows. The emptiness test protects Head() after applyStageRules
    // has removed the last entry.
    if (t >= -3 && !queue_.IsEmpty())
        guard([&] { showRemaining(t); });
    guard([&] { keepOnScreen(); });
    emit displayChanged();
    if (display_.visible)
        emit raiseRequested();
}

void ElvoraCountdown::scanRequests()
{
    for (const QString& name : requests_.Waiting()) {
        LoadCountdownData(name);
        // The remaining request files are left unread once the program has ended.
        if (ended_)
            return;
    }
}

// The end of the last stage is announced at the first tick that finds the
// time run out, even when the timer came late and never saw 0.
void ElvoraCountdown::applyStageRules(qint16& t)
{
    clsCDQueueType& h = queue_.Head();
    const bool lastStage = h.DSTDualstage() == 0 || h.DSTCurrentStage() == 2;
    // A last stage that reaches zero shows END and plays the end sound once. If another entry
    // waits, the head goes at once and currentEvent_ 0 makes the next tick lay out the new head.
    if (lastStage && t <= 0 && !h.bEndAnnounced) {
        h.bEndAnnounced = true;
        if (h.iAudio != 0)
            playIfPresent(EndSound);
        display_.timeText = "END";
        if (queue_.Count() > 1) {
            queue_.Remove(1);
            currentEvent_ = 0;
            return;
        }
    }
    // A stage 1 that runs out with DSTS2Auto set goes straight into stage 2, and its full new time
    // is shown in the same tick.
    if (!lastStage && t <= 0 && h.DSTS2Auto() != 0) {
        StartStage2(h);
        t = RemainingSeconds(h);
        display_.timeText = rt::Str(t);
        return;
    }
    // Any head five or more seconds past zero is expired. This includes a stage 1 that is not
    // advanced automatically.
    if (t <= -5)
        expireHead();
}

void ElvoraCountdown::expireHead()
{
    display_.visible = false;
    queue_.Remove(1);
    currentEvent_ = 0;
}

void ElvoraCountdown::showRemaining(qint16 t)
{
    clsCDQueueType& h = queue_.Head();
    CountdownDisplay& d = display_;
    d.timeText = t > 0 ? rt::Str(t) : QByteArray("END");
    if (h.DSTDualstage() == 0) {
        // A single-stage entry changes look only from 10 down to 1. Its colours swap, the flash
        // timer starts, and the tick sound plays each second.
        if (t < 1 || t > 10)
            return;
        d.backColour = h.lForeColour;
        d.timeColour = d.lineColour = h.lBackColour;
        switchFlash(true);
        if (h.iAudio != 0)
            playIfPresent(TickSound);
        return;
    }
    const qint16 stage = h.DSTCurrentStage();
    h.DSTPosition(0);
    // This takes the tightest threshold reached among the stage's three slots. With stage 1
    // thresholds 60, 30 and 0 and t=25, the position becomes 1, since a 0 threshold is skipped.
    // Above every threshold the position stays 0.
    for (qint16 i = 0; i < 3; ++i) {
        const qint16 p = i + 3 * (stage - 1);
        const qint16 threshold = h.DSTSeconds(p);
        if (threshold != 0 && t <= threshold)
            h.DSTPosition(p);
    }
    const qint16 position = h.DSTPosition();
    d.backColour = h.DSTBackColour(position);
    d.timeColour = h.DSTTextColour(position);
    d.headerText = h.DSTHeader(stage - 1);
    switchFlash(h.DSTFlash(position) == 1);
}

void ElvoraCountdown::keepOnScreen()
{
    CountdownDisplay& d = display_;
    // Every correction also clears dragging. With the default 28800-twip-wide screen, a left of
    // 27000 becomes 25380.
    auto correct = [&](int& edge, int value) {
        edge = value;
        d.dragging = false;
    };
    if (d.left + CountdownDisplay::Width > screen_.width())
        correct(d.left, screen_.width() - CountdownDisplay::Width);
    if (d.left < 0)
        correct(d.left, 0);
    if (d.top + d.height > screen_.height())
        correct(d.top, screen_.height() - d.height);
    if (d.top < 0)
        correct(d.top, 0);
}

void ElvoraCountdown::tmrFlash_Timer()
{
    static const ReportingGuard guard("tmrFlash_Timer", Container::Form, "frmElvoraCountdown");
    guard([&] {
        // This restores the head's own colours when a flash ends. switchFlash runs outside the
        // guard, so the flash is switched off even if this step fails.
        const clsCDQueueType& h = queue_.Head();
        display_.backColour = h.lBackColour;
        display_.timeColour = display_.lineColour = h.lForeColour;
    });
    switchFlash(false);
    emit displayChanged();
}

void ElvoraCountdown::switchFlash(bool on)
{
    // The signal fires only on a change, so calls on each of the last ten seconds emit it once.
    if (flashOn_ == on)
        return;
    flashOn_ = on;
    emit flashTimerSwitched(on);
}

void ElvoraCountdown::playIfPresent(const char* file) const
{
    const QString path = rt::ResolvePath(file);
    // A missing sound file is skipped without a report.
    if (rt::FileExists(path))
        sound::output().PlayAsync(path);
}

void ElvoraCountdown::ShutMeDown()
{
    if (ended_)
        return;
    // ended_ is set before the signals are emitted, so anything they trigger finds the engine
    // already ended.
    ended_ = true;
    switchFlash(false);
    display_.visible = false;
    emit displayChanged();
    emit shutdownRequested();
}
