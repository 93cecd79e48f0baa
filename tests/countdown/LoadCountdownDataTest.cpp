/*
 * Tests how the countdown engine reads request files from Temp/. It covers alarms queued with
 * their event type's settings, resets, accepts, control messages, second-alarm clears and
 * dual-stage tables, and how bad values are logged. Each test writes a request and calls
 * LoadCountdownData at once, so no tick is needed. The fake clock moves only when a test advances
 * it, so every finish time can be checked to the second against clock.Now(). Event types are
 * written to Data/Eventtyp.qev, and a request that has been read is expected to be gone from
 * Temp/.
 */
#include "CountdownFixture.h"

#include <QFile>
#include <QProcess>

namespace {
// Event type 1 gets a 30-second length, so alarms with handle 1 have a known finish time.
// waiting() is true while a request file still sits in Temp/, that is, while it has not been
// consumed.
struct Requests : CountdownFixture {
    Requests() { eventType(1, "TickvaneTime=30\r\n"); }
    bool waiting(const char* name = "0.tickvane") const { return QFile::exists(folder.file(QString("Temp/") + name)); }
    // The event number is passed as text, so a test can send a form such as "0012" that is not the
    // decimal key of a queued event.
    static QByteArray accept(const QByteArray& event) { return "[Alarm]\r\nAccept=YES\r\nEventNumber=" + event + "\r\n"; }
    static QByteArray control(const QByteArray& message) { return "[Control]\r\nMessage=" + message + "\r\n"; }
};
} // namespace

TEST_F(Requests, AMissingFileChangesNothing)
{
    // The request is written as 1.tickvane but 0.tickvane is loaded, so nothing is read and the
    // other file must be left in place.
    request("1.tickvane", alarmBody(5, 1));
    countdown.LoadCountdownData("0.tickvane");
    EXPECT_TRUE(countdown.Queue().IsEmpty());
    EXPECT_TRUE(waiting("1.tickvane"));
}

// Every event-type key is checked as it reaches the entry. The finish time is the unmoved clock
// plus 45 s. A single-stage entry's priority time equals its finish time, and it reports stage 1.
TEST_F(Requests, AnAlarmIsQueuedFromTheEventTypeAndItsFileDeleted)
{
    eventType(4, "TickvaneTime=45\r\nTickvaneTextColour=255\r\nTickvaneBackColour=0\r\nTickvaneAudio=1\r\n"
                 "TickvaneAlarmText=1\r\nTickvaneShowHeader=1\r\nTickvaneHeaderText=Fire\r\n");
    alarm(5, 4, "EventText=Zone 1\r\nLocationText=Hall\r\n");
    ASSERT_EQ(queued(), QList<qint32>{5});
    const clsCDQueueType& e = countdown.Queue().Head();
    EXPECT_EQ(e.iTimeOut, 45);
    EXPECT_EQ(e.lForeColour, 255);
    EXPECT_EQ(e.lBackColour, 0);
    EXPECT_EQ(e.iAudio, 1);
    EXPECT_EQ(e.sEventText, "Zone 1");
    EXPECT_EQ(e.sLocationText, "Hall");
    EXPECT_EQ(e.sHeaderText, "Fire");
    EXPECT_EQ(e.vFinishTime, clock.Now().addSecs(45));
    EXPECT_EQ(e.PriorityTime(), e.vFinishTime);
    EXPECT_EQ(e.DSTCurrentStage(), 1);
    EXPECT_FALSE(waiting());
    EXPECT_EQ(errors(), "");
}

TEST_F(Requests, AMissingEventTypeGivesThirtySecondsBlackOnYellow)
{
    // Handle 99 has no section in Eventtyp.qev, so every value falls back to its default and the
    // entry is not dual-stage.
    alarm(5, 99);
    const clsCDQueueType& e = countdown.Queue().Head();
    EXPECT_EQ(e.iTimeOut, 30);
    EXPECT_EQ(e.lForeColour, Black);
    EXPECT_EQ(e.lBackColour, Yellow);
    EXPECT_EQ(e.iAudio, 0);
    EXPECT_EQ(e.DSTDualstage(), 0);
}

TEST_F(Requests, TheLengthIsHeldBetweenTenAndNineteenNinetyNine)
{
    // Text to seconds: "5" is raised to 10, "2500" is lowered to 1999, "soon" is not a number and
    // "99999" overflows a qint16, so both read as 10, and "45.5" rounds to 46.
    const std::pair<QByteArray, qint16> cases[] = {{"5", 10}, {"2500", 1999}, {"soon", 10}, {"99999", 10}, {"45.5", 46}};
    for (const auto& [text, seconds] : cases) {
        eventType(2, "TickvaneTime=" + text + "\r\n");
        alarm(1, 2);
        EXPECT_EQ(countdown.Queue().Head().iTimeOut, seconds) << text.constData();
        // Resetting after each case makes the next alarm for event 1 a new entry, not a duplicate
        // that would keep the old length.
        load("[Alarm]\r\nEventNumber=1\r\nAlarm=False\r\n");
    }
    // Only the overflow case is expected here as Error 6, naming the file, the section [2] and the
    // key.
    EXPECT_TRUE(errors().contains("Error 6 (Overflow) in procedure LoadCountdownData of Module ElvoraCountdown - cpos:0"
                                  " - Data\\Eventtyp.qev [2] TickvaneTime"));
}

TEST_F(Requests, AResetRemovesItsCountdownOnly)
{
    alarm(5, 1);
    alarm(6, 1);
    // A reset for event 9, which is not queued, changes nothing. "false" and "0" are then each
    // read as a reset.
    load("[Alarm]\r\nEventNumber=9\r\nAlarm=False\r\n");
    EXPECT_EQ(queued(), (QList<qint32>{5, 6}));
    load("[Alarm]\r\nEventNumber=5\r\nAlarm=false\r\n");
    EXPECT_EQ(queued(), QList<qint32>{6});
    load("[Alarm]\r\nEventNumber=6\r\nAlarm=0\r\n");
    EXPECT_TRUE(countdown.Queue().IsEmpty());
}

TEST_F(Requests, ADuplicateAlarmKeepsTheRunningCountdown)
{
    alarm(5, 1, "EventText=First\r\n");
    // Ten seconds later the second alarm for event 5 is ignored. Its text stays "First", and 30 −
    // 10 = 20 s still remain.
    clock.advance(10'000);
    alarm(5, 1, "EventText=Second\r\n");
    ASSERT_EQ(queued(), QList<qint32>{5});
    EXPECT_EQ(countdown.Queue().Head().sEventText, "First");
    EXPECT_EQ(countdown.Queue().Head().vFinishTime, clock.Now().addSecs(20));
}

TEST_F(Requests, AcceptFollowsTheEventTypesStageOneOptions)
{
    struct Case {
        QByteArray options;
        bool removed;
        qint16 stage;
    };
    // With no stage options, an accept removes the entry. DSTS1AccStage2 alone moves it to stage
    // 2. DSTS1AccStage2 together with DSTS1AccCancel removes it. With both at 0 it stays in stage
    // 1.
    const Case cases[] = {
        {"", true, 1},
        {"DSTS1AccStage2=1\r\nDSTS1AccCancel=0\r\n", false, 2},
        {"DSTS1AccStage2=1\r\nDSTS1AccCancel=1\r\n", true, 2},
        {"DSTS1AccStage2=0\r\nDSTS1AccCancel=0\r\n", false, 1},
    };
    for (const Case& c : cases) {
        eventType(3, "TickvaneQRV=1\r\n" + c.options);
        alarm(8, 3);
        load(accept("8"));
        EXPECT_EQ(countdown.Queue().IsEmpty(), c.removed) << c.options.constData();
        if (!c.removed) {
            EXPECT_EQ(countdown.Queue().Head().DSTCurrentStage(), c.stage) << c.options.constData();
            // A kept entry is reset so that the next case starts from an empty queue.
            load("[Alarm]\r\nEventNumber=8\r\nAlarm=False\r\n");
        }
        EXPECT_FALSE(waiting());
    }
}

TEST_F(Requests, AcceptsThatMatchNoCountdownOnlyDeleteTheirFile)
{
    alarm(12, 1);
    // "13" matches nothing and "0012" is not the exact key of 12. The lowercase-"yes" body, with
    // Alarm=True, leaves the queue as it was too.
    for (const QByteArray& body : {accept("13"), accept("0012"), QByteArray("[Alarm]\r\nAccept=yes\r\nEventNumber=12\r\nAlarm=True\r\n")}) {
        load(body);
        EXPECT_EQ(queued(), QList<qint32>{12}) << body.constData();
        EXPECT_FALSE(waiting());
    }
}

TEST_F(Requests, AnAcceptWithAControlMessageIsTheAcceptAlone)
{
    alarm(5, 1);
    alarm(6, 1);
    // Only the accept acts: event 6, whose type has no stage options, is removed, while the Cancel
    // that would remove head 5 is not applied.
    load(accept("6") + control("Cancel"));
    EXPECT_EQ(queued(), QList<qint32>{5});
}

TEST_F(Requests, AnAcceptOfAWaitingCountdownLeavesTheHeadAlone)
{
    eventType(3, "TickvaneQRV=1\r\nDSTS1AccStage2=1\r\nDSTS1AccCancel=0\r\n");
    alarm(5, 1);
    alarm(6, 3);
    // This makes event 5 the shown head. Accepting event 6 then moves only 6 to stage 2, with the
    // built-in 300 s, and leaves 5's 30 s as they were.
    countdown.SetupCountDownWindow();
    ASSERT_EQ(queued(), (QList<qint32>{5, 6}));
    load(accept("6"));
    EXPECT_EQ(countdown.Queue().Item(1).DSTCurrentStage(), 1);
    EXPECT_EQ(countdown.Queue().Item(1).vFinishTime, clock.Now().addSecs(30));
    EXPECT_EQ(countdown.Queue().Item(2).DSTCurrentStage(), 2);
    EXPECT_EQ(countdown.Queue().Item(2).vFinishTime, clock.Now().addSecs(300));
}

TEST_F(Requests, ControlMessagesActOnTheHead)
{
    // A Cancel on an empty queue is harmless. Only the exact word "Cancel" acts, so "cancel" and
    // "Stop" leave both entries. The Cancel that does act removes head 5 and requests no shutdown.
    load(control("Cancel"));
    EXPECT_TRUE(countdown.Queue().IsEmpty());
    alarm(5, 1);
    alarm(6, 1);
    for (const QByteArray& ignored : {QByteArray("cancel"), QByteArray("Stop")})
        load(control(ignored));
    EXPECT_EQ(queued(), (QList<qint32>{5, 6}));
    load(control("Cancel"));
    EXPECT_EQ(queued(), QList<qint32>{6});
    EXPECT_FALSE(waiting());
    EXPECT_EQ(shutdowns, 0);
}

TEST_F(Requests, StartStageTwoRestartsTheHeadOnce)
{
    eventType(3, "TickvaneQRV=1\r\n");
    alarm(5, 3);
    // Five seconds in, StartStage2 starts stage 2 with 300 s from now. A second StartStage2 five
    // seconds later does not restart it, so 300 − 5 = 295 s remain.
    clock.advance(5000);
    load(control("StartStage2"));
    EXPECT_EQ(countdown.Queue().Head().DSTCurrentStage(), 2);
    EXPECT_EQ(countdown.Queue().Head().vFinishTime, clock.Now().addSecs(300));
    clock.advance(5000);
    load(control("StartStage2"));
    EXPECT_EQ(countdown.Queue().Head().vFinishTime, clock.Now().addSecs(295));
}

TEST_F(Requests, ClearEndsTheProgramAndDeletesItsFile)
{
    alarm(5, 1);
    // Clear raises shutdownRequested once and marks the engine ended, besides deleting its file.
    load(control("Clear"));
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(countdown.Ended());
    EXPECT_FALSE(waiting());
}

TEST_F(Requests, ASecondAlarmWithTheSameTextClearsTheFirst)
{
    alarm(5, 1, "EventText=ZONE 1\r\n");
    // A second alarm with the same text and 2ndAlarmClear removes the first and is not queued
    // itself. Sent again for the same event number 5, it leaves the queued entry in place.
    alarm(6, 1, "EventText=ZONE 1\r\n2ndAlarmClear=1\r\n");
    EXPECT_TRUE(countdown.Queue().IsEmpty());
    alarm(5, 1, "EventText=ZONE 1\r\n");
    alarm(5, 1, "EventText=ZONE 1\r\n2ndAlarmClear=1\r\n");
    EXPECT_EQ(queued(), QList<qint32>{5});
}

TEST_F(Requests, DualStageWithoutItsOwnTableRunsTheBuiltInOne)
{
    // Without DSTProgrammed, type 3's own DSTSeconds values are ignored and the built-in table
    // applies.
    eventType(3, "TickvaneQRV=1\r\nDSTSeconds0=5\r\nDSTSeconds3=7\r\n");
    eventType(4, "TickvaneQRV=1\r\nDSTSum4Priority=1\r\n");
    alarm(5, 3);
    alarm(6, 4);
    const clsCDQueueType& e = countdown.Queue().Item(1);
    // The built-in table has six positions. Stage 1 runs 60 s, so that is the finish time. With
    // DSTSum4Priority, type 4's priority time is positions 0 and 3 added: 60 + 300 = 360 s.
    const qint16 seconds[] = {60, 30, 0, 300, 120, 60};
    const qint32 back[] = {Green, Orange, White, Green, Orange, Red};
    for (qint16 i = 0; i < 6; ++i) {
        EXPECT_EQ(e.DSTSeconds(i), seconds[i]);
        EXPECT_EQ(e.DSTBackColour(i), back[i]);
        EXPECT_EQ(e.DSTTextColour(i), i == 5 ? White : Black);
    }
    EXPECT_EQ(e.DSTHeader(0), "STAGE 1");
    EXPECT_EQ(e.vFinishTime, clock.Now().addSecs(60));
    EXPECT_EQ(e.PriorityTime(), clock.Now().addSecs(60));
    EXPECT_EQ(countdown.Queue().Item(2).PriorityTime(), clock.Now().addSecs(360));
}

TEST_F(Requests, AProgrammedTableIsTakenAsTheEventTypeGivesIt)
{
    // With DSTProgrammed=1 the given positions are taken as written. DSTSeconds1, which is not
    // given, reads 0. Position 4, with no colour given, keeps the built-in Red back on White text.
    eventType(3, "TickvaneQRV=1\r\nDSTProgrammed=1\r\nDSTSeconds0=20\r\nDSTSeconds3=40\r\nDSTBackColour3=7\r\n"
                 "DSTFlash1=1\r\nDSTHeader1=Evacuate\r\n");
    alarm(5, 3);
    const clsCDQueueType& e = countdown.Queue().Head();
    EXPECT_EQ(e.DSTSeconds(0), 20);
    EXPECT_EQ(e.DSTSeconds(1), 0);
    EXPECT_EQ(e.DSTBackColour(3), 7);
    EXPECT_EQ(e.DSTBackColour(4), Red);
    EXPECT_EQ(e.DSTTextColour(4), White);
    EXPECT_EQ(e.DSTFlash(1), 1);
    EXPECT_EQ(e.DSTHeader(1), "Evacuate");
    EXPECT_EQ(e.vFinishTime, clock.Now().addSecs(20));
}

TEST_F(Requests, ADualStageAlarmCanBeDroppedWhileAnotherRuns)
{
    // DSTIgnoreIfRunning drops alarm 6 while dual-stage 5 runs. Single-stage 7 is due in 30 s and
    // goes ahead of 5, which is due in 60 s.
    eventType(3, "TickvaneQRV=1\r\nDSTIgnoreIfRunning=1\r\n");
    alarm(5, 3);
    EXPECT_EQ(queued(), QList<qint32>{5});
    alarm(6, 3);
    alarm(7, 1);
    EXPECT_EQ(queued(), (QList<qint32>{7, 5}));
}

TEST_F(Requests, TextsAreCutTo254Characters)
{
    // Event text of 300 characters is kept to its first 254.
    alarm(5, 1, "EventText=" + QByteArray(300, 'x') + "\r\n");
    EXPECT_EQ(countdown.Queue().Head().sEventText, QByteArray(254, 'x'));
}

// Malformed values are reported naming the file, and the request goes on.
TEST_F(Requests, MalformedValuesAreReportedAndSkipped)
{
    // "yes" is not a boolean. It is logged as Error 13 naming Temp\0.tickvane, and the request is
    // then read as a reset.
    load("[Alarm]\r\nEventNumber=5\r\nAlarm=yes\r\n");
    EXPECT_TRUE(countdown.Queue().IsEmpty()); // read as a reset
    EXPECT_TRUE(errors().contains("Error 13 (Type mismatch) in procedure LoadCountdownData of Module ElvoraCountdown"
                                  " - cpos:0 - Temp\\0.tickvane [Alarm] Alarm - 1/0/0\r\n"));
    // A body with no readable section is logged as skipped and changes nothing.
    load("this is not an ini file\r\n\x01\x02\r\n[Alarm\r\n");
    EXPECT_TRUE(countdown.Queue().IsEmpty());
    EXPECT_TRUE(errors().contains("0.tickvane skipped"));
    // An event number too large for qint32 reads as 0. The alarm is still queued, under 0, and its
    // file deleted.
    load("[Alarm]\r\nEventNumber=99999999999\r\nAlarm=True\r\n");
    EXPECT_EQ(queued(), QList<qint32>{0});
    EXPECT_FALSE(waiting());
}

TEST_F(Requests, AFlashThatIsNotANumberIsReportedOnceAndLeftOff)
{
    // "often" and the overflowing 99999 each read as 0 and are logged once. The five ticks after
    // the window is set up must add no error lines.
    eventType(3, "TickvaneQRV=1\r\nDSTProgrammed=1\r\nDSTSeconds0=20\r\nDSTFlash0=often\r\nDSTSeconds1=99999\r\n");
    alarm(5, 3);
    const clsCDQueueType& e = countdown.Queue().Head();
    EXPECT_EQ(e.DSTFlash(0), 0);
    EXPECT_EQ(e.DSTSeconds(1), 0);
    EXPECT_TRUE(errors().contains("Data\\Eventtyp.qev [3] DSTFlash0"));
    EXPECT_TRUE(errors().contains("Data\\Eventtyp.qev [3] DSTSeconds1"));
    const qsizetype lines = errors().count('\n');
    countdown.SetupCountDownWindow();
    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_EQ(errors().count('\n'), lines);
}

// A request file the program cannot delete is acted on once, not at every tick.
TEST_F(Requests, AnUndeletableRequestIsAppliedOnce)
{
    alarm(5, 1);
    alarm(6, 1);
    request("3.tickvane", control("Cancel"));
    const QString path = folder.file("Temp/3.tickvane");
    // chattr +i makes the file undeletable. Where that command fails, the test cannot be run and
    // is skipped.
    if (QProcess::execute("chattr", {"+i", path}) != 0)
        GTEST_SKIP() << "no way to make a file undeletable here";
    // Across two ticks, the Cancel removes head 5 only once, and the failed delete is logged once.
    tick();
    tick();
    QProcess::execute("chattr", {"-i", path});
    EXPECT_EQ(queued(), QList<qint32>{6});
    EXPECT_EQ(errors().count("Temp\\3.tickvane could not be deleted"), 1);
    // Written anew, it is a new request.
    clock.advance(1000);
    // Different content at a later clock counts as a new request. Its Cancel removes 6, which
    // empties the queue, and the tick then raises shutdownRequested. Restoring write permission
    // lets the file be deleted this time.
    request("3.tickvane", control("Cancel") + "; again\r\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    tick();
    EXPECT_EQ(shutdowns, 1);
}

// Every bad value the host wrote is logged naming the file, section and
// key; an event-type setting once, however many alarms use it, a request
// value with each request. The value read stays as before.
TEST_F(Requests, BadValuesAreLoggedOnceNamingFileSectionAndKey)
{
    // Type 4 holds several bad values. 5000 is outside 10 to 1999 and is held at 1999. "red" and
    // the empty audio value are no number and read as 0. 16777216 is one past the colour range.
    // The empty DSTSeconds0 is taken as the default.
    eventType(4, "TickvaneTime=5000\r\nTickvaneTextColour=red\r\nTickvaneBackColour=16777216\r\nTickvaneAudio=\r\n"
                 "DSTSeconds0=\r\n");
    alarm(5, 4);
    load("[Alarm]\r\nEventNumber=5\r\nAlarm=False\r\n");
    alarm(6, 4);
    EXPECT_EQ(countdown.Queue().Head().iTimeOut, 1999);
    EXPECT_EQ(countdown.Queue().Head().lForeColour, 0);
    const char* lines[] = {
        " : 5 Invalid procedure call or argument - LoadCountdownData: Data\\Eventtyp.qev [4] TickvaneTime=5000 is outside 10 to 1999 - ",
        " : 13 Type mismatch - LoadCountdownData: Data\\Eventtyp.qev [4] TickvaneTextColour=red is no number; read as 0 - ",
        " : 5 Invalid procedure call or argument - LoadCountdownData: Data\\Eventtyp.qev [4] TickvaneBackColour=16777216 is outside 0 to 16777215 - ",
        " : 13 Type mismatch - LoadCountdownData: Data\\Eventtyp.qev [4] TickvaneAudio= is no number; read as 0 - ",
    };
    for (const char* line : lines)
        EXPECT_EQ(errors().count(line), 1) << line << '\n' << errors().constData();
    EXPECT_FALSE(errors().contains("DSTSeconds0")) << "an empty threshold is the default, not a fault";

    // A bad value in a request is logged again with each request, hence exactly two lines.
    for (int i = 0; i < 2; ++i)
        load("[Alarm]\r\nEventNumber=abc\r\nEventTypeHandle=1\r\nAlarm=True\r\n");
    EXPECT_EQ(errors().count(" : 13 Type mismatch - LoadCountdownData: Temp\\0.tickvane [Alarm] EventNumber=abc is no"
                             " number; read as 0 - "),
              2);
}
