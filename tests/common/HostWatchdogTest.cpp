/*
 * Drives the host-link watchdog one tick at a time through tmrZEK1_Timer and checks what each run
 * of silent ticks brings: the fault window, the lost and regained log lines, restarts of the host
 * program, and the count's fall back from its ceiling. host() feeds a host text that ends the
 * silence, and ticks() lengthens it. Restart checks need the RunName the test writes to the
 * intercom file and a shell script at the host program's path that appends to restarts.log, which
 * hostStarts polls.
 */
#include "HostConversationFixture.h"

#include "common/HostStatusFiles.h"
#include "common/HostWatchdog.h"
#include "common/ProgramStart.h"
#include "common/Settings.h"
#include "platform/hostlink/HostLinkServer.h"
#include "platform/runtime/Paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

namespace {
struct HostWatchdogTest : HostConversationFixture {
    HostWatchdogTest()
    {
        // Channel 0 with the default 60-tick time-out gives the 60-tick loss and the (0 + 3) × 60
        // = 180-tick restart period the tests count from.
        HostLink().NwmChannel = 0;
        ResetHostContact();
    }

    // One call to tmrZEK1_Timer is one watchdog tick, so n ticks are n seconds of silence as the
    // error lines report them (180 ticks read as 180 s).
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            tmrZEK1_Timer();
    }

    // The watchdog restarts the host only when this RunName matches the host program's name; the
    // lower-case name in the restart test shows the match ignores case.
    void setHostRunName(const QByteArray& name) { WriteToIniFile("ZEK1", "RunName", name, IntercomFile); }

    // A stand-in host program that notes each start in the program folder.
    void installStandInHost()
    {
        const QString path = folder.file("ZEK1 Alarm Manager");
        // Each run appends one line to restarts.log, so the number of newlines there is the number
        // of starts.
        folder.write("ZEK1 Alarm Manager", "#!/bin/sh\necho started >> restarts.log\n");
        // Owner read, write and execute, so the script can be started as a program.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Starts of the stand-in, waiting at most half a minute for the expected count.
    int hostStarts(int expected)
    {
        QElapsedTimer waited;
        waited.start();
        // A start runs in its own process, so the log lags the tick: this polls every 20 ms until
        // the expected count or the scaled 30 s limit, then returns whatever count it found; with
        // expected 0 the condition is false at once and it returns without waiting.
        while (folder.read("restarts.log").count('\n') < expected && waited.elapsed() < WaitMs(30000))
            QThread::msleep(20);
        return static_cast<int>(folder.read("restarts.log").count('\n'));
    }

    QByteArrayList restartLines() const
    {
        QByteArrayList lines;
        // Only host log lines containing "restart" are kept, so the lost and regained lines never
        // count as restarts.
        for (const QByteArray& text : hostLogTexts())
            if (text.contains("restart"))
                lines << text;
        return lines;
    }
};
} // namespace

TEST_F(HostWatchdogTest, ContactIsLostOnceAtTheTimeout)
{
    ticks(59);
    EXPECT_EQ(FaultWindow(), nullptr);
    EXPECT_FALSE(HostLink().HostContactLost);

    // The 60th silent tick reaches the time-out: the fault window opens, secondary windows are
    // closed, the link mode drops to 0 and the loss time is written under LostDDE.
    tmrZEK1_Timer();
    ASSERT_NE(FaultWindow(), nullptr);
    EXPECT_TRUE(FaultWindow()->isVisible());
    EXPECT_TRUE(HostLink().HostContactLost);
    EXPECT_EQ(calls, QByteArrayList{"CloseSecondaryWindows"});
    EXPECT_EQ(rx.LinkMode(), 0);
    EXPECT_EQ(ReadFromIniFile("0", "LostDDE", "", IntercomFile), "14/12/2026 10:20:30");
    EXPECT_EQ(hostLog(), (QList<halvex::LogRecord>{{9, 0, 3, "KVNNWM NWM lost ZEK1 contact"}}));
    EXPECT_EQ(ringEntries().size(), 1) << "the loss line is handed over at once";

    // A hundred more silent ticks add no log line and no call, so the loss is handled once per
    // period of lost contact.
    ticks(100);
    EXPECT_EQ(hostLogTexts().size(), 1);
    EXPECT_EQ(calls.size(), 1);
}

// A program stopped (SIGTERM) while its host is away must still end: the
// fault window refuses every close, and that must not hold the event loop.
TEST_F(HostWatchdogTest, TheFaultWindowDoesNotHoldTheProgramsEnd)
{
    ticks(60);
    ASSERT_NE(FaultWindow(), nullptr);
    // EndEventLoop is queued before the loop starts, so RunEventLoop must return 0 on its own; the
    // 3 s timer exits with 1 only if the fault window keeps the loop running.
    QTimer::singleShot(0, &app, [] { EndEventLoop(); });
    // Bounds the wait when held; gone with the test, so a later loop is not cut short.
    QTimer held;
    held.setSingleShot(true);
    QObject::connect(&held, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    held.start(3000);
    EXPECT_EQ(RunEventLoop(), 0);
    EXPECT_NE(FaultWindow(), nullptr) << "the window stays until contact is back";
}

TEST_F(HostWatchdogTest, AHostTextJustBeforeTheTimeoutKeepsContact)
{
    ticks(59);
    // A text at tick 59 restarts the silence, so the next tick counts 1 and the time-out is not
    // reached.
    host("?1");
    tmrZEK1_Timer();
    EXPECT_EQ(FaultWindow(), nullptr);
    EXPECT_EQ(HostLink().HostSilenceCount, 1);
}

TEST_F(HostWatchdogTest, ContactComesBackWithTheNextHostText)
{
    ticks(60);
    // One host text after the loss both unloads the fault window and logs the regain right after
    // the loss line.
    host("?1");
    EXPECT_EQ(FaultWindow(), nullptr);
    EXPECT_FALSE(HostLink().HostContactLost);
    EXPECT_EQ(hostLogTexts(), (QByteArrayList{"KVNNWM NWM lost ZEK1 contact", "KVNNWM NWM regained ZEK1 contact"}));
}

TEST_F(HostWatchdogTest, TheHostIsRestartedEveryChannelPlusThreeTimeoutsWhenItsRunNameMatches)
{
    installStandInHost();
    setHostRunName("zek1 ALARM manager");
    // 179 ticks give no restart; the 180th, (0 + 3) × 60, gives the first.
    ticks(179);
    EXPECT_TRUE(restartLines().isEmpty());
    tmrZEK1_Timer();
    EXPECT_EQ(restartLines(), QByteArrayList{"NWM0 attempting ZEK1 restart"});
    EXPECT_EQ(hostStarts(1), 1);
    // The period repeats: 180 more ticks give the second start.
    ticks(180);
    EXPECT_EQ(hostStarts(2), 2);

    // On channel 1 the period is (1 + 3) × 60 = 240 ticks; the host text sets the silence back to
    // 0, so the 240 ticks count from there.
    HostLink().NwmChannel = 1;
    host("?1");
    ticks(240);
    EXPECT_EQ(restartLines().last(), "NWM1 attempting ZEK1 restart");
    EXPECT_EQ(hostStarts(3), 3);
}

TEST_F(HostWatchdogTest, NoRestartWithoutTheHostsRunName)
{
    installStandInHost();
    // Neither another program's name nor an empty RunName allows a restart, over 360 ticks, two
    // full periods, for each.
    for (const QByteArray& name : {QByteArray("Other Program"), QByteArray()}) {
        setHostRunName(name);
        host("?1");
        ticks(360);
    }
    EXPECT_TRUE(restartLines().isEmpty());
    EXPECT_EQ(hostStarts(0), 0);
}

TEST_F(HostWatchdogTest, AMissingHostProgramIsReportedAndTheTickGoesOn)
{
    setHostRunName("ZEK1 Alarm Manager");
    // RunName is set but no host program exists, so the 180th tick tries the start and fails; the
    // line saying what was started must come before the failure line, and the failure does not
    // stop the tick, which still leaves the count at 180.
    ticks(180);
    // The resolved host program path, in the file-name encoding both lines use.
    const QByteArray tried = QFile::encodeName(rt::ResolvePath(HostProgramName));
    const QByteArray failed = " : 53 File not found: " + tried + " - tmrZEK1_TimerError 53 (File not found: " + tried
        + ") in procedure tmrZEK1_Timer of Form frmBrennor - 2/1/45";
    // The failure alone would not say what was tried, nor why.
    const QByteArray starting =
        "Host link: the host has sent nothing for 180 s: this program starts the host program " + tried + " again";
    EXPECT_EQ(errorFile().count(starting), 1) << errorFile().constData();
    EXPECT_GT(errorFile().indexOf(failed), errorFile().indexOf(starting)) << errorFile().constData();
    EXPECT_EQ(HostLink().HostSilenceCount, 180);
}

// The count of silence stops at 10,000; the restarts must not stop with it.
TEST_F(HostWatchdogTest, TheHostIsRestartedAtEveryPeriodAnyTimeoutAndChannelGive)
{
    installStandInHost();
    setHostRunName("ZEK1 Alarm Manager");
    const struct {
        qint16 channel;
        qint16 timeout;
        int period;
    } cases[] = {{0, 3600, 10800}, {7, 3600, 36000}};
    int starts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + ", time-out " + std::to_string(c.timeout));
        HostLink().NwmChannel = c.channel;
        HostLink().HostTimeout = c.timeout;
        // Channel 7 answers on "?8": the number in the text is the channel plus one.
        host("?" + QByteArray::number(c.channel + 1)); // a new text: the silence starts again
        const qsizetype before = restartLines().size();
        ticks(c.period - 1);
        EXPECT_EQ(restartLines().size(), before) << "not before the period";
        EXPECT_LE(HostLink().HostSilenceCount, 10000);
        tmrZEK1_Timer();
        ASSERT_EQ(restartLines().size(), before + 1);
        EXPECT_EQ(restartLines().last(), "NWM" + QByteArray::number(c.channel) + " attempting ZEK1 restart");
        EXPECT_EQ(hostStarts(starts + 1), starts + 1);
        ticks(c.period);
        EXPECT_EQ(restartLines().size(), before + 2) << "and again a period later";
        EXPECT_EQ(hostStarts(starts + 2), starts + 2);
        starts += 2;
    }
    // Two periods on channel 7 are 72000 s, and that figure is reported once, so the reported
    // silence is not held at the count's ceiling.
    EXPECT_EQ(errorFile().count("the host has sent nothing for 72000 s"), 1) << errorFile().constData();
}

TEST_F(HostWatchdogTest, TheCountPastItsCeilingGoesBackPerProgram)
{
    // At the ceiling one tick sends the count back to a value set by the profile: 9000 for
    // Brennor, 61 for Maivel.
    for (const bool maivel : {false, true}) {
        SCOPED_TRACE(maivel ? "Maivel" : "Brennor");
        UseProfile(maivel ? MaivelHostProfile() : BrennorHostProfile());
        host("?1");
        HostLink().HostSilenceCount = 10000;
        tmrZEK1_Timer();
        EXPECT_EQ(HostLink().HostSilenceCount, maivel ? 61 : 9000);
    }
}

// The jump of the count back from its ceiling is not a period of silence.
TEST_F(HostWatchdogTest, RestartsKeepTheirPeriodPastTheCountsCeiling)
{
    setHostRunName("ZEK1 Alarm Manager");
    // After 10,000 ticks the count is at its ceiling; the next sets it to 9000 and the 78 after
    // bring it to 9078. Restarts fall at every 180 ticks: 10079 / 180 gives 55, the last at 9900,
    // and the 56th is due at 56 × 180 = 10080, the very next tick. No host program is installed,
    // so these are failed tries, still logged.
    ticks(10079);
    const qsizetype before = restartLines().size();
    EXPECT_EQ(before, 55); // every 180 s
    EXPECT_EQ(HostLink().HostSilenceCount, 9078) << "the count went back to 9,000 on the way";
    tmrZEK1_Timer();
    EXPECT_EQ(restartLines().size(), 56);
}

TEST_F(HostWatchdogTest, MaivelEndsWhenTheHostsShutdownFlagAppears)
{
    UseProfile(MaivelHostProfile());
    // The host's shutdown flag file in Temp makes the next tick end the program and clear the
    // count.
    folder.write("Temp/CO49430.QGF", "");
    tmrZEK1_Timer();
    EXPECT_EQ(programEnds, 1);
    EXPECT_EQ(HostLink().HostSilenceCount, 0);
}

TEST_F(HostWatchdogTest, TandrelLeavesTheHandOverToItsOwnTimerAndReportsInTheStandardForm)
{
    UseProfile(TandrelHostProfile());
    const QByteArray file = GetTransferFile();
    halvex::LogMessageToZEK1(9, 0, "record", file, 3);
    // Under the Tandrel profile the tick leaves a pending transfer file where it is.
    tmrZEK1_Timer();
    EXPECT_EQ(HostLink().TransferFile, file);

    setHostRunName("ZEK1 Alarm Manager");
    ticks(179);
    // The failed start is reported naming procedure tmrZEK1_Timer and the Tandrel form.
    EXPECT_TRUE(errorFile().contains("Alarm Manager) in procedure tmrZEK1_Timer of Form frmTandrel - "))
        << errorFile().constData();
}

TEST_F(HostWatchdogTest, BrennorsExtraStepRunsOnEveryTickBeforeTheCount)
{
    QList<qint16> countSeen;
    HostDispatchProfile p = HostProfile();
    // The step records the count it sees; 0, 1, 2 over three ticks shows it runs before each tick
    // raises the count.
    p.ExtraTickStep = [&] { countSeen << HostLink().HostSilenceCount; };
    UseProfile(p);
    ticks(3);
    EXPECT_EQ(countSeen, (QList<qint16>{0, 1, 2}));
}

TEST_F(HostWatchdogTest, TheFaultWindowNamesTheProgramTimeAndCascadesByChannel)
{
    HostLink().NwmChannel = 2;
    ticks(60);
    frmNWMZEK1Fault* window = FaultWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Brennor V: 2.1.45");
    EXPECT_EQ(window->labFailed->text(), "Failed : 10:20:30  14/12/26");
    EXPECT_EQ(window->Label1->text(),
              "The Network Manager is not able to communicate with the main Alarm Manager program");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // With channel 2 the window's top left sits at the centre of the primary screen.
    EXPECT_EQ(window->pos(), screen.topLeft() + QPoint(screen.width() / 2, screen.height() / 2));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);

    // The window is unloaded first, so ShowFaultWindow builds a new one that takes the title set
    // afterwards.
    UnloadFaultWindow();
    UseProfile(TandrelHostProfile());
    ProgramProfile tandrel = Program();
    tandrel.title = "TCP v2 Network Manager";
    SetProgram(tandrel);
    ShowFaultWindow();
    EXPECT_EQ(FaultWindow()->windowTitle(), "TCP v2 Network Manager");
}

TEST_F(HostWatchdogTest, TheFaultWindowBeepsAndFlashesUntilMuted)
{
    ShowFaultWindow();
    frmNWMZEK1Fault* window = FaultWindow();
    EXPECT_EQ(sound.beeps, 1) << "one beep when it opens";
    EXPECT_TRUE(window->tmrBeep.isActive());
    EXPECT_EQ(window->tmrBeep.interval(), 1000);

    // Each tick of the 1000 ms beep timer beeps once more while unmuted, and the heading stays
    // hidden.
    window->tmrBeep_Timer();
    EXPECT_EQ(sound.beeps, 2);
    EXPECT_TRUE(window->labError->isHidden());
    // MUTE toggles: the first click stops the beeps and makes the heading flash, the second brings
    // the beeps back.
    window->cmdMute->click();
    window->tmrBeep_Timer();
    EXPECT_EQ(sound.beeps, 2) << "muted";
    EXPECT_FALSE(window->labError->isHidden()) << "the heading flashes while muted";
    window->cmdMute->click();
    window->tmrBeep_Timer();
    EXPECT_EQ(sound.beeps, 3) << "MUTE twice beeps again";

    UnloadFaultWindow();
    EXPECT_EQ(FaultWindow(), nullptr);
}

// The window has no control box: only regained contact unloads it.
TEST_F(HostWatchdogTest, NeitherEscapeNorACloseRequestEndsTheFaultWindow)
{
    ShowFaultWindow();
    frmNWMZEK1Fault* window = FaultWindow();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &escape);
    window->close();
    // Escape and close() are both sent and the events then processed, so any deferred close would
    // have run before the window is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(FaultWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->tmrBeep.isActive());

    UnloadFaultWindow();
    EXPECT_EQ(FaultWindow(), nullptr);
}

TEST_F(HostWatchdogTest, OverTheRealLinkContactIsLostAndRegainedAfterTheHostsInit)
{
    HostLinkServer server("ZEK1 Alarm Manager", "frmDDE");
    ASSERT_TRUE(server.Listen(folder.path())) << server.ErrorString().toStdString();
    // Opening the link sets mode 1; no beep is heard while contact holds.
    OpenHostDDELink();
    ASSERT_EQ(rx.LinkMode(), 1);
    EXPECT_EQ(sound.beeps, 0);
    const int id = server.ConnectionIds().first();
    const QByteArray item = "labDDETXZEK1(0)";
    server.SetItem(item, "?1");
    // The host's first text reaches the program, whose labDDETX answer reads "+?1".
    ASSERT_TRUE(waitFor([&] { return server.ClientItem(id, "labDDETX") == "+?1"; }));

    // Sixty silent ticks lose contact, and the program drops the advise links.
    ticks(60);
    EXPECT_TRUE(waitFor([&] { return server.AdvisedItems(id).isEmpty(); })) << "the link is dropped";
    server.SetItem(item, "?2");
    QElapsedTimer settle;
    settle.start();
    // A 300 ms wait gives the new text time to arrive, had the link still carried it.
    waitFor([&] { return settle.elapsed() > 300; });
    EXPECT_TRUE(HostLink().HostContactLost) << "no text arrives without the link";

    // Only the host's NWM:INIT brings the link back to mode 1 and clears the loss.
    ASSERT_TRUE(server.Poke(id, "labDDETX", "NWM:INIT"));
    ASSERT_TRUE(waitFor([&] { return !HostLink().HostContactLost; }));
    EXPECT_EQ(rx.LinkMode(), 1);
    EXPECT_EQ(FaultWindow(), nullptr);
    EXPECT_EQ(hostLogTexts(), (QByteArrayList{"KVNNWM NWM lost ZEK1 contact", "KVNNWM NWM regained ZEK1 contact"}));
    server.SetItem(item, "?3");
    // The next host text's reply must begin with NTX:, the regained line handed over.
    EXPECT_TRUE(waitFor([&] { return server.ClientItem(id, "labDDETX").startsWith("NTX:"); }))
        << "the regained line is handed over and shown to the next poll";
}
