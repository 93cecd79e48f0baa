#include "KVNFixture.h"
#include "KVN_NWM/protocol/KVNSettings.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

struct KVNSettingsTest : KVNFixture {
    void ini(const QByteArray& text) const { folder.write("KVNMan.ini", text); }
    std::vector<int> excluded() const
    {
        std::vector<int> out;
        for (int a = 0; a < 256; ++a) {
            if (Settings().StatExclude[a])
                out.push_back(a);
        }
        return out;
    }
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
        Settings().OfflineTimeout = 0;
        LoadKVNNWMData();
        EXPECT_EQ(Settings().OfflineTimeout, c.seconds) << "Timeout=" << c.value;
    }
    EXPECT_TRUE(errors().isEmpty());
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
    ini("[SetUp]\r\nZekAddress=40000\r\nZoneTexts=40000\r\nIsolations=0\r\nDebug=1\r\nBasePort=70000\r\n"
        "AnalogTest=-32769\r\n[Tweaks]\r\nKickstart=0\r\n");
    LoadKVNNWMData();
    const KVNSettings& s = Settings();
    EXPECT_EQ(s.NodeBase, 0);
    EXPECT_EQ(s.ZoneTexts, 1);
    EXPECT_EQ(s.BasePort, 1471);
    EXPECT_EQ(s.AnalogTest, 0);
    // The keys after a bad one are still read.
    EXPECT_EQ(s.Isolations, 0);
    EXPECT_EQ(s.Debug, 1);
    EXPECT_EQ(s.Kickstart, 0);
    const QByteArray log = errors();
    EXPECT_EQ(errorLines(), 4) << log.constData();
    EXPECT_TRUE(log.contains(" : 6 Overflow - Error 6 (Overflow) in procedure LoadKVNNWMData of Module "
                             "KVNNetManagerSubs: [SetUp] ZekAddress = \"40000\" is not a whole number from -32768 to 32767;"
                             " kept 0 - "));
    EXPECT_TRUE(log.contains("[SetUp] ZoneTexts = \"40000\" is not a whole number from -32768 to 32767; kept 1"));
    EXPECT_TRUE(log.contains("[SetUp] BasePort = \"70000\" is not a whole number from 1 to 65534; kept 1471"));
    EXPECT_TRUE(log.contains("[SetUp] AnalogTest = \"-32769\""));
}

// A node base beyond the host's node range is still a node base: the input
// numbers built from it refuse what cannot reach the host.
TEST_F(KVNSettingsTest, ANodeBaseThatFitsItsGlobalIsTaken)
{
    ini("[SetUp]\r\nZekAddress=3000\r\n");
    LoadKVNNWMData();
    EXPECT_EQ(Settings().NodeBase, 3000);
    EXPECT_EQ(errors(), "");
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
    ini("[SetUp]\r\nZekAddress=100\r\n");
    LoadKVNNWMData();
    Settings().MaxNodes = 20;
    ini("[SetUp]\r\nZekAddress=50000\r\n");
    LoadKVNNWMData();
    EXPECT_EQ(Settings().NodeBase, 100);
    EXPECT_EQ(Settings().MaxNodes, 20);
    EXPECT_TRUE(errors().contains("kept 100"));
}

TEST_F(KVNSettingsTest, StatExclusionPartsAreTrimmedAndBadOnesSkipped)
{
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
    ini("[HV]\r\nStatExclude=7,70000,9\r\n");
    LoadStatExclusions();
    EXPECT_EQ(excluded(), (std::vector<int>{7, 9}));
    EXPECT_TRUE(errors().contains(" : 6 Overflow - LoadStatExclusions: [HV] StatExclude part \"70000\""));
}

TEST_F(KVNSettingsTest, EmptyExclusionListClearsTheTable)
{
    Settings().StatExclude[16] = true;
    ini("[HV]\r\nStatExclude=\r\n");
    LoadStatExclusions();
    EXPECT_TRUE(excluded().empty());
    EXPECT_TRUE(folder.read("System/KVN.log").isEmpty());
}

TEST_F(KVNSettingsTest, MaxNodesIsConvertedStrictly)
{
    const struct {
        const char* line;
        int maxNodes;
        bool error;
    } cases[] = {{"MaxNodes=100", 100, false}, {"MaxNodes= 2.5 ", 2, false}, {"MaxNodes=0", 0, false},
                 {"MaxNodes=32767", 32767, false}, {"MaxNodes=abc", 0, true}, {"MaxNodes=", 0, true},
                 {"MaxNodes=12x", 0, true}, {"MaxNodes=32768", 0, true}, {"MaxNodes=-1", 0, true}};
    for (const auto& c : cases) {
        const int before = errorLines();
        ini(QByteArray("[Main]\r\n") + c.line + "\r\n");
        Settings().MaxNodes = 0;
        LoadMaxNodes();
        EXPECT_EQ(Settings().MaxNodes, c.maxNodes) << c.line;
        EXPECT_EQ(errorLines() - before, c.error ? 1 : 0) << c.line;
    }
    EXPECT_TRUE(errors().contains("KVNNWM Startup error: [Main] MaxNodes = \"abc\" is not a whole number from 0 to "
                                  "32767; MaxNodes stays 0"));
}
