/*
 * Tests the Tickvane program around the engine. It covers Form_Load's single-copy lock, reading
 * Temp/Tickvane.tickvane and the saved position in Tickvane.ini at start-up, and the end that
 * comes when nothing is queued. That end saves the position, frees the lock and deletes leftover
 * numbered and start requests. Instead of waiting on the real timer, tests advance the fake clock
 * and call tmrTickvane_Timer directly.
 */
#include "CountdownFixture.h"
#include "common/ProgramStart.h"
#include "platform/runtime/Paths.h"
#include "support/OrderedDiskSync.h"
#include "support/QtApp.h"
#include "support/SmallFileSystem.h"

#include <cerrno>

#include <QFile>

namespace {
struct Program : CountdownFixture {
    // A Qt application object is made first, so Tickvane's timer and signals can be used.
    // finished() counts Tickvane::finished signals in ends.
    Program() { QtApp(); }
    int finished(Tickvane& t)
    {
        QObject::connect(&t, &Tickvane::finished, [this] { ++ends; });
        return 0;
    }
    int ends = 0;
};
} // namespace

TEST_F(Program, ASecondCopyEndsAtOnceAndLeavesTheFirstAlone)
{
    request("0.tickvane", alarmBody(5, 1));
    Tickvane first;
    ASSERT_TRUE(first.Form_Load());
    Tickvane second;
    // The second copy's Form_Load returns false and logs "Timer Already Running". It reads no
    // request, starts no timer and writes no Tickvane.ini, while the first copy keeps running.
    EXPECT_FALSE(second.Form_Load());
    EXPECT_TRUE(errors().endsWith(" : 0  - Timer Already Running - 1/0/0\r\n")) << errors().constData();
    EXPECT_TRUE(second.Countdown().Queue().IsEmpty());
    EXPECT_FALSE(second.tmrTickvane().isActive());
    EXPECT_FALSE(QFile::exists(folder.file("Tickvane.ini")));
    EXPECT_TRUE(first.tmrTickvane().isActive());
    EXPECT_EQ(first.Countdown().Queue().Count(), 1);
}

// A lock that cannot be made (Temp/ full) ends the start as another copy
// does, but its error file says why, with the error met: "Timer Already
// Running" would send the operator after a copy that is not there.
TEST_F(Program, AStartWhoseLockCannotBeMadeSaysWhyInItsErrorFile)
{
    // Temp/ is mounted as a 64 KiB file system and then filled, so the lock file cannot be made.
    // The test is skipped where no such mount is possible.
    SmallFileSystem temp(folder.file("Temp"), 64 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    request("0.tickvane", alarmBody(5, 1));
    ASSERT_TRUE(temp.fill());
    Tickvane t;
    EXPECT_FALSE(t.Form_Load());
    EXPECT_EQ(RefusedStartStatus(), 1);
    EXPECT_FALSE(errors().contains("Timer Already Running")) << errors().constData();
    EXPECT_TRUE(errors().contains(" : 61 Disk full - cannot make the lock file "
                                  + rt::PathBytes(folder.file("Temp/Tickvane.lck"))))
        << errors().constData();
    EXPECT_TRUE(errors().contains("No space left on device")) << errors().constData();
    EXPECT_FALSE(t.tmrTickvane().isActive());
}

// The lock needs no sync: a disk whose syncs fail does not keep the
// program from its start.
TEST_F(Program, AStartWhoseSyncsFailRuns)
{
    request("0.tickvane", alarmBody(5, 1));
    OrderedDiskSync disk;
    // Every sync fails with EIO, yet the start must still succeed and queue the request.
    disk.Fail([](const QByteArray&) { return EIO; });
    Tickvane t;
    EXPECT_TRUE(t.Form_Load()) << errors().constData();
    EXPECT_TRUE(t.tmrTickvane().isActive());
    EXPECT_EQ(t.Countdown().Queue().Count(), 1);
}

TEST_F(Program, StartUpReadsTheStartRequestAndTheTickTheNumberedOnes)
{
    request("Tickvane.tickvane", alarmBody(5, 1));
    request("5.tickvane", alarmBody(6, 1));
    Tickvane t;
    // At start-up the position defaults to 200, 200 and the timer interval is 1000 ms. 5.tickvane
    // is left for the first tick, which queues its event as the second entry.
    ASSERT_TRUE(t.Form_Load());
    EXPECT_EQ(t.Countdown().Queue().Count(), 1);
    EXPECT_EQ(t.Countdown().CurrentEventNumber(), 5);
    EXPECT_TRUE(t.Countdown().Display().visible);
    EXPECT_EQ(t.tmrTickvane().interval(), 1000);
    EXPECT_EQ(t.Countdown().Display().top, 200);
    EXPECT_EQ(t.Countdown().Display().left, 200);
    clock.advance(1000);
    t.Countdown().tmrTickvane_Timer();
    EXPECT_EQ(t.Countdown().Queue().Count(), 2);
}

TEST_F(Program, WithNothingToShowTheFirstTickEndsItAndSavesThePlace)
{
    folder.write("Tickvane.ini", "[Position]\r\nTop=1500\r\nLeft=3000\r\n");
    Tickvane t;
    finished(t);
    ASSERT_TRUE(t.Form_Load());
    EXPECT_FALSE(t.Countdown().Display().visible);
    EXPECT_EQ(t.Countdown().Display().top, 1500);
    EXPECT_EQ(t.Countdown().Display().left, 3000);
    // The left edge is moved to 2900 before the ending tick, and the saved ini must hold it. The
    // next copy can then take the lock.
    t.Countdown().Display().left = 2900;
    clock.advance(1000);
    t.Countdown().tmrTickvane_Timer();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(t.tmrTickvane().isActive());
    EXPECT_EQ(folder.read("Tickvane.ini"), "[Position]\r\nTop=1500\r\nLeft=2900\r\n");
    Tickvane next; // the lock went with the program's end
    EXPECT_TRUE(next.Form_Load());
}

TEST_F(Program, APositionThatIsNotANumberIsReportedAndTheDefaultKept)
{
    // "high" is no number, so Top keeps its default of 200 and Form_Load logs Error 13.
    folder.write("Tickvane.ini", "[Position]\r\nTop=high\r\n");
    Tickvane t;
    t.Form_Load();
    EXPECT_EQ(t.Countdown().Display().top, 200);
    EXPECT_TRUE(errors().contains("Error 13 (Type mismatch) in procedure Form_Load of Form frmElvoraCountdown"));
}

TEST_F(Program, ShutdownRemovesTheRequestsLeftOnly)
{
    request("0.tickvane", alarmBody(5, 1));
    Tickvane t;
    finished(t);
    ASSERT_TRUE(t.Form_Load());
    request("4.tickvane", alarmBody(6, 1));
    request("Tickvane.tickvane", alarmBody(7, 1));
    request("notes.tickvane", "");
    folder.write("Temp/co49430.qgf", "");
    clock.advance(1000);
    // After this tick ends the program, 4.tickvane and Tickvane.tickvane are gone. notes.tickvane,
    // not a numbered name, stays.
    t.Countdown().tmrTickvane_Timer();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(QFile::exists(folder.file("Temp/4.tickvane")));
    EXPECT_FALSE(QFile::exists(folder.file("Temp/Tickvane.tickvane")));
    EXPECT_TRUE(QFile::exists(folder.file("Temp/notes.tickvane")));
}

TEST_F(Program, AClearRequestWithNothingQueuedIsOnlyDeleted)
{
    request("0.tickvane", "[Control]\r\nMessage=Clear\r\n");
    Tickvane t;
    finished(t);
    ASSERT_TRUE(t.Form_Load());
    // An empty queue reads a control file as the reset of event 0.
    EXPECT_EQ(ends, 0);
    EXPECT_FALSE(QFile::exists(folder.file("Temp/0.tickvane")));
}
