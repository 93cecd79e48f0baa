/*
 * Exercises the statistics counters: a table of numbered counters with optional descriptors,
 * titled blocks written to the stats log, and a once-a-day totals write in the minute 23:59. The
 * fixture names counters 0 and 1 and reads the log back from the test folder. at() moves the fake
 * clock to a December day, and a folder made at the log's path makes writes fail. Judged by the
 * expected text, a block starts with a blank line and an upper-cased title stamped with the clock.
 * Lines end in CRLF, and only described counters get a line.
 */
#include "KVNFixture.h"
#include "KVN_NWM/protocol/clsStats.h"

#include <QDir>
#include <QLocale>
#include <gtest/gtest.h>
#include <limits>

namespace {

struct clsStatsTest : KVNFixture {
    clsStatsTest()
    {
        stats.InitiateStat(0, "Polls Received");
        stats.InitiateStat(1, "Total Messages from Modules");
    }
    QByteArray statsLog() const { return folder.read("System/KvnStats.log"); }
    // The seconds default to zero, so at(15, 0, 0) means exactly midnight.
    void at(int day, int hour, int minute, int second = 0)
    {
        clock.set(QDateTime(QDate(2026, 12, day), QTime(hour, minute, second)));
    }
    // A directory at the log's own path stops it being opened as a file; rmdir takes the directory
    // away again.
    void blockTheLog() const { QDir(folder.path()).mkpath("System/KvnStats.log"); }
    void unblockTheLog() const { QDir(folder.path()).rmdir("System/KvnStats.log"); }

    clsStats stats;
};

} // namespace

TEST_F(clsStatsTest, AllZeroBlock)
{
    stats.WriteStatsLog(StatsLogFile, "Program Shut-Down Stats", false);
    // With every count zero the number column is two wide: one digit plus one space.
    EXPECT_EQ(statsLog(), "\r\n===== PROGRAM SHUT-DOWN STATS 14/12/26 10:20:30 =====\r\n"
                          " 0  Polls Received\r\n"
                          " 0  Total Messages from Modules\r\n");
}

TEST_F(clsStatsTest, NumbersStandRightAlignedOneWiderThanTheLongestCount)
{
    // "1,234" is five characters, so the column is six wide and the zero gets five leading spaces.
    stats.StatCount(1, 1234);
    stats.StatCount(200, -5); // no descriptor: widens nothing here, gets no line
    stats.WriteStatsLog(StatsLogFile, "Interim Daily Stats", false);
    EXPECT_EQ(statsLog(), "\r\n===== INTERIM DAILY STATS 14/12/26 10:20:30 =====\r\n"
                          "     0  Polls Received\r\n"
                          " 1,234  Total Messages from Modules\r\n");
}

TEST_F(clsStatsTest, CountsAreGroupedByTheSystemsSeparator)
{
    // The local struct sets a German locale for this test only. Its destructor restores the system
    // locale even when an expectation fails, and German groups digits with dots.
    struct LocaleOfTheTest {
        LocaleOfTheTest() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
        ~LocaleOfTheTest() { QLocale::setDefault(QLocale::system()); }
    } german;
    stats.StatCount(1, 1234567);
    stats.WriteStatsLog(StatsLogFile, "Interim Daily Stats", false);
    EXPECT_TRUE(statsLog().contains(" 1.234.567  Total Messages from Modules\r\n")) << statsLog().constData();
}

TEST_F(clsStatsTest, UndescribedCounterWidensTheColumn)
{
    // The top qint32 value grouped as "2,147,483,647" is 13 characters, so the column is 14 wide:
    // 13 spaces before each 0. The value itself is never printed, since it has no descriptor.
    stats.StatCount(256, std::numeric_limits<qint32>::max());
    stats.WriteStatsLog(StatsLogFile, "x", false);
    EXPECT_TRUE(statsLog().endsWith("\r\n             0  Polls Received\r\n             0  Total Messages from Modules\r\n"));
    EXPECT_FALSE(statsLog().contains("2,147,483,647"));
}

// Only a write passed true clears. The shut-down and interim blocks leave counter 0 at 1. The
// daily block zeroes described counter 0 but keeps undescribed counter 5, and all three blocks
// show the one poll.
TEST_F(clsStatsTest, BlocksAppendAndOnlyTheDailyOneClears)
{
    stats.IncreaseStat(0);
    stats.StatCount(5, 9); // counts without a descriptor
    stats.WriteStatsLog(StatsLogFile, "Program Shut-Down Stats", false);
    stats.WriteStatsLog(StatsLogFile, "Interim Daily Stats", false);
    EXPECT_EQ(stats.StatCount(0), 1);
    stats.WriteStatsLog(StatsLogFile, "Daily Stats Totals", true);
    EXPECT_EQ(stats.StatCount(0), 0);
    EXPECT_EQ(stats.StatCount(5), 9);
    EXPECT_EQ(statsLog().count(" 1  Polls Received\r\n"), 3);
}

TEST_F(clsStatsTest, NumbersOutsideTheTableAreIgnored)
{
    // Number 256 is accepted elsewhere, so -1 and 257 fall just outside the table. Every call on
    // them is ignored, reads give 0 and "", and no error is logged.
    for (qint16 n : {qint16(-1), qint16(257)}) {
        stats.InitiateStat(n, "nothing");
        stats.Descriptor(n, "nothing");
        stats.IncreaseStat(n);
        stats.StatCount(n, 5);
        EXPECT_EQ(stats.StatCount(n), 0);
        EXPECT_EQ(stats.Descriptor(n), "");
    }
    stats.WriteStatsLog(StatsLogFile, "x", false);
    EXPECT_FALSE(statsLog().contains("nothing"));
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(clsStatsTest, InitiateNamesAndZeroes)
{
    stats.StatCount(3, 8);
    // Naming a counter also resets its count, here from 8 to 0.
    stats.InitiateStat(3, "Events sent to Isolation List");
    EXPECT_EQ(stats.StatCount(3), 0);
    EXPECT_EQ(stats.Descriptor(3), "Events sent to Isolation List");
}

TEST_F(clsStatsTest, DailyBlockOncePerDayInTheMinute2359)
{
    stats.IncreaseStat(0);
    at(14, 23, 58, 59);
    // At 23:58:59 the minute has not come, so nothing is written.
    stats.CheckDailyStatsTotalWrite(StatsLogFile);
    EXPECT_TRUE(statsLog().isEmpty());

    at(14, 23, 59, 5);
    // The first check inside 23:59 writes the block and clears the counts. The checks at :22 and
    // :39 write nothing more, so the increase made between them survives into the next day.
    stats.CheckDailyStatsTotalWrite(StatsLogFile);
    stats.IncreaseStat(0);
    at(14, 23, 59, 22);
    stats.CheckDailyStatsTotalWrite(StatsLogFile);
    at(14, 23, 59, 39);
    stats.CheckDailyStatsTotalWrite(StatsLogFile);
    EXPECT_EQ(statsLog(), "\r\n===== DAILY STATS TOTALS 14/12/26 23:59:05 =====\r\n"
                          " 1  Polls Received\r\n"
                          " 0  Total Messages from Modules\r\n");
    EXPECT_EQ(stats.StatCount(0), 1); // counted after the block: kept for the next day

    // A check at midnight writes nothing. The next day's 23:59 check writes again, showing the
    // carried count.
    at(15, 0, 0);
    stats.CheckDailyStatsTotalWrite(StatsLogFile);
    at(15, 23, 59, 10);
    stats.CheckDailyStatsTotalWrite(StatsLogFile);
    EXPECT_EQ(statsLog().count("DAILY STATS TOTALS"), 2);
    EXPECT_TRUE(statsLog().endsWith("===== DAILY STATS TOTALS 15/12/26 23:59:10 =====\r\n"
                                    " 1  Polls Received\r\n"
                                    " 0  Total Messages from Modules\r\n"));
}

TEST_F(clsStatsTest, FailedWriteKeepsTheCountsAndIsRetriedWithinTheMinute)
{
    stats.StatCount(1, 42);
    // With the log blocked, the write fails with error 70. The counts are kept and the day is not
    // marked done, so the check at :18 in the same minute retries, writes 42 and clears.
    blockTheLog();
    at(14, 23, 59, 1);
    stats.CheckDailyStatsTotalWrite(StatsLogFile);
    EXPECT_EQ(stats.StatCount(1), 42);
    EXPECT_TRUE(errors().contains("WriteStatsLogError 70 (" + QFile::encodeName(folder.file("System/KvnStats.log"))
                                  + " is a folder, not a regular file: not written) in procedure WriteStatsLog of"
                                    " Class Module clsStats"));

    unblockTheLog();
    at(14, 23, 59, 18);
    stats.CheckDailyStatsTotalWrite(StatsLogFile);
    EXPECT_EQ(stats.StatCount(1), 0);
    EXPECT_TRUE(statsLog().contains("42  Total Messages from Modules\r\n"));
}

TEST_F(clsStatsTest, OverflowKeepsTheTopValueAndIsReported)
{
    stats.StatCount(7, std::numeric_limits<qint32>::max());
    // An increase at the top value saturates instead of wrapping, and logs error 6 (Overflow).
    stats.IncreaseStat(7);
    EXPECT_EQ(stats.StatCount(7), std::numeric_limits<qint32>::max());
    EXPECT_TRUE(errors().contains(" : 6 Overflow - IncreaseStatError 6 (Overflow) in procedure IncreaseStat of Class "
                                  "Module clsStats - "));
}

TEST_F(clsStatsTest, FullErrorCounterReportsItsOverflowOnce)
{
    ProgramProfile p = Program();
    // Every logged error increases counter 29. Once that counter is full, its own overflow report
    // would increase it again; the test expects that report exactly once.
    p.onErrorLogged = [](const QByteArray&) { Stats().IncreaseStat(29); };
    SetProgram(p);
    Stats().StatCount(29, std::numeric_limits<qint32>::max());
    Stats().IncreaseStat(29);
    EXPECT_EQ(errors().count("IncreaseStatError"), 1);
    EXPECT_EQ(Stats().StatCount(29), std::numeric_limits<qint32>::max());
}

TEST_F(clsStatsTest, BrennorCounterNames)
{
    clsStats named;
    // Counter 14 is counted before the names are set up, and its count survives because it gets no
    // name.
    named.IncreaseStat(14);
    InitiateBrennorStats(named);
    EXPECT_EQ(named.Descriptor(0), "Polls Received");
    EXPECT_EQ(named.Descriptor(14), "");
    EXPECT_EQ(named.StatCount(14), 1); // unnamed numbers keep counting
    EXPECT_EQ(named.Descriptor(29), "Errors Logged");
    EXPECT_EQ(named.Descriptor(30), "Debug Loggings");
    EXPECT_EQ(named.Descriptor(31), "");
}
