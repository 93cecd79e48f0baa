// sync.ini: the options as stored and in force, and the site's log-in.
#include "SyncFixture.h"
#include "common/ProtectedSetting.h"

// Each test starts from the fixture's fresh program folder, with a sync.ini that holds only the
// test's own FTP port and the loopback server address.
class SyncSettingsTest : public SyncFixture {};

// One [Options] text and the values LoadOptions is expected to give for it.
struct OptionCase {
    const char* ini; // [Options] lines
    bool extended, verbose, trace, limit;
    // Expected TransferGap in seconds: 10 normally, 60 when ExtendTimeout counts as set.
    int gap;
};

TEST_F(SyncSettingsTest, OptionsReadAsTheirNumbersAndTheGapAsItsExactText)
{
    // The gap follows the value's text rather than its number: an empty value and "00" both give
    // 60, while "0", " 0" and an absent key give 10. In the third case, "abc" and "0.4" read as
    // clear and "2" reads as set.
    const OptionCase cases[] = {
        {"", false, false, false, false, 10},
        {"ExtendedTimeout=1\r\nVerboseLogging=1\r\nFTPTraceLogging=1\r\nLimitQueue=1\r\nExtendTimeout=1\r\n", true, true,
         true, true, 60},
        {"ExtendedTimeout=abc\r\nVerboseLogging=0.4\r\nFTPTraceLogging=2\r\nExtendTimeout=0\r\n", false, false, true,
         false, 10},
        {"ExtendTimeout=\r\n", false, false, false, false, 60},
        {"ExtendTimeout= 0\r\n", false, false, false, false, 10},
        {"ExtendTimeout=00\r\n", false, false, false, false, 60},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.ini);
        // The whole file is rewritten for each case, so no line from an earlier case carries over;
        // writeSyncIni adds the port and server address back each time.
        writeSyncIni(QByteArray("[Options]\r\n") + c.ini);
        const SyncOptions o = LoadOptions();
        EXPECT_EQ(o.ExtendedTimeout, c.extended);
        EXPECT_EQ(o.VerboseLogging, c.verbose);
        EXPECT_EQ(o.FTPTraceLogging, c.trace);
        EXPECT_EQ(o.LimitQueue, c.limit);
        EXPECT_EQ(o.TransferGap, c.gap);
        // The FTP timeout depends on ExtendedTimeout alone: 25 s when it is set, 5 s when it is
        // not.
        EXPECT_EQ(o.FtpTimeoutMs(), c.extended ? 25'000 : 5'000);
    }
}

TEST_F(SyncSettingsTest, ABoxValueBeyondAWholeNumberIsReportedAndShowsClear)
{
    // Only VerboseLogging is out of range; LimitQueue=1 is valid and must still show.
    writeSyncIni("[Options]\r\nVerboseLogging=1e9\r\nLimitQueue=1\r\n");
    const std::array<bool, 5> boxes = LoadCheckBoxes();
    // The overflowing box shows clear and the valid LimitQueue box shows set, so one bad value
    // leaves the other boxes as read.
    EXPECT_EQ(boxes, (std::array<bool, 5>{false, false, false, true, false}));
    EXPECT_TRUE(errorLog().contains("6 Overflow - Error 6 (Overflow) in procedure LoadCheckBoxes of Module OrlaineSubs"))
        << errorLog().constData();
}

TEST_F(SyncSettingsTest, AnOptionClickIsStoredAndInForceAtOnceAndAfterARestart)
{
    {
        // The braces end this service before sync.ini is read back and a second instance starts.
        Orlaine service(false);
        ASSERT_TRUE(service.Start());
        int applied = 0;
        QObject::connect(&service, &Orlaine::optionsChanged, [&] { ++applied; });
        service.chkOption_Click(ExtendTimeoutBox, true);
        service.chkOption_Click(VerboseLoggingBox, true);
        // Each click raises optionsChanged once, so a change takes effect without a restart.
        EXPECT_EQ(applied, 2);
        EXPECT_EQ(service.Options().TransferGap, 60);
        EXPECT_TRUE(service.Options().VerboseLogging);
        // With VerboseLogging now on, the event reaches Orlaine.log at once. An empty first
        // argument leaves nothing between the " : " and the " - ".
        service.Log().LogEvent("", "now in the file", false);
        EXPECT_TRUE(eventLog().contains(" :  - now in the file\r\n")) << eventLog().constData();
        service.CloseDown();
    }
    // CloseDown and the end of the scope have run, so only the stored file can carry the click
    // into the next start.
    EXPECT_TRUE(folder.read("sync.ini").contains("ExtendTimeout=1"));
    Orlaine again(false);
    ASSERT_TRUE(again.Start());
    // The two boxes clicked above come back set from sync.ini.
    EXPECT_EQ(again.CheckBoxes(), (std::array<bool, 5>{false, true, false, false, true}));
    EXPECT_EQ(again.Options().TransferGap, 60);
}

TEST_F(SyncSettingsTest, APlainSitePasswordIsSealedInPlaceAndNeverLeftInTheClear)
{
    writeSyncIni("[FTP]\r\nFtpUser=site7\r\nFtpPassword=Sesame-42\r\n");
    const SiteCredentials site = ReadSiteCredentials();
    EXPECT_EQ(site.FtpUser, "site7");
    EXPECT_EQ(site.FtpPassword, "Sesame-42");
    // The raw file is checked, not the decoded credentials.
    const QByteArray ini = folder.read("sync.ini");
    EXPECT_FALSE(ini.contains("Sesame-42")) << ini.constData();
    EXPECT_TRUE(ini.contains("FtpPassword=Protected:"));
    // A second read decodes the sealed value back to the plain password.
    EXPECT_EQ(ReadSiteCredentials().FtpPassword, "Sesame-42");
}

TEST_F(SyncSettingsTest, WithoutFTPKeysTheBuiltInLogInHoldsAndIsNotWrittenOut)
{
    const SiteCredentials site = ReadSiteCredentials();
    EXPECT_EQ(site.FtpUser, DefaultFtpUser);
    EXPECT_EQ(site.FtpPassword, DefaultFtpPassword);
    Orlaine service(false);
    ASSERT_TRUE(service.Start());
    service.CloseDown();
    // A sync.ini with no [FTP] log-in keys is not an error.
    EXPECT_TRUE(errorLog().isEmpty()) << errorLog().constData();
    // The built-in password is written neither to sync.ini nor to the event log.
    EXPECT_FALSE(folder.read("sync.ini").contains(DefaultFtpPassword));
    EXPECT_FALSE(eventLog().contains(DefaultFtpPassword));
}

TEST_F(SyncSettingsTest, AnEmptySitePasswordAllowsNoLogInAndStartUpSaysSo)
{
    writeSyncIni("[FTP]\r\nFtpPassword=\r\n");
    // An empty FtpPassword key overrides the built-in log-in instead of falling back to it.
    EXPECT_FALSE(ReadSiteCredentials().IsSet());
    Orlaine service(false);
    ASSERT_TRUE(service.Start());
    // Start still succeeds; the empty log-in is only reported to Orlaine.err.
    EXPECT_TRUE(errorLog().contains("FtpUser or FtpPassword in [FTP] of sync.ini is empty")) << errorLog().constData();
    service.CloseDown();
}
