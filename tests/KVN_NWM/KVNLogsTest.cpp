/*
 * Checks the two text logs kept under System: the debug log written by LogMyStuff and the traffic
 * log written by LogTraffic. The fixture's clock, settings, error text and statistics show when a
 * line is written and how it is laid out. The cases also cover dropping a tail of NUL bytes,
 * reporting an unwritable path, and stopping the traffic log once it is past TrafficLogLimit.
 */
#include "KVNFixture.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNLogs.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// A single separator byte, used to build framed text field by field.
const QByteArray C(1, kvn::Separator);

struct KVNLogsTest : KVNFixture {
    QByteArray debugLog() const { return folder.read("System/KVN.log"); }
    QByteArray trafficLog() const { return folder.read("System/KvnTrfc.log"); }
    // Sparse, but ending in a line's end: a tail of NUL bytes would be
    // taken for one a power cut left, and dropped.
    void trafficLogOfSize(qint64 size) const
    {
        QFile f(folder.file("System/KvnTrfc.log"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Resizing to size - 1 and then writing the newline as the last byte leaves the file
        // exactly size bytes long.
        ASSERT_TRUE(f.resize(size - 1));
        ASSERT_TRUE(f.seek(size - 1));
        ASSERT_EQ(f.write("\n"), 1);
    }
};

} // namespace

TEST_F(KVNLogsTest, DebugLineOnlyWhenDebugIsOnOrForced)
{
    LogMyStuff("quiet", false);
    EXPECT_FALSE(QFile::exists(folder.file("System/KVN.log")));
    EXPECT_EQ(Stats().StatCount(30), 0);

    // Because it is forced, this line is written although Debug is still off, as the first call
    // showed.
    LogMyStuff("abc", true);
    Settings().Debug = -3; // any value but 0 is on
    // Advancing the clock by 1000 moves the stamp on by one second, from 10:20:30 to 10:20:31.
    clock.advance(1000);
    LogMyStuff("def", false);
    EXPECT_EQ(debugLog(), "10:20:30 14/12/26 Rev.7 : abc\r\n10:20:31 14/12/26 Rev.7 : def\r\n");
    // StatCount(30) counts each debug line written: two here, and none for the quiet call.
    EXPECT_EQ(Stats().StatCount(30), 2);
}

TEST_F(KVNLogsTest, UnwritableDebugLogIsReportedAndNotCounted)
{
    QDir(folder.path()).mkpath("System/KVN.log"); // a folder where the file should be
    LogMyStuff("abc", true);
    EXPECT_TRUE(errors().contains("LogMyStuffError 70 (" + QFile::encodeName(folder.file("System/KVN.log"))
                                  + " is a folder, not a regular file: not written) in procedure LogMyStuff of"
                                    " Module KVNNetManager"));
    // The count grows only when the line actually reaches the file.
    EXPECT_EQ(Stats().StatCount(30), 0);
}

// After a power cut the logs may end in NUL bytes: the next line follows
// the last whole one.
TEST_F(KVNLogsTest, TheFirstLineOfARunFollowsTheLastWholeOne)
{
    Settings().TrafficLogging = true;
    for (const char* log : {"System/KVN.log", "System/KvnTrfc.log"})
        folder.write(log, "before\r\n" + QByteArray(27, '\0'));
    LogMyStuff("after", true);
    LogTraffic("TX:", "10.0.0.5", "after");
    EXPECT_EQ(debugLog(), "before\r\n10:20:30 14/12/26 Rev.7 : after\r\n");
    EXPECT_TRUE(trafficLog().startsWith("before\r\nTX: 10.0.0.5")) << trafficLog().toPercentEncoding().constData();
    EXPECT_FALSE(trafficLog().contains('\0'));
}

TEST_F(KVNLogsTest, TrafficLineWritesNothingWhileOff)
{
    LogTraffic("TX:", "10.0.0.5", "abc");
    EXPECT_FALSE(QFile::exists(folder.file("System/KvnTrfc.log")));
}

TEST_F(KVNLogsTest, TrafficLineColumns)
{
    Settings().TrafficLogging = true;
    const struct {
        const char* tag;
        const char* address;
        const char* start;
    } cases[] = {
        {"TX:", "10.0.0.5", "TX: 10.0.0.5        "},
        {"--", "", "--                  "},
        {">>RX:", "10.0.0.5", ">>RX:10.0.0.5        "},
        {"EVENT RX:", "", "EVENT RX:                "},
        {"TU:", "255.255.255.255.x", "TU: 255.255.255.255.x"},
    };
    QByteArray expected;
    for (const auto& c : cases) {
        LogTraffic(c.tag, c.address, "hello");
        expected += QByteArray(c.start) + "10:20:30 14/12/26 hello\r\n";
    }
    EXPECT_EQ(trafficLog(), expected);
}

TEST_F(KVNLogsTest, FramedTextIsShownDecodedWithCommas)
{
    Settings().TrafficLogging = true;
    const QByteArray plain = "CMD" + C + "12" + C + "5" + C + C + C + "3";
    LogTraffic("TX:", "10.0.0.5", FrameBody(plain));
    LogTraffic("TX:", "10.0.0.5", "PAK" + C + "7" + C + "14" + C + "0"); // plain: only the commas change
    QByteArray damaged = FrameBody(plain);
    // Changing one byte makes the frame undecodable, and such a frame is logged with empty text.
    damaged[3] = char(damaged[3] + 1);
    LogTraffic(">>RX:", "10.0.0.5", damaged);
    EXPECT_EQ(trafficLog(), "TX: 10.0.0.5        10:20:30 14/12/26 CMD,12,5,,,3\r\n"
                            "TX: 10.0.0.5        10:20:30 14/12/26 PAK,7,14,0\r\n"
                            ">>RX:10.0.0.5        10:20:30 14/12/26 \r\n");
}

TEST_F(KVNLogsTest, TrafficLogStopsOncePastItsLimit)
{
    Settings().TrafficLogging = true;
    trafficLogOfSize(TrafficLogLimit);
    LogTraffic("TX:", "a", "x"); // at the limit it still grows
    EXPECT_TRUE(Settings().TrafficLogging);
    const qint64 grown = QFile(folder.file("System/KvnTrfc.log")).size();
    EXPECT_GT(grown, TrafficLogLimit);

    // Now that the file is past the limit, the call writes nothing, turns TrafficLogging off and
    // reports no error.
    LogTraffic("TX:", "a", "y");
    EXPECT_FALSE(Settings().TrafficLogging);
    EXPECT_EQ(QFile(folder.file("System/KvnTrfc.log")).size(), grown);
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(KVNLogsTest, UnwritableTrafficLogIsReported)
{
    Settings().TrafficLogging = true;
    QDir(folder.path()).mkpath("System/KvnTrfc.log");
    LogTraffic("TX:", "a", "x");
    EXPECT_TRUE(errors().contains("LogTrafficError 70 (" + QFile::encodeName(folder.file("System/KvnTrfc.log"))
                                  + " is a folder, not a regular file: not written) in procedure LogTraffic of"
                                    " Module KVNNetManager"));
    // A failed write is reported but, unlike the size limit, leaves logging on.
    EXPECT_TRUE(Settings().TrafficLogging);
}
