/*
 * Tests for the countdown engine, built on CountdownFixture. Each test drops numbered .tickvane
 * request files, calls tick() to make the engine scan them and step forward, then reads back the
 * shown window, the queue, played sounds, logged errors and the shutdown count. Two event types
 * are set up in the constructor (a 30-second single stage and a dual stage that follows the
 * built-in table), and tests add more. A Frame records one tick's text, colours and flash state,
 * so whole runs can be compared against tables. The fake clock simulates late ticks and clock
 * jumps.
 */
#include "CountdownFixture.h"

#include <QFile>

namespace {
struct Engine : CountdownFixture {
    Engine()
    {
        // TickvaneTime=30 is the number shown on the first tick (frames[0] is "30").
        eventType(1, "TickvaneTime=30\r\nTickvaneAudio=1\r\n");
        // With no TickvaneTime, this type uses the built-in stage table, and DSTFlash5 makes table
        // position 5 flash, as seen from tick 300.
        eventType(2, "TickvaneQRV=1\r\nTickvaneAudio=1\r\nDSTFlash5=1\r\n");
    }
    // A request dropped for the next tick's scan.
    void drop(int n, const QByteArray& body) { request(QString::number(n) + ".tickvane", body); }
};

// What the window shows after one tick.
struct Frame {
    QByteArray time;
    qint32 back;
    qint32 text;
    bool flash;
    // The defaulted equality lets EXPECT_EQ compare whole frames, and the operator<< below prints
    // them when a comparison fails.
    bool operator==(const Frame&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Frame& f)
{
    return os << f.time.constData() << " back " << f.back << " text " << f.text << (f.flash ? " flash" : "");
}
} // namespace

TEST_F(Engine, ASingleStageCountdownRunsDownEndsAndExpires)
{
    drop(0, alarmBody(5, 1));
    QList<Frame> frames;
    for (int i = 0; i < 35; ++i) {
        tick();
        frames << Frame{shown().timeText, shown().backColour, shown().timeColour, countdown.FlashTimerOn()};
        // Ending the flash here makes the next frame start from the entry's colours, while this
        // frame records the colours shown during the flash.
        if (countdown.FlashTimerOn())
            countdown.tmrFlash_Timer(); // half a second later the colours come back
    }
    ASSERT_EQ(frames.size(), 35);
    EXPECT_EQ(frames[0], (Frame{"30", Yellow, Black, false}));
    EXPECT_EQ(frames[19], (Frame{"11", Yellow, Black, false}));
    // The last ten seconds, T=10 at frames[20] down to T=1 at frames[29], show black on yellow and
    // flash; each plays Zek05 once, giving the 10 plays checked below.
    for (int t = 10; t >= 1; --t)
        EXPECT_EQ(frames[30 - t], (Frame{QByteArray::number(t), Black, Yellow, true})) << t;
    EXPECT_EQ(frames[30], (Frame{"END", Yellow, Black, false}));
    EXPECT_EQ(frames[34].time, "END"); // T = -4
    EXPECT_EQ(played("System/Zek05.wav"), 10);
    EXPECT_EQ(played("System/Zek06.wav"), 1);
    EXPECT_TRUE(shown().visible);
    // The window stays up through T=-4 and hides at T=-5, when the queue empties; shutdown waits
    // for the following tick.
    tick(); // T = -5
    EXPECT_FALSE(shown().visible);
    EXPECT_TRUE(countdown.Queue().IsEmpty());
    EXPECT_EQ(shutdowns, 0);
    tick();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(errors(), "");
}

TEST_F(Engine, ADualStageCountdownFollowsTheBuiltInTable)
{
    drop(0, alarmBody(5, 2));
    struct Seen {
        qint16 stage, position;
        Frame frame;
        QByteArray header;
    };
    QList<Seen> seen;
    for (int i = 0; i < 361; ++i) {
        tick();
        const clsCDQueueType& h = countdown.Queue().Head();
        seen << Seen{h.DSTCurrentStage(), h.DSTPosition(),
                     Frame{shown().timeText, shown().backColour, shown().timeColour, countdown.FlashTimerOn()},
                     shown().headerText};
    }
    struct Expect {
        int tick;
        qint16 stage, position;
        Frame frame;
        const char* header;
    };
    // Stage 1 runs 60 s: position 0 (green) from 60 to 31, then position 1 (orange). Stage 2 runs
    // 300 s: position 3 (green) down to 121, position 4 (orange) from 120, and position 5 (red on
    // white, flashing) from 60 through END.
    const Expect table[] = {
        {0, 1, 0, {"60", Green, Black, false}, "STAGE 1"},
        {29, 1, 0, {"31", Green, Black, false}, "STAGE 1"},
        {30, 1, 1, {"30", Orange, Black, false}, "STAGE 1"},
        {59, 1, 1, {"1", Orange, Black, false}, "STAGE 1"},
        {60, 2, 3, {"300", Green, Black, false}, "STAGE 2"},
        {239, 2, 3, {"121", Green, Black, false}, "STAGE 2"},
        {240, 2, 4, {"120", Orange, Black, false}, "STAGE 2"},
        {300, 2, 5, {"60", Red, White, true}, "STAGE 2"},
        {359, 2, 5, {"1", Red, White, true}, "STAGE 2"},
        {360, 2, 5, {"END", Red, White, true}, "STAGE 2"},
    };
    for (const Expect& e : table) {
        const Seen& s = seen[e.tick];
        EXPECT_EQ(s.stage, e.stage) << e.tick;
        EXPECT_EQ(s.position, e.position) << e.tick;
        EXPECT_EQ(s.frame, e.frame) << e.tick;
        EXPECT_EQ(s.header, e.header) << e.tick;
    }
    EXPECT_EQ(played("System/Zek05.wav"), 0);
    EXPECT_EQ(played("System/Zek06.wav"), 1);
    countdown.tmrFlash_Timer();
    EXPECT_EQ(shown().backColour, Yellow); // a flash ends in the entry's own colours
    EXPECT_EQ(shown().timeColour, Black);
}

TEST_F(Engine, StageTwoWithoutThresholdsShowsPositionZero)
{
    // Only one threshold is given, and after eleven ticks the countdown is in stage 2 at position
    // 0, using that threshold's background colour 11.
    eventType(4, "TickvaneQRV=1\r\nDSTProgrammed=1\r\nDSTSeconds0=10\r\nDSTBackColour0=11\r\n");
    drop(0, alarmBody(6, 4));
    for (int i = 0; i < 11; ++i)
        tick();
    EXPECT_EQ(countdown.Queue().Head().DSTCurrentStage(), 2);
    EXPECT_EQ(countdown.Queue().Head().DSTPosition(), 0);
    EXPECT_EQ(shown().backColour, 11);
    EXPECT_EQ(shown().headerText, "STAGE 2");
}

TEST_F(Engine, TheNextCountdownTakesOverWhenTheHeadEnds)
{
    eventType(3, "TickvaneTime=40\r\n");
    drop(0, alarmBody(5, 1));
    drop(1, alarmBody(6, 3));
    // Both requests are read on the first tick, so event 6 runs on the clock while event 5 holds
    // the window; on the 32nd tick it has 40 - 31 = 9 s left.
    for (int i = 0; i < 31; ++i)
        tick();
    EXPECT_EQ(shown().timeText, "END"); // T = 0 of event 5
    EXPECT_EQ(queued(), QList<qint32>{6});
    EXPECT_EQ(played("System/Zek06.wav"), 1);
    tick();
    EXPECT_EQ(countdown.CurrentEventNumber(), 6);
    EXPECT_EQ(shown().timeText, "9");
}

// A dual-stage head holds the window past the due time of the one behind it.
TEST_F(Engine, ACountdownThatWaitedPastItsEndGoesWithinOneTick)
{
    eventType(3, "TickvaneTime=70\r\n");
    drop(0, alarmBody(5, 3));
    drop(1, alarmBody(6, 2));
    // Event 5 was due 70 s after the first tick, so after 361 ticks it is 361 - 70 = 291 s past
    // its end.
    for (int i = 0; i < 361; ++i)
        tick();
    ASSERT_EQ(queued(), (QList<qint32>{5}));
    tick(); // event 5 was due 291 s ago
    EXPECT_TRUE(countdown.Queue().IsEmpty());
    EXPECT_FALSE(shown().visible);
}

// A tick that comes late still ends the countdown: end sound, and the
// next one takes over at once.
TEST_F(Engine, ALateTickStillSoundsTheEnd)
{
    eventType(3, "TickvaneTime=40\r\n");
    drop(0, alarmBody(5, 1));
    drop(1, alarmBody(6, 3));
    for (int i = 0; i < 30; ++i)
        tick();
    ASSERT_EQ(shown().timeText, "1");
    // The skipped second means T never equals 0, yet the end sound still plays exactly once, and
    // the second tick below does not repeat it.
    clock.advance(1000); // the timer fired late: T goes from 1 to -1
    tick();
    EXPECT_EQ(played("System/Zek06.wav"), 1);
    EXPECT_EQ(queued(), QList<qint32>{6});
    EXPECT_EQ(shown().timeText, "END");
    tick();
    EXPECT_EQ(played("System/Zek06.wav"), 1);
}

TEST_F(Engine, AClockJumpNeitherOverflowsNorStopsTheCountdown)
{
    drop(0, alarmBody(5, 1));
    tick();
    // Turning the clock back ten hours leaves more than 36000 s to go, and the shown value stops
    // at 32767 instead of wrapping.
    clock.advance(-10LL * 3600 * 1000);
    tick();
    EXPECT_EQ(shown().timeText, "32767");
    // The clock is now ten hours past the due time, and one tick clears the queue with a single
    // end sound.
    clock.advance(20LL * 3600 * 1000);
    tick();
    EXPECT_TRUE(countdown.Queue().IsEmpty());
    EXPECT_EQ(played("System/Zek06.wav"), 1);
    EXPECT_EQ(errors(), "");
}

TEST_F(Engine, WaitingRequestsAreReadInNumberOrderWithinOneTick)
{
    // Read in number order (3, 4, 7), event 5 is added and then cancelled, leaving only event 8;
    // every request file is deleted once read.
    drop(7, "[Alarm]\r\nEventNumber=5\r\nAlarm=False\r\n");
    drop(3, alarmBody(5, 1));
    drop(4, alarmBody(8, 1));
    tick();
    EXPECT_EQ(queued(), QList<qint32>{8});
    EXPECT_EQ(QDir(folder.file("Temp")).entryList(QDir::Files), QStringList());
}

// A file that is not a numbered request is never read and never keeps
// Tickvane running.
TEST_F(Engine, AStrayRequestFileIsReportedOnceAndDoesNotKeepItAlive)
{
    drop(0, alarmBody(5, 1));
    request("abc.tickvane", alarmBody(6, 1));
    // A leading-zero name is also not taken as a numbered request, so event 7 is never queued.
    request("007.tickvane", alarmBody(7, 1));
    tick();
    tick();
    EXPECT_EQ(queued(), QList<qint32>{5});
    EXPECT_EQ(errors().count("Temp\\abc.tickvane skipped"), 1);
    // Cancelling event 5 empties the queue, and the program shuts down even though the stray file
    // is still on disk.
    load("[Alarm]\r\nEventNumber=5\r\nAlarm=False\r\n");
    tick();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(QFile::exists(folder.file("Temp/abc.tickvane")));
}

TEST_F(Engine, NothingToShowEndsTheProgramAtTheFirstTick)
{
    tick();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_FALSE(shown().visible);
}

TEST_F(Engine, TheShutdownFlagEndsTheProgramWhateverIsQueued)
{
    drop(0, alarmBody(5, 1));
    tick();
    // Creating the flag file ends the program on the next tick, with a logged line and one beep,
    // and later ticks do not shut it down again.
    folder.write("Temp/co49430.qgf", "");
    tick();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(errors().endsWith(" : 0  - Shutdown flag exists - 1/0/0\r\n")) << errors().constData();
    EXPECT_EQ(sound.beeps, 1);
    tick();
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(Engine, TheWindowIsKeptOnTheScreenAndADragStops)
{
    // Screen size is given in twips, 15 per pixel; the window's right edge is clamped to the
    // screen width, which implies a width of 3420.
    countdown.SetScreenSize({1024 * 15, 768 * 15});
    drop(0, alarmBody(5, 1));
    tick();
    countdown.Display().left = 14000;
    countdown.Display().top = -30;
    countdown.Display().dragging = true;
    tick();
    EXPECT_EQ(shown().left, 1024 * 15 - 3420);
    EXPECT_EQ(shown().top, 0);
    EXPECT_FALSE(shown().dragging);
}

// The host may send a single-stage countdown that already ended into stage
// 2: that stage ends as the first did, with the end sound, and gives way at
// once to the countdown waiting behind it.
TEST_F(Engine, AStageTwoStartedAfterTheEndEndsAgainWithItsSound)
{
    eventType(3, "TickvaneTime=1000\r\n");
    drop(0, alarmBody(5, 1));
    for (int i = 0; i < 31; ++i)
        tick();
    ASSERT_EQ(shown().timeText, "END");
    ASSERT_EQ(played("System/Zek06.wav"), 1);

    // StartStage2 restarts the already-ended event 5 as a 300-second second stage ahead of event
    // 6, and its end plays Zek06 a second time.
    drop(0, "[Control]\r\nMessage=StartStage2\r\n");
    drop(1, alarmBody(6, 3));
    tick();
    ASSERT_EQ(queued(), (QList<qint32>{5, 6}));
    EXPECT_EQ(shown().timeText, "300");
    for (int i = 0; i < 300; ++i)
        tick();
    EXPECT_EQ(shown().timeText, "END");
    EXPECT_EQ(played("System/Zek06.wav"), 2);
    EXPECT_EQ(queued(), QList<qint32>{6});
}
