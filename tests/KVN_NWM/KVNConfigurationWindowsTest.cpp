/*
 * Drives the setup, tweaks, about and test-box windows through their static show and unload entry
 * points and through the program-command handler, and checks what each writes to the settings
 * file, the in-memory settings and the host ring. The fixture resets the shared host-link state
 * and window flags before and after each test. It also installs the setup hooks so that the
 * SETUPSHOW and SETUPHIDE verbs reach frmKVNSetUP. Teardown unloads every window and pumps events,
 * so that closed windows are deleted before the next test starts.
 */
#include "KVNFixture.h"

#include "KVN_NWM/KVNHostCommands.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/windows/frmKVNAbout.h"
#include "KVN_NWM/windows/frmKVNSetUP.h"
#include "KVN_NWM/windows/frmKVNTestBox.h"
#include "KVN_NWM/windows/frmKVNTweaks.h"
#include "common/HostLink.h"
#include "common/Settings.h"
#include "platform/halvex/Halvex.h"
#include "support/HostRing.h"
#include "support/Pump.h"
#include "support/QtPrint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace {

struct KVNConfigurationWindowsTest : KVNFixture {
    KVNConfigurationWindowsTest()
    {
        EnsureApplication();
        // Shared globals start from their defaults so one test's link state or open flags cannot
        // leak into the next.
        HostLink() = HostLinkState{};
        WindowFlags() = KVNWindowFlags{};
        // The verbs handled by OnProgramCommand reach the setup window through these hooks; the
        // destructor clears them again.
        WindowHooks().ShowSetup = frmKVNSetUP::ShowModeless;
        WindowHooks().UnloadSetup = frmKVNSetUP::Unload;
    }
    ~KVNConfigurationWindowsTest() override
    {
        // Every window a test could have left open is unloaded here, whatever the test itself
        // already closed.
        frmKVNSetUP::Unload();
        frmKVNAbout::Unload();
        frmKVNTestBox::Unload();
        PumpFor(10); // the closed windows are deleted
        // Reset only after the windows are gone, so later tests start with default hooks, link
        // state and flags.
        WindowHooks() = KVNWindowHooks{};
        HostLink() = HostLinkState{};
        WindowFlags() = KVNWindowFlags{};
    }
    // Reads one key back from the settings file; "missing" comes back for a key never written, so
    // a test can tell an unwritten key from an empty one.
    static QByteArray ini(const char* section, const char* key)
    {
        return ReadFromIniFile(section, key, "missing", KVNSettingsFile);
    }
    // Texts queued in the host ring so far, in order.
    static QByteArrayList ring() { return HostRingTexts(); }
    // Sends the verb as a program command with the "KVN:" prefix.
    void setupVerb(const QByteArray& verb)
    {
        HostCommandContext context;
        OnProgramCommand(context, "KVN:", verb);
    }
};

TEST_F(KVNConfigurationWindowsTest, TheSetupWindowOpensOnceFromTheFileAndApplies)
{
    WriteToIniFile("SetUp", "ZekAddress", "100", KVNSettingsFile);
    WriteToIniFile("SetUp", "Timeout", "3", KVNSettingsFile);
    // The second show must reuse the loaded window, so Loaded() still names one window.
    setupVerb("SETUPSHOW");
    setupVerb("SETUPSHOW");
    frmKVNSetUP* setup = frmKVNSetUP::Loaded();
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(WindowFlags().SetupWindowOpen);
    EXPECT_EQ(setup->windowTitle(), "KVN Setup");
    EXPECT_TRUE(setup->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(setup->txtAddress->text(), "100");
    // Timeout 3 from the file selects list index 3, which Apply turns into 180 seconds below.
    EXPECT_EQ(setup->cboTimeout->currentIndex(), 3);
    // Zones and Debug have no key in the file, so these are the window's own defaults.
    EXPECT_TRUE(setup->chkZones->isChecked());
    EXPECT_FALSE(setup->chkDebug->isChecked());

    setup->txtAddress->setText("200");
    setup->chkDebug->setChecked(true);
    setup->cmdApply_Click();
    EXPECT_EQ(ini("SetUp", "ZekAddress"), "200");
    EXPECT_EQ(ini("SetUp", "Debug"), "1");
    // Timeout was not touched, so Apply writes back the same code it loaded.
    EXPECT_EQ(ini("SetUp", "Timeout"), "3");
    EXPECT_EQ(Settings().NodeBase, 200);
    EXPECT_EQ(HostLink().AppliedNodeBase, 200);
    EXPECT_EQ(Settings().OfflineTimeout, 180);
    EXPECT_EQ(halvex::CurrentSetup().nodeBase, 200);
    // Exactly one offset message is queued for one Apply, even though several values changed.
    EXPECT_EQ(ring(), QByteArrayList{"VQ7:NWMOFFSET"});

    setupVerb("SETUPHIDE");
    EXPECT_FALSE(WindowFlags().SetupWindowOpen);
    EXPECT_EQ(frmKVNSetUP::Loaded(), nullptr);
}

// Each entry of the time-out list means what it says.
TEST_F(KVNConfigurationWindowsTest, TheTimeOutListGivesTheTimeItShows)
{
    // Seconds for each list code in list order; the loop also derives them from the entry text,
    // e.g. an entry "3 minutes" gives 3 × 60 = 180.
    const qint16 seconds[] = {60, 90, 120, 180, 300, 600, 1200, 1800};
    frmKVNSetUP::ShowModeless();
    frmKVNSetUP* setup = frmKVNSetUP::Loaded();
    ASSERT_NE(setup, nullptr);
    ASSERT_EQ(setup->cboTimeout->count(), 8);
    for (int code = 0; code < 8; ++code) {
        const QString entry = setup->cboTimeout->itemText(code);
        SCOPED_TRACE(entry.toStdString());
        setup->cboTimeout->setCurrentIndex(code);
        setup->cmdApply_Click();
        EXPECT_EQ(Settings().OfflineTimeout, seconds[code]);
        // First word of the entry as a number, times 60 when the entry ends in "minutes", else
        // taken as seconds.
        const qint16 shown = qint16(entry.section(' ', 0, 0).toInt() * (entry.endsWith("minutes") ? 60 : 1));
        EXPECT_EQ(shown, seconds[code]);
    }
    setup->cmdCancel_Click();
}

TEST_F(KVNConfigurationWindowsTest, CancelWritesNothingButStillAnnouncesTheOffset)
{
    frmKVNSetUP::ShowModeless();
    frmKVNSetUP* setup = frmKVNSetUP::Loaded();
    ASSERT_NE(setup, nullptr);
    setup->txtAddress->setText("300");
    setup->cmdCancel_Click();
    // Cancel wrote nothing, so the key reads back as the default.
    EXPECT_EQ(ini("SetUp", "ZekAddress"), "missing");
    EXPECT_EQ(ring(), QByteArrayList{"VQ7:NWMOFFSET"});
    EXPECT_FALSE(WindowFlags().SetupWindowOpen);
}

TEST_F(KVNConfigurationWindowsTest, TheTweaksSwitchTrafficLoggingAndStoreTheKickStart)
{
    // A large existing log that must be gone once logging is switched on.
    folder.write("System/KvnTrfc.log", QByteArray(20'000'000, 'x'));
    frmKVNTweaks tweaks;
    EXPECT_TRUE(tweaks.chkKickstart->isChecked());
    tweaks.chkTraffic->setChecked(true);
    EXPECT_TRUE(Settings().TrafficLogging);
    EXPECT_FALSE(QFile::exists(folder.file("System/KvnTrfc.log")));
    tweaks.chkKickstart->setChecked(false);
    // done(0) ends the dialog with the rejected result, yet the kick-start choice is still written
    // to the file and settings.
    tweaks.done(0);
    EXPECT_EQ(ini("Tweaks", "Kickstart"), "0");
    EXPECT_EQ(Settings().Kickstart, 0);
    // The traffic box still acts after the dialog ended; switching it off clears the setting.
    tweaks.chkTraffic->setChecked(false);
    EXPECT_FALSE(Settings().TrafficLogging);
}

TEST_F(KVNConfigurationWindowsTest, TheAboutWindowClosesItselfAfterFifteenSeconds)
{
    frmKVNAbout::ShowModeless();
    frmKVNAbout* about = frmKVNAbout::Loaded();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(WindowFlags().AboutWindowOpen);
    EXPECT_TRUE(about->Timer1.isActive());
    // The close timer is already running at CloseAfterMs once the window shows.
    EXPECT_EQ(about->Timer1.interval(), frmKVNAbout::CloseAfterMs);
    about->Timer1.start(1); // the fifteen seconds are up
    // Waits up to 30 seconds for the timer to unload the window and clear its flag.
    EXPECT_TRUE(PumpUntil([] { return !WindowFlags().AboutWindowOpen; }, 30000));
    EXPECT_EQ(frmKVNAbout::Loaded(), nullptr);
}

TEST_F(KVNConfigurationWindowsTest, TheTestBoxKeepsItsBoxesInTheSettings)
{
    WriteToIniFile("TestBox", "Node", "7", KVNSettingsFile);
    WriteToIniFile("TestBox", "Type", "4", KVNSettingsFile);
    frmKVNTestBox::ShowModeless();
    frmKVNTestBox* box = frmKVNTestBox::Loaded();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "KVN Test Box v1.0.7");
    EXPECT_EQ(box->txtNode->text(), "7");
    // Zone has no key in the file, so the box shows 1.
    EXPECT_EQ(box->txtZone->text(), "1");
    EXPECT_EQ(box->cboType->currentIndex(), 4);
    box->txtZone->setText("12");
    frmKVNTestBox::Unload();
    // Unload saved the edited zone and the node it had loaded.
    EXPECT_EQ(ini("TestBox", "Zone"), "12");
    EXPECT_EQ(ini("TestBox", "Node"), "7");
    EXPECT_EQ(frmKVNTestBox::Loaded(), nullptr);
}

} // namespace
