/*
 * Checks how KVNMan.ini is read into Settings(). LoadKVNNWMData reads the [SetUp] and [Tweaks]
 * values, LoadStatExclusions reads the [HV] StatExclude list into a table of 256 flags, and
 * LoadMaxNodes reads [Main] MaxNodes. Each test writes the file into the fixture's folder, calls a
 * loader and compares the settings with the error log from errors() and with System/KVN.log.
 */
#include "KVNFixture.h"
#include "KVN_NWM/protocol/KVNSettings.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

struct KVNSettingsTest : KVNFixture {
    // Replaces the whole file each time.
    void ini(const QByteArray& text) const { folder.write("KVNMan.ini", text); }
    // The panel status addresses 0 to 255 that are flagged as excluded, in ascending order.
    std::vector<int> excluded() const
    {
        std::vector<int> out;
        for (int a = 0; a < 256; ++a) {
            if (Settings().StatExclude[a])
                out.push_back(a);
        }
        return out;
    }
    // Each reported error ends in CRLF, so this counts the error lines.
    int errorLines() const { return int(errors().count("\r\n")); }
};

} // namespace

TEST_F(KVNSettingsTest, NoFileGivesTheDefaults)
{
    LoadKVNNWMData();
    LoadStatExclusions();
    LoadMaxNodes();
    const KVNSettings& s = Settings();
    EXPECT_EQ(s.NodeBase, 0);
    EXPECT_EQ(s.ZoneTexts, 1);
    EXPECT_EQ(s.Isolations, 1);
    EXPECT_EQ(s.HVCReset, 0);
    EXPECT_EQ(s.Debug, 0);
    EXPECT_EQ(s.OfflineTimeout, 90);
    EXPECT_EQ(s.BasePort, 1471);
    EXPECT_EQ(s.AnalogTest, 0);
    EXPECT_EQ(s.Kickstart, 1);
    EXPECT_EQ(s.MaxNodes, 255);
    EXPECT_FALSE(s.TrafficLogging);
    // With no file, ten addresses are excluded.
    EXPECT_EQ(excluded(), (std::vector<int>{12, 14, 16, 42, 45, 47, 92, 93, 103, 106}));
    // Forced lines, although Debug is off, in the order of the list.
    QByteArray expected;
    for (const char* a : {"16", "93", "103", "106", "92", "14", "12", "42", "45", "47"})
        expected += QByteArray("10:20:30 14/12/26 Rev.7 : HVC Status IP Exclusion: ") + a + "\r\n";
    EXPECT_EQ(folder.read("System/KVN.log"), expected);
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(KVNSettingsTest, AnUnreadableFileGivesTheDefaults)
{
    // A folder in the file's place makes the read fail: the defaults stay and the error names
    // ReadFromIniFile.
    QDir(folder.path()).mkdir("KVNMan.ini"); // a folder where the file should be
    LoadKVNNWMData();
    const KVNSettings& s = Settings();
    EXPECT_EQ(s.ZoneTexts, 1);
    EXPECT_EQ(s.Isolations, 1);
    EXPECT_EQ(s.Kickstart, 1);
    EXPECT_EQ(s.OfflineTimeout, 90);
    EXPECT_EQ(s.BasePort, 1471);
    EXPECT_TRUE(errors().contains("ReadFromIniFile: KVNMan.ini")) << errors().constData();
}

TEST_F(KVNSettingsTest, TimeoutCodes)
{
    const struct {
        const char* value;
        int seconds;
    } cases[] = {{"0", 60},   {"1", 90},    {"2", 120},  {"3", 180},  {"4", 300}, {"5", 600},
                 {"6", 1200}, {"7", 1800},  {"8", 3600}, {"9", 60},   {"-1", 60}, {"1.5", 60},
                 {"2abc", 120}, {"", 60},   {"x", 60},   {"1e9", 60}};
    for (const auto& c : cases) {
        ini(QByteArray("[SetUp]\r\nTimeout=") + c.value + "\r\n");
        // Cleared first so that each case proves the load set the value.
        Settings().OfflineTimeout = 0;
        LoadKVNNWMData();
        EXPECT_EQ(Settings().OfflineTimeout, c.seconds) << "Timeout=" << c.value;
    }
    // Only the texts that are not wholly a number are said, with the value taken.
    EXPECT_EQ(errors().count("is not wholly a number"), 2) << errors().constData();
    EXPECT_TRUE(errors().contains("KVNMan.ini [SetUp] Timeout = \"2abc\" is not wholly a number; 2 taken"))
        << errors().constData();
    EXPECT_TRUE(errors().contains("KVNMan.ini [SetUp] Timeout = \"x\" is not wholly a number; 0 taken"))
        << errors().constData();
}

TEST_F(KVNSettingsTest, NumericReadingRule)
{
    const struct {
        const char* value;
        int nodeBase;
    } cases[] = {{"12x", 12}, {"x", 0}, {"2.5", 2}, {"3.5", 4}, {" 7 ", 7}, {"", 0}};
    for (const auto& c : cases) {
        ini(QByteArray("[setup]\r\nzekaddress=") + c.value + "\r\n");
        Settings().NodeBase = -1;
        LoadKVNNWMData();
        EXPECT_EQ(Settings().NodeBase, c.nodeBase) << "ZekAddress=" << c.value;
    }
}

TEST_F(KVNSettingsTest, ValuesOutsideTheirGlobalAreReportedAndKeepTheDefault)
{
    // ZoneTexts, BasePort and AnalogTest are out of range and keep their defaults. Isolations=0,
    // Debug=1 and Kickstart=0 are taken.
    ini("[SetUp]\r\nZoneTexts=40000\r\nIsolations=0\r\nDebug=1\r\nBasePort=70000\r\n"
        "AnalogTest=-32769\r\n[Tweaks]\r\nKickstart=0\r\n");
    LoadKVNNWMData();
    const KVNSettings& s = Settings();
    EXPECT_EQ(s.ZoneTexts, 1);
    EXPECT_EQ(s.BasePort, 1471);
    EXPECT_EQ(s.AnalogTest, 0);
    // The keys after a bad one are still read.
    EXPECT_EQ(s.Isolations, 0);
    EXPECT_EQ(s.Debug, 1);
    EXPECT_EQ(s.Kickstart, 0);
    const QByteArray log = errors();
    EXPECT_EQ(errorLines(), 3) << log.constData();
    // The full form of an error line: the error number and name, the procedure and module, the key
    // and raw value, the allowed range and the value kept.
    EXPECT_TRUE(log.contains(" : 6 Overflow - Error 6 (Overflow) in procedure LoadKVNNWMData of Module "
                             "KVNNetManagerSubs: [SetUp] ZoneTexts = \"40000\" is not a whole number from -32768 to 32767;"
                             " kept 1 - "));
    EXPECT_TRUE(log.contains("[SetUp] BasePort = \"70000\" is not a whole number from 1 to 65534; kept 1471"));
    EXPECT_TRUE(log.contains("[SetUp] AnalogTest = \"-32769\""));
}

// The host numbers nodes up to 4095 and each program's nodes lie above its
// base: a base outside 0 to 2047 is reported and the nearest bound used,
// so that the module's events still reach the host.
TEST_F(KVNSettingsTest, ANodeBaseOutsideItsRangeIsReportedAndTheNearestBoundUsed)
{
    const struct {
        const char* value;
        int nodeBase;
        const char* line; // "" for none
    } cases[] = {
        {"5000", 2047, "LoadKVNNWMData: KVNMan.ini [SetUp] ZekAddress = \"5000\" is outside 0 to 2047; 2047 used"},
        {"40000", 2047, "ZekAddress = \"40000\" is outside 0 to 2047; 2047 used"},
        {"2047.5", 2047, "ZekAddress = \"2047.5\" is outside 0 to 2047; 2047 used"},
        {"-1", 0, "ZekAddress = \"-1\" is outside 0 to 2047; 0 used"},
        {"2047", 2047, ""},
        {"0", 0, ""},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty error log.
        folder.write("System/KVNNWM.Err", "");
        ini(QByteArray("[SetUp]\r\nZekAddress=") + c.value + "\r\n");
        Settings().NodeBase = 100;
        LoadKVNNWMData();
        EXPECT_EQ(Settings().NodeBase, c.nodeBase) << c.value;
        if (*c.line == 0)
            EXPECT_EQ(errors(), "") << c.value;
        else
            EXPECT_TRUE(errors().contains(c.line)) << errors().constData();
    }
}

TEST_F(KVNSettingsTest, EmptyBasePortWouldListenNowhereAndKeepsTheDefault)
{
    ini("[SetUp]\r\nBasePort=\r\n");
    LoadKVNNWMData();
    EXPECT_EQ(Settings().BasePort, 1471);
    EXPECT_TRUE(errors().contains("[SetUp] BasePort = \"\" is not a whole number from 1 to 65534"));
}

TEST_F(KVNSettingsTest, ReloadKeepsTheLastGoodValueAndLeavesOtherGlobals)
{
    // A rejected reload keeps the previous good value, 100, not the default, and leaves MaxNodes
    // untouched.
    ini("[SetUp]\r\nZoneTexts=100\r\n");
    LoadKVNNWMData();
    Settings().MaxNodes = 20;
    ini("[SetUp]\r\nZoneTexts=50000\r\n");
    LoadKVNNWMData();
    EXPECT_EQ(Settings().ZoneTexts, 100);
    EXPECT_EQ(Settings().MaxNodes, 20);
    EXPECT_TRUE(errors().contains("kept 100"));
}

TEST_F(KVNSettingsTest, StatExclusionPartsAreTrimmedAndBadOnesSkipped)
{
    // Parts are trimmed. Only "300" and "-1" are reported, as error 9, and the other parts give 5
    // and 0.
    ini("[HV]\r\nStatExclude= 5 ,   ,300,-1,abc\r\n");
    LoadStatExclusions();
    EXPECT_EQ(excluded(), (std::vector<int>{0, 5})); // abc reads as 0
    const QByteArray log = errors();
    EXPECT_EQ(errorLines(), 2);
    EXPECT_TRUE(log.contains(" : 9 Subscript out of range - LoadStatExclusions: [HV] StatExclude part \"300\" is not"
                             " a panel status address from 0 to 255; skipped"));
    EXPECT_TRUE(log.contains("part \"-1\""));
}

TEST_F(KVNSettingsTest, AnOversizedPartDoesNotLoseTheOnesAfterIt)
{
    // 70000 is reported as error 6, Overflow, and 9 after it is still taken.
    ini("[HV]\r\nStatExclude=7,70000,9\r\n");
    LoadStatExclusions();
    EXPECT_EQ(excluded(), (std::vector<int>{7, 9}));
    EXPECT_TRUE(errors().contains(" : 6 Overflow - LoadStatExclusions: [HV] StatExclude part \"70000\""));
}

TEST_F(KVNSettingsTest, EmptyExclusionListClearsTheTable)
{
    // An empty list clears flags set earlier and logs nothing, not even the forced lines that the
    // defaults write.
    Settings().StatExclude[16] = true;
    ini("[HV]\r\nStatExclude=\r\n");
    LoadStatExclusions();
    EXPECT_TRUE(excluded().empty());
    EXPECT_TRUE(folder.read("System/KVN.log").isEmpty());
}

// Without node records nothing is supervised: a MaxNodes that cannot be
// taken is reported and the default used.
TEST_F(KVNSettingsTest, MaxNodesIsConvertedStrictlyAndOutsideItsRangeGivesTheDefault)
{
    const struct {
        const char* line;
        int maxNodes;
        const char* error; // "" for none
    } cases[] = {
        {"MaxNodes=100", 100, ""},
        {"MaxNodes= 2.5 ", 2, ""},
        {"MaxNodes=1", 1, ""},
        {"MaxNodes=4095", 4095, ""},
        {"MaxNodes=0", 255, "KVNNWM Startup error: KVNMan.ini [Main] MaxNodes = \"0\" is outside 1 to 4095; 255 used"},
        {"MaxNodes=4096", 255, "[Main] MaxNodes = \"4096\" is outside 1 to 4095; 255 used"},
        {"MaxNodes=-1", 255, "[Main] MaxNodes = \"-1\" is outside 1 to 4095; 255 used"},
        {"MaxNodes=abc", 255, "KVNNWM Startup error: KVNMan.ini [Main] MaxNodes = \"abc\" is not a number; 255 used"},
        {"MaxNodes=", 255, "[Main] MaxNodes = \"\" is not a number; 255 used"},
        {"MaxNodes=12x", 255, "[Main] MaxNodes = \"12x\" is not a number; 255 used"},
    };
    for (const auto& c : cases) {
        folder.write("System/KVNNWM.Err", "");
        ini(QByteArray("[Main]\r\n") + c.line + "\r\n");
        Settings().MaxNodes = 0;
        LoadMaxNodes();
        EXPECT_EQ(Settings().MaxNodes, c.maxNodes) << c.line;
        if (*c.error == 0)
            EXPECT_EQ(errors(), "") << c.line;
        else
            EXPECT_TRUE(errors().contains(c.error)) << errors().constData();
        EXPECT_EQ(errorLines(), *c.error == 0 ? 0 : 1) << c.line;
    }
}
