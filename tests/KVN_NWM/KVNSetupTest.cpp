// The set-up, tweaks, test box and about windows with the rules behind
// them, headless.
#include "NodeStatusFixture.h"

#include "KVN_NWM/KVNSetup.h"
#include "KVN_NWM/windows/frmKVNAbout.h"
#include "KVN_NWM/windows/frmKVNSetUP.h"
#include "KVN_NWM/windows/frmKVNTestBox.h"
#include "KVN_NWM/windows/frmKVNTweaks.h"
#include "common/Settings.h"
#include "platform/halvex/Halvex.h"
#include "support/HostRing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <functional>

namespace {

// Fixture for the set-up, tweaks, test box and about windows. Its destructor unloads the three
// modeless windows so that a window left open by one test does not carry into the next, then pumps
// events so that the deferred deletions run.
struct KVNSetupTest : NodeStatusFixture {
    ~KVNSetupTest() override
    {
        frmKVNSetUP::Unload();
        frmKVNTestBox::Unload();
        frmKVNAbout::Unload();
        PumpFor(10);
    }
    // Reads a key from the KVN settings file with "missing" as the default, so a test can tell a
    // key that was never written from one written empty.
    static QByteArray ini(const char* section, const char* key)
    {
        return ReadFromIniFile(section, key, "missing", KVNSettingsFile);
    }
    // Counts the host ring texts equal to "VQ7:NWMOFFSET"; tests compare the count before and
    // after a step to see whether that step sent an offset notice.
    static int offsetNotices() { return int(HostRingTexts().count("VQ7:NWMOFFSET")); }
    // Keeps only the text of each log record sent to the host, so expectations can be plain lists
    // of strings.
    QByteArrayList hostLines() const
    {
        QByteArrayList texts;
        for (const halvex::LogRecord& line : hostLogLines())
            texts << line.text;
        return texts;
    }
    // Opens the set-up window modeless and returns the loaded instance; after a Cancel, tests call
    // this again to get a new window.
    static frmKVNSetUP* openSetup()
    {
        frmKVNSetUP::ShowModeless();
        return frmKVNSetUP::Loaded();
    }
};

} // namespace

// ClampBaseAddress clamps whole numbers into 0..2047, so "-5" becomes "0" and "3000" becomes
// "2047". Text that is not a whole number, such as "12a", "abc" or "", passes through unchanged.
TEST_F(KVNSetupTest, TheBaseAddressIsClampedAsItIsTyped)
{
    const QList<std::pair<QByteArray, QByteArray>> cases{
        {"-5", "0"}, {"3000", "2047"}, {"12a", "12a"}, {"2047", "2047"}, {"abc", "abc"}, {"", ""}};
    for (const auto& [typed, shown] : cases)
        EXPECT_EQ(ClampBaseAddress(typed), shown) << typed.constData();
    frmKVNSetUP* setup = openSetup();
    // The same clamp runs in txtAddress as the text is set, so "3000" reads back as "2047".
    setup->txtAddress->setText("3000");
    EXPECT_EQ(setup->txtAddress->text(), "2047");
    setup->txtAddress->setText("12a");
    // Apply stores the text "12a" exactly as typed, while NodeBase takes its leading digits, 12.
    setup->cmdApply_Click();
    EXPECT_EQ(ini("SetUp", "ZekAddress"), "12a");
    EXPECT_EQ(Settings().NodeBase, 12);
}

// Each stored value is one the controls cannot show. ZekAddress 5000 shows clamped as 2047,
// Timeout 8 matches no combo entry (index -1), HVCReset 2 shows as partially checked, and Debug 7
// shows unchecked and logs an error naming the key.
TEST_F(KVNSetupTest, StoredValuesTheControlsCannotShow)
{
    WriteToIniFile("SetUp", "ZekAddress", "5000", KVNSettingsFile);
    WriteToIniFile("SetUp", "Timeout", "8", KVNSettingsFile);
    WriteToIniFile("SetUp", "HVCReset", "2", KVNSettingsFile);
    WriteToIniFile("SetUp", "Debug", "7", KVNSettingsFile);
    // Reloads the settings from the file, so the window opens on the values just written.
    LoadKVNNWMData();
    frmKVNSetUP* setup = openSetup();
    EXPECT_EQ(setup->txtAddress->text(), "2047");
    EXPECT_EQ(setup->cboTimeout->currentIndex(), -1);
    EXPECT_EQ(setup->chkHVC->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(setup->chkDebug->isChecked());
    EXPECT_TRUE(errors().contains("[SetUp] Debug=7")) << errors().constData();
    setup->cmdCancel_Click(); // closing without Apply: the offset in force is unchanged
    // Cancel sends no host log line, because no offset change was applied.
    EXPECT_TRUE(hostLines().isEmpty());

    // Apply keeps what the controls could not show: the nodes keep their
    // hour before they go offline.
    setup = openSetup();
    setup->chkZones->click(); // another control changed does not matter
    setup->cmdApply_Click();
    // Every value the operator did not touch is written back as it was stored. Only ZoneTexts,
    // which was clicked once, takes what its control shows.
    EXPECT_EQ(ini("SetUp", "Timeout"), "8");
    EXPECT_EQ(ini("SetUp", "HVCReset"), "2");
    EXPECT_EQ(ini("SetUp", "Debug"), "7");
    EXPECT_EQ(ini("SetUp", "ZekAddress"), "5000");
    EXPECT_EQ(ini("SetUp", "ZoneTexts"), "0");
    // Timeout 8, kept as stored, still gives an OfflineTimeout of 3600.
    EXPECT_EQ(Settings().OfflineTimeout, 3600);
    setup->cmdCancel_Click();
}

// Once the operator changes such a control, what it shows is stored.
TEST_F(KVNSetupTest, AStoredValueTheControlsCannotShowGivesWayToTheOperatorsChange)
{
    // Each case gives the key, the value stored before the window opens, an action on the matching
    // control, and the value expected in the file after Apply.
    const struct {
        const char* key;
        const char* stored;
        std::function<void(frmKVNSetUP*)> change;
        const char* written;
    } cases[] = {
        {"Timeout", "8", [](frmKVNSetUP* s) { s->cboTimeout->setCurrentIndex(0); }, "0"},
        {"Debug", "7", [](frmKVNSetUP* s) { s->chkDebug->click(); }, "1"},
        {"Debug", "7", [](frmKVNSetUP* s) { s->chkDebug->click(), s->chkDebug->click(); }, "0"},
        {"ZekAddress", "5000", [](frmKVNSetUP* s) { s->txtAddress->setText("100"); }, "100"},
        {"ZekAddress", "5000", [](frmKVNSetUP* s) { s->txtAddress->setText("3000"); }, "2047"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored + " changed to " + c.written);
        // The value is rewritten before each case because Debug and ZekAddress each appear twice,
        // and the earlier case's Apply has already replaced them.
        WriteToIniFile("SetUp", c.key, c.stored, KVNSettingsFile);
        frmKVNSetUP* setup = openSetup();
        // Clicking Debug twice returns the box to its shown state but still counts as a change, so
        // "0" is written rather than "7". An address typed as 3000 is clamped to "2047" before it
        // is stored.
        c.change(setup);
        setup->cmdApply_Click();
        EXPECT_EQ(ini("SetUp", c.key), c.written);
        setup->cmdCancel_Click();
    }
    // After the first case's Apply, Timeout is stored as index 0, and this gives an OfflineTimeout
    // of 60.
    EXPECT_EQ(Settings().OfflineTimeout, 60);
}

// Apply sends one offset notice at once but logs nothing. Closing sends a second notice, logs
// "KVNNWM Offset changed: 512" once and clears SetupWindowOpen.
TEST_F(KVNSetupTest, AnAppliedOffsetChangeIsReportedOnceWhenTheWindowCloses)
{
    frmKVNSetUP* setup = openSetup();
    setup->txtAddress->setText("512");
    setup->cmdApply_Click();
    EXPECT_EQ(offsetNotices(), 1);
    EXPECT_TRUE(hostLines().isEmpty());
    setup->cmdCancel_Click();
    EXPECT_EQ(ini("SetUp", "ZekAddress"), "512");
    EXPECT_EQ(offsetNotices(), 2);
    EXPECT_EQ(hostLines(), QByteArrayList{"KVNNWM Offset changed: 512"});
    EXPECT_FALSE(WindowFlags().SetupWindowOpen);

    setup = openSetup(); // Apply with nothing changed still announces
    // Close on an unchanged window adds a third offset notice but no second log line.
    setup->cmdClose_Click();
    EXPECT_EQ(offsetNotices(), 3);
    EXPECT_EQ(hostLines().size(), 1);
}

// Double-clicking labTweak opens the modal Tweaks window only with exactly Shift and Ctrl held;
// Ctrl alone and Shift+Ctrl+Alt open nothing.
TEST_F(KVNSetupTest, ShiftAndCtrlDoubleClickOnTheCornerOpensTheTweaks)
{
    frmKVNSetUP* setup = openSetup();
    int opened = 0;
    auto doubleClick = [&](Qt::KeyboardModifiers held) {
        // Tweaks is modal, so sendEvent would block inside its event loop. This zero-delay timer
        // fires inside that loop, counts the window and closes it. When nothing opens, the timer
        // fires during PumpFor and finds no modal widget.
        QTimer::singleShot(0, [&] {
            if (auto* tweaks = qobject_cast<frmKVNTweaks*>(QApplication::activeModalWidget())) {
                ++opened;
                tweaks->cmdClose->click();
            }
        });
        const QPointF at(2, 2);
        // A press comes before the double-click event, as it does with real mouse input.
        QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, held);
        QApplication::sendEvent(setup->labTweak, &press);
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, at, Qt::LeftButton, Qt::LeftButton, held);
        QApplication::sendEvent(setup->labTweak, &twice);
        PumpFor(20);
    };
    doubleClick(Qt::ControlModifier);
    doubleClick(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(opened, 0);
    doubleClick(Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(opened, 1);
}

// A traffic log of exactly TrafficLogRestartSize bytes survives turning logging on; one byte more
// and it is removed. This holds both when logging is already on at open and when the checkbox
// turns it on.
TEST_F(KVNSetupTest, TheTrafficLogIsRestartedOnlyPastItsRoom)
{
    const QString log = folder.file("System/KvnTrfc.log");
    struct Case {
        qint64 size;
        bool loggingAtOpen;
        bool kept;
    };
    for (const Case c : {Case{TrafficLogRestartSize, false, true}, Case{TrafficLogRestartSize + 1, false, false},
                         Case{TrafficLogRestartSize + 1, true, false}}) {
        folder.write("System/KvnTrfc.log", QByteArray(c.size, 'x'));
        Settings().TrafficLogging = c.loggingAtOpen;
        frmKVNTweaks tweaks;
        tweaks.show();
        // With logging off at open, the file is still there until the box is checked, so the
        // removal comes with switching on and not with opening.
        if (!c.loggingAtOpen) {
            EXPECT_TRUE(QFile::exists(log));
            tweaks.chkTraffic->setChecked(true);
        }
        EXPECT_TRUE(Settings().TrafficLogging);
        EXPECT_EQ(QFile::exists(log), c.kept) << c.size;
        tweaks.chkKickstart->setChecked(false);
        tweaks.close(); // the close box saves as Close does
        // The unchecked Kickstart reaches both the file and Settings.
        EXPECT_EQ(ini("Tweaks", "Kickstart"), "0");
        EXPECT_EQ(Settings().Kickstart, 0);
    }
}

TEST_F(KVNSetupTest, TheTestBoxRaisesItsInputsAndReportsThemOnClosing)
{
    // Type 16 is out of range and opens as index 0, while item 15 reads "Input Type 15".
    WriteToIniFile("TestBox", "Type", "16", KVNSettingsFile);
    frmKVNTestBox::ShowModeless();
    frmKVNTestBox* box = frmKVNTestBox::Loaded();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->cboType->currentIndex(), 0);
    EXPECT_EQ(box->cboType->itemText(15), "Input Type 15");
    box->txtNode->setText("5");
    box->txtZone->setText("1");
    box->txtIP->setText("3");
    box->cboType->setCurrentIndex(2);
    box->cmdOn->click();
    box->cmdOFF->click();
    // A node beyond 16 bits is refused: no record is written and the press is not counted, so the
    // closing line below says 2 alarms and not 3.
    box->txtNode->setText("70000"); // past 16 bits: refused, nothing written
    box->cmdOn->click();

    // The input number is built from the node, zone, IP and type boxes.
    const qint32 input = halvex::MakeInputNumber(5, 1, 3, 2);
    // An ON record carries the input with ActiveBit set, and its state is -1. An OFF record
    // carries the plain input, and its state is 0.
    const qint32 active = qint32(quint32(input) | halvex::ActiveBit);
    QList<std::tuple<qint32, qint32, qint32, QByteArray>> seen;
    for (const halvex::EventRecord& r : hostRecords())
        seen.append({r.kind, r.inputNumber, r.state, r.text1});
    const QList<std::tuple<qint32, qint32, qint32, QByteArray>> expected{
        {1, active, -1, "##TEST"}, {2, active, -1, "##TEST1"}, {1, input, 0, "##TEST"}, {2, input, 0, "##TEST1"}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(HostLink().HostRing[0].startsWith("NTX:"));
    // The refused press leaves an error that names frmKVNTestBox.
    EXPECT_TRUE(errors().contains("frmKVNTestBox")) << errors().constData();

    box->txtNode->setText("5");
    box->close();
    EXPECT_EQ(hostLines(), QByteArrayList{"2 alarms initiated from Test Box"});
    // Closing saves the chosen type index, here 2.
    EXPECT_EQ(ini("TestBox", "Type"), "2");

    frmKVNTestBox::ShowModeless();
    frmKVNTestBox::Loaded()->cmdOn->click();
    frmKVNTestBox::Unload();
    // With a single press the line uses the singular "alarm".
    EXPECT_EQ(hostLines().last(), "1 alarm initiated from Test Box");
    frmKVNTestBox::ShowModeless();
    frmKVNTestBox::Unload();
    // Opening and unloading without pressing anything adds no line.
    EXPECT_EQ(hostLines().size(), 2);
}

// The about box sets AboutWindowOpen while shown; OK clears the flag and unloads the window, so
// Loaded() returns null.
TEST_F(KVNSetupTest, TheAboutBoxNamesTheProgramAndClosesOnOK)
{
    frmKVNAbout::ShowModeless();
    frmKVNAbout* about = frmKVNAbout::Loaded();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->Label3->text(), "KVN NETWORK MANAGER");
    EXPECT_EQ(about->labAbout->text(), "Version 1.0.7");
    EXPECT_TRUE(WindowFlags().AboutWindowOpen);
    about->cmdOK->click();
    EXPECT_FALSE(WindowFlags().AboutWindowOpen);
    EXPECT_EQ(frmKVNAbout::Loaded(), nullptr);
}
