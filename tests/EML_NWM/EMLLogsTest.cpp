// The debug log and the trimming of the logs.
#include "EMLFixture.h"

#include "EML_NWM/EMLLogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Writes numbered log files of a known size for the trim cases.
struct EMLLogs : EMLFixture {
    // `count` lines of `length` bytes each, CR LF included, numbered.
    void writeLog(const QString& file, int count, int length)
    {
        QFile f(folder.file(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each line is its number padded with dots to length - 2, then CR LF: length 100 gives "1"
        // plus 97 dots plus CR LF.
        for (int i = 1; i <= count; ++i)
            f.write(QByteArray::number(i).leftJustified(length - 2, '.') + "\r\n");
    }
};

TEST_F(EMLLogs, LinesHaveTheTimeAndGoOnlyWhileDebugIsOn)
{
    // The still clock makes the stamp fixed: the time, two blanks, the day/month/year, then " : ".
    clock.set(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 1)));
    LogMyStuff("first");
    EXPECT_EQ(debugLog(), "09:05:01  07/03/26 : first\r\n");
    EmailSettings().Debug = 0;
    // The file is removed first, so its absence shows that nothing was written.
    QFile::remove(folder.file("System/EML.log"));
    LogMyStuff("second");
    EXPECT_FALSE(QFile::exists(folder.file("System/EML.log")));
}

// After a power cut the log may end in NUL bytes: the next line follows
// the last whole one.
TEST_F(EMLLogs, TheFirstLineOfARunFollowsTheLastWholeOne)
{
    clock.set(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 1)));
    folder.write("System/EML.log", "before\r\n" + QByteArray(27, '\0'));
    LogMyStuff("after");
    EXPECT_EQ(debugLog(), "before\r\n09:05:01  07/03/26 : after\r\n");
}

TEST_F(EMLLogs, ALogBeyondTenMillionBytesStartsAnew)
{
    folder.write("System/EML.log", QByteArray(10'000'000, 'x'));
    LogMyStuff("kept");
    // A log of exactly 10,000,000 bytes is not beyond the limit, so the line is added: its text
    // plus the 18-byte stamp "09:05:01  07/03/26".
    EXPECT_EQ(QFileInfo(folder.file("System/EML.log")).size(), 10'000'000 + qint64(QByteArray(" : kept\r\n").size()) + 18);
    // One byte more makes the log start anew.
    folder.write("System/EML.log", QByteArray(10'000'001, 'x'));
    LogMyStuff("new");
    EXPECT_TRUE(debugLog().endsWith(" : new\r\n"));
    EXPECT_LT(debugLog().size(), 100);
}

TEST_F(EMLLogs, ATrimKeepsTheLinesBeyondFortyPercentOfTheLimit)
{
    // 10,000 lines of 100 bytes make 1,000,000 bytes, exactly the limit.
    writeLog("System/EML.log", 10000, 100);
    LimitLogSize("\\system\\EML.Log", 1'000'000);
    const QByteArray log = debugLog();
    EXPECT_EQ(log.size(), 600'100);
    EXPECT_EQ(log.count("\r\n"), 6001);
    EXPECT_TRUE(log.startsWith("4000."));
    EXPECT_TRUE(log.endsWith("10000" + QByteArray(93, '.') + "\r\n"));
    // The scratch copy is gone once the trim is done.
    EXPECT_FALSE(QFile::exists(folder.file("Temp/az34dx66.tmp")));
}

// The trace holds addresses and messages: the trimmed copy that replaces
// it is as private as the trace was.
TEST_F(EMLLogs, ATrimmedLogKeepsItsRights)
{
    for (const QFileDevice::Permissions rights :
         {QFileDevice::ReadOwner | QFileDevice::WriteOwner,
          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther}) {
        writeLog("System/EMLTrace.Log", 10000, 100);
        ASSERT_TRUE(QFile::setPermissions(folder.file("System/EMLTrace.Log"), rights));
        LimitLogSize("\\system\\EMLTrace.Log", 1'000'000);
        EXPECT_LT(QFileInfo(folder.file("System/EMLTrace.Log")).size(), 1'000'000);
        // The User bits are masked out and only the owner, group and other rights are compared.
        EXPECT_EQ(QFile::permissions(folder.file("System/EMLTrace.Log")) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                  rights);
    }
}

TEST_F(EMLLogs, SmallAndEmptyLogsAndTheSmallestLimit)
{
    writeLog("System/EML.log", 10, 100);
    const QByteArray small = debugLog();
    LimitLogSize("\\System\\EML.log", 1'000'000);
    EXPECT_EQ(debugLog(), small);

    folder.write("System/EML.log", "");
    LimitLogSize("\\System\\EML.log", 1'000'000);
    EXPECT_EQ(debugLog(), "");
    EXPECT_TRUE(QFile::exists(folder.file("System/EML.log")));

    writeLog("System/EML.log", 200, 100); // 20,000 bytes
    LimitLogSize("\\System\\EML.log", 5000);  // acts as 20,000: keeps beyond 8,000
    EXPECT_EQ(debugLog().size(), 121 * 100);
    EXPECT_TRUE(debugLog().startsWith("80."));

    // A missing log is not created.
    LimitLogSize("\\System\\Missing.log", 1'000'000);
    EXPECT_FALSE(QFile::exists(folder.file("System/Missing.log")));
}

TEST_F(EMLLogs, AFailedTrimLeavesTheWholeLog)
{
    writeLog("System/EML.log", 10000, 100);
    const QByteArray before = debugLog();
    // A folder in the scratch file's place makes its write fail.
    ASSERT_TRUE(QDir().mkpath(folder.file("Temp/az34dx66.tmp"))); // the scratch copy cannot be written
    LimitLogSize("\\System\\EML.log", 1'000'000);
    EXPECT_EQ(debugLog(), before);
    EXPECT_TRUE(errorFile().contains("LimitLogSizeError")) << errorFile().constData();
}

TEST_F(EMLLogs, TheTimerTrimsBothLogs)
{
    writeLog("System/EML.log", 10000, 100);
    writeLog("System/EMLTrace.Log", 10001, 100);
    tmrLogSizeCheck_Timer();
    EXPECT_EQ(folder.read("System/EML.log").size(), 600'100);
    EXPECT_EQ(folder.read("System/EMLTrace.Log").size(), 600'200);
}

} // namespace
