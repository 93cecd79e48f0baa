/*
 * Tests how LoadPXONWMData turns PXOSettingsFile keys into PxoSettings(): defaults, rejected or
 * clamped values, number parsing, and ports and delivery times. It also tests how LogMyStuff
 * writes, resumes and restarts the debug log. Each case writes a key, reloads, and checks the
 * setting, the file as rewritten, or the accumulated errors() text.
 */
#include "PXOFixture.h"

#include "PXO_NWM/PXOLogs.h"
#include "common/Settings.h"

namespace {
using PXOSettingsTest = PXOFixture;

// Writes into the [Setup] section. The ZekAddress tests write to [SetUp] directly.
void setup(const QByteArray& key, const QByteArray& value) { WriteToIniFile("Setup", key, value, PXOSettingsFile); }
} // namespace

TEST_F(PXOSettingsTest, TheNodeTimeOutIsSixtyUnlessAPositiveNumberIsSet)
{
    // A null value leaves the key out. global is the loaded setting, and stored is what the file
    // holds afterwards.
    struct Case {
        const char* value; // nullptr: no key
        qint16 global;
        const char* stored;
    } cases[] = {{nullptr, 60, "60"}, {"0", 60, "60"}, {"abc", 60, "60"}, {"90", 90, "90"},
                 {"-5", 60, "60"},    {"70000", 60, "60"}};
    for (const Case& c : cases) {
        // Settings and file are reset on each case, so no earlier case's value can be read back.
        PxoSettings() = PXOSettings{};
        QFile::remove(folder.file(PXOSettingsFile));
        if (c.value)
            setup("NodeTimeOut", c.value);
        LoadPXONWMData();
        EXPECT_EQ(PxoSettings().NodeTimeOut, c.global) << (c.value ? c.value : "missing");
        EXPECT_EQ(ReadFromIniFile("Setup", "NodeTimeOut", "", PXOSettingsFile), c.stored);
    }
    // 70000, though positive, is beyond qint16's 32767 and falls back to 60 like -5. Both bad
    // texts are named in errors.
    EXPECT_TRUE(errors().contains("PXOMan.ini [Setup] NodeTimeOut: \"70000\"")) << errors().constData();
    EXPECT_TRUE(errors().contains("PXOMan.ini [Setup] NodeTimeOut: \"-5\"")) << errors().constData();
}

TEST_F(PXOSettingsTest, NumbersAreReadFromTheStartOfTheTextAndRoundedHalvesToEven)
{
    // 12.5 gives 12 and 13.5 gives 14: halves round to the even number. "1 2" reads as 12.
    struct Case {
        const char* text;
        qint16 base;
    } cases[] = {{"12.5", 12}, {"13.5", 14}, {"1 2", 12}, {"2047", 2047}, {"x", 0}};
    for (const Case& c : cases) {
        WriteToIniFile("SetUp", "ZekAddress", c.text, PXOSettingsFile);
        LoadPXONWMData();
        EXPECT_EQ(PxoSettings().NodeBase, c.base) << c.text;
    }
    // The one text that is not wholly a number is said, with the value taken.
    EXPECT_EQ(errors().count("\r\n"), 1) << errors().constData();
    EXPECT_TRUE(errors().contains("PXOMan.ini [SetUp] ZekAddress = \"x\" is not wholly a number; 0 taken"))
        << errors().constData();
}

// Node numbers go up to 2047 and the host's up to 4095: a base outside
// 0 to 2047 is reported and the nearest bound used.
TEST_F(PXOSettingsTest, ANodeBaseOutsideItsRangeIsReportedAndTheNearestBoundUsed)
{
    // 5000 and 99999 are clamped to 2047 and -3 to 0. Each message quotes the text as written and
    // the value used.
    struct Case {
        const char* text;
        qint16 base;
    } cases[] = {{"5000", 2047}, {"99999", 2047}, {"-3", 0}};
    for (const Case& c : cases) {
        WriteToIniFile("SetUp", "ZekAddress", c.text, PXOSettingsFile);
        LoadPXONWMData();
        EXPECT_EQ(PxoSettings().NodeBase, c.base) << c.text;
        EXPECT_TRUE(errors().contains("LoadPXONWMData: PXOMan.ini [SetUp] ZekAddress = \"" + QByteArray(c.text)
                                      + "\" is outside 0 to 2047; " + QByteArray::number(c.base) + " used"))
            << errors().constData();
    }
}

TEST_F(PXOSettingsTest, AnyNonZeroDebugValueWritesTheDebugLog)
{
    // Each value starts from a deleted log. Only 2 and -1 produce a line: 0 and "off" leave it
    // empty.
    for (const char* value : {"2", "-1", "0", "off"}) {
        QFile::remove(folder.file("System/PXO.log"));
        setup("Debug", value);
        LoadPXONWMData();
        LogMyStuff("line");
        const bool on = QByteArray(value) == "2" || QByteArray(value) == "-1";
        EXPECT_EQ(!debugLog().isEmpty(), on) << value;
    }
    // "off" was the last value loaded, so the log is still empty here.
    EXPECT_EQ(debugLog(), "");
    setup("Debug", "1");
    LoadPXONWMData();
    LogMyStuff("started");
    // A line is the time, the date, " : ", the text, " - Rev." with the revision, then CRLF.
    EXPECT_EQ(debugLog(), "10:20:30 14/12/26 : started - Rev.17\r\n");
}

// After a power cut the log may end in NUL bytes: the next line follows
// the last whole one.
TEST_F(PXOSettingsTest, TheFirstDebugLineOfARunFollowsTheLastWholeOne)
{
    PxoSettings().Debug = 1;
    // Twenty-seven NUL bytes follow the last CRLF. The new line takes their place, not following
    // them.
    folder.write("System/PXO.log", "before\r\n" + QByteArray(27, '\0'));
    LogMyStuff("after");
    EXPECT_EQ(debugLog(), "before\r\n10:20:30 14/12/26 : after - Rev.17\r\n");
}

TEST_F(PXOSettingsTest, ADebugLogPastFourMillionBytesIsStartedAfresh)
{
    PxoSettings().Debug = 1;
    // At exactly PXODebugLogLimit bytes the file is appended to. One byte more and it is started
    // afresh, holding under 100 bytes.
    for (const qint64 size : {PXODebugLogLimit, PXODebugLogLimit + 1}) {
        folder.write("System/PXO.log", QByteArray(size, 'x'));
        LogMyStuff("next");
        const qint64 length = QFileInfo(folder.file("System/PXO.log")).size();
        if (size == PXODebugLogLimit)
            EXPECT_GT(length, size);
        else
            EXPECT_LT(length, 100);
    }
}

TEST_F(PXOSettingsTest, TheNodePortIs1001UnlessAValidPortIsSet)
{
    LoadPXONWMData();
    EXPECT_EQ(PxoSettings().Port, 1001);
    setup("Port", "17001");
    LoadPXONWMData();
    EXPECT_EQ(PxoSettings().Port, 17001);
    // "10.5" is refused as a port, while ZekAddress rounds a fraction. 0 and 70000 fall outside
    // the port range. Only the 70000 message is checked.
    for (const char* bad : {"0", "70000", "x", "10.5"}) {
        setup("Port", bad);
        LoadPXONWMData();
        EXPECT_EQ(PxoSettings().Port, 1001) << bad;
    }
    EXPECT_TRUE(errors().contains("[Setup] Port: \"70000\"")) << errors().constData();
}

TEST_F(PXOSettingsTest, TheNodesOwnPortFollowsThePortUnlessSetApart)
{
    // The ini file persists between loads, so Port stays 17001 once NodePort is added. Without
    // NodePort the node port copies Port.
    setup("Port", "17001");
    LoadPXONWMData();
    EXPECT_EQ(PxoSettings().NodePort, 17001);
    setup("NodePort", "17002");
    LoadPXONWMData();
    EXPECT_EQ(PxoSettings().Port, 17001);
    EXPECT_EQ(PxoSettings().NodePort, 17002);
}

TEST_F(PXOSettingsTest, DeliveryTimesAreTenFiveAndNinetySecondsUnlessSetAboveZero)
{
    LoadPXONWMData();
    EXPECT_EQ(PxoSettings().ConnectTimeOut, 10);
    EXPECT_EQ(PxoSettings().ReplyTimeOut, 5);
    EXPECT_EQ(PxoSettings().CommandExpiry, 90);
    // 2 is kept, while 0 and "abc" fall back to their defaults. The message names the default
    // used.
    setup("ConnectTimeOut", "2");
    setup("ReplyTimeOut", "0");
    setup("CommandExpiry", "abc");
    LoadPXONWMData();
    EXPECT_EQ(PxoSettings().ConnectTimeOut, 2);
    EXPECT_EQ(PxoSettings().ReplyTimeOut, 5);
    EXPECT_EQ(PxoSettings().CommandExpiry, 90);
    EXPECT_TRUE(errors().contains("[Setup] ReplyTimeOut: \"0\" is not a number of seconds above 0; using 5"))
        << errors().constData();
}
