// Brennor's test box and about box driven as a tester would (spinners, ON
// and OFF, the about box's hidden test events), and the look that the
// set-up, tweaks, test and about windows share.
#include "PanelEventFixture.h"

#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/windows/frmKVNAbout.h"
#include "KVN_NWM/windows/frmKVNSetUP.h"
#include "KVN_NWM/windows/frmKVNTestBox.h"
#include "KVN_NWM/windows/frmKVNTweaks.h"
#include "common/Settings.h"
#include "common/windows/FormLook.h"
#include "platform/durability/DurabilityPoint.h"
#include "support/Pump.h"
#include "support/QtPrint.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>

namespace {

// Ensures a QApplication exists and resets WindowFlags to defaults on both set-up and tear-down,
// so open-window flags do not leak between tests.
struct KVNTestWindowsTest : PanelEventFixture {
    KVNTestWindowsTest()
    {
        EnsureApplication();
        WindowFlags() = KVNWindowFlags{};
    }
    ~KVNTestWindowsTest() override
    {
        frmKVNSetUP::Unload();
        frmKVNAbout::Unload();
        frmKVNTestBox::Unload();
        PumpFor(10); // the closed windows are deleted
        WindowFlags() = KVNWindowFlags{};
    }
    // Shows the test box and dereferences Loaded() directly, relying on ShowModeless to have
    // loaded it.
    static frmKVNTestBox& testBox()
    {
        frmKVNTestBox::ShowModeless();
        return *frmKVNTestBox::Loaded();
    }
    // Picks out the log records from the mixed transfer records with std::get_if and drops event
    // records.
    static QByteArrayList logLines()
    {
        QByteArrayList lines;
        for (const halvex::TransferRecord& r : records())
            if (const auto* log = std::get_if<halvex::LogRecord>(&r))
                lines << log->text;
        return lines;
    }
};

// A step starts from the leading number of the typed text and clamps to the spinner's range. Node
// steps stay within 0..1000, so 999+3 gives 1000 and 5000-1 gives 999. Zone and IP stop at 255,
// and "12abc"+1 gives 13.
TEST_F(KVNTestWindowsTest, TheTestBoxSpinnersStepTheirBoxesWithinTheirRanges)
{
    frmKVNTestBox& box = testBox();
    const struct {
        QLineEdit* box;
        QSpinBox* spinner;
        const char* typed;
        int steps;
        const char* shown;
    } cases[] = {
        {box.txtNode, box.updNode, "7", 1, "8"},       {box.txtNode, box.updNode, "999", 3, "1000"},
        {box.txtNode, box.updNode, "5000", -1, "999"}, {box.txtNode, box.updNode, "1", -3, "0"},
        {box.txtZone, box.UpDown1, "12abc", 1, "13"},  {box.txtZone, box.UpDown1, "255", 1, "255"},
        {box.txtIP, box.UpDown2, "254", 2, "255"},     {box.txtIP, box.UpDown2, "40", -1, "39"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " stepped by " + std::to_string(c.steps));
        c.box->setText(c.typed);
        EXPECT_EQ(c.box->text(), c.typed); // what is typed stays until a step
        c.spinner->stepBy(c.steps);
        EXPECT_EQ(c.box->text(), c.shown);
    }
}

TEST_F(KVNTestWindowsTest, OnAndOffHandTheTestInputToTheHostAndClosingCountsThePresses)
{
    frmKVNTestBox& box = testBox();
    box.txtNode->setText("5");
    box.txtZone->setText("1");
    box.txtIP->setText("3");
    box.cboType->setCurrentIndex(2);
    box.cmdOn->click();
    box.cmdOFF->click();
    // ON and OFF each raise a kind 1 event and a kind 2 event for node 5, zone 1, IP 3, type 2. ON
    // events are active with state -1 and OFF events inactive with state 0, and only kind 2
    // carries the three extra texts.
    const QList<Seen> expected{{1, 5, 1, 3, 2, true, -1, "##TEST", "", ""},
                               {2, 5, 1, 3, 2, true, -1, "##TEST1", "##TEST2", "##TEST3"},
                               {1, 5, 1, 3, 2, false, 0, "##TEST", "", ""},
                               {2, 5, 1, 3, 2, false, 0, "##TEST1", "##TEST2", "##TEST3"}};
    EXPECT_EQ(seenEvents(), expected);
    EXPECT_EQ(handedOver().size(), 2); // each press hands its file over
    // Presses counts both ON and OFF, which is why the closing line reports 2 alarms.
    EXPECT_EQ(box.Presses, 2);

    frmKVNTestBox::Unload();
    EXPECT_EQ(logLines(), QByteArrayList{"2 alarms initiated from Test Box"});
    // Unloading saves the type index as well as logging the count.
    EXPECT_EQ(ReadFromIniFile("TestBox", "Type", "", KVNSettingsFile), "2");
}

// Checks the title, the version, a loaded logo pixmap, and exactly two sunken horizontal frames as
// the etched lines.
TEST_F(KVNTestWindowsTest, TheAboutBoxNamesZEK1AndShowsTheLogoBetweenEtchedLines)
{
    frmKVNAbout::ShowModeless();
    frmKVNAbout& about = *frmKVNAbout::Loaded();
    EXPECT_EQ(about.windowTitle(), "About ZEK1");
    EXPECT_EQ(about.Label3->text(), "KVN NETWORK MANAGER");
    EXPECT_EQ(about.labAbout->text(), "Version 1.0.7");
    EXPECT_FALSE(about.Picture->pixmap().isNull());
    int lines = 0;
    for (const QFrame* frame : about.findChildren<QFrame*>())
        lines += frame->frameShape() == QFrame::HLine && frame->frameShadow() == QFrame::Sunken;
    EXPECT_EQ(lines, 2);
}

TEST_F(KVNTestWindowsTest, OnlyInDeveloperModeEachDoubleClickOnTheAboutTitleSendsTheSameFourTestEvents)
{
    // TestFrame(n) builds a 15-field frame split by kvn::Separator. Field 3 is a 10-character
    // serial; every other field of frame 1 is fixed.
    QByteArray first = frmKVNAbout::TestFrame(1);
    const QByteArrayList fields = first.split(kvn::Separator);
    ASSERT_EQ(fields.size(), 15);
    EXPECT_EQ(fields[3].size(), 10); // the test module's serial number
    // The serial is replaced and the separators turned into commas, so the expected text does not
    // depend on the serial and can be read.
    first.replace(fields[3], "(serial)").replace(kvn::Separator, ',');
    EXPECT_EQ(first, "EVT,14992,1,(serial),HV,1,1,1,0,1,4,8,0,TEST 1,0");
    // Frame 4 carries the same serial as frame 1.
    EXPECT_EQ(frmKVNAbout::TestFrame(4).split(kvn::Separator).value(3), fields[3]);

    useNode(1, "HV");
    // A known address is set first so the test can show that a click outside developer mode leaves
    // it alone.
    KVN().ReportedAddress(1, "10.0.0.5");
    frmKVNAbout::ShowModeless();
    QLabel* title = frmKVNAbout::Loaded()->Label3;
    const auto doubleClickTitle = [title] {
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(4, 4), title->mapToGlobal(QPointF(4, 4)),
                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(title, &doubleClick);
    };
    // A running program's host would take them as node 1's real events.
    doubleClickTitle();
    // Outside developer mode the double-click is ignored: no message is counted, the address is
    // kept and no event is written.
    EXPECT_EQ(KVN().RXmessages(1), 0);
    EXPECT_EQ(KVN().ReportedAddress(1), "10.0.0.5");
    EXPECT_TRUE(events().isEmpty());

    Program().developerMode = true;
    for (int click = 1; click <= 2; ++click) {
        doubleClickTitle();
        // In developer mode each double-click feeds four frames as node 1's messages, so
        // RXmessages rises by 4 per click.
        EXPECT_EQ(KVN().RXmessages(1), 4 * click);
        // The next click comes once these records are on disk: the same
        // frames while they still waited would be taken as the module's
        // repeats, and written once.
        ASSERT_TRUE(PumpUntil([] { return !rt::Durability().Waiting(); }));
    }
    QList<qint32> inputs; // those of loop 1, the test events' loop
    for (const halvex::EventRecord& e : events())
        if (e.kind == 1 && halvex::GetZone(e.inputNumber) == 1)
            inputs << halvex::GetInput(e.inputNumber);
    // Two clicks give inputs 1 to 4 twice, in order.
    EXPECT_EQ(inputs, (QList<qint32>{1, 2, 3, 4, 1, 2, 3, 4}));
}

// Every configuration window uses FormBackColour and has no minimise or maximise buttons. Every
// button is bold with FormButtonColour, except ON, which is red, and OFF, which is green.
TEST_F(KVNTestWindowsTest, TheConfigurationWindowsShareTheLightBlueLook)
{
    frmKVNSetUP::ShowModeless();
    frmKVNAbout::ShowModeless();
    frmKVNTweaks tweaks;
    frmKVNTestBox& box = testBox();
    // Tweaks is built but never shown; its palette and buttons are still checked.
    for (QWidget* window : std::initializer_list<QWidget*>{frmKVNSetUP::Loaded(), frmKVNAbout::Loaded(), &tweaks, &box}) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        EXPECT_EQ(window->palette().color(QPalette::Window), QColor(FormBackColour));
        EXPECT_FALSE(window->windowFlags() & Qt::WindowMinMaxButtonsHint);
        for (const QPushButton* button : window->findChildren<QPushButton*>()) {
            SCOPED_TRACE(button->text().toStdString());
            const QColor face = button == box.cmdOn    ? QColor(255, 0, 0)
                              : button == box.cmdOFF ? QColor(0, 192, 0)
                                                     : QColor(FormButtonColour);
            EXPECT_EQ(button->palette().color(QPalette::Button), face);
            EXPECT_TRUE(button->font().bold());
        }
    }
    const frmKVNSetUP& setup = *frmKVNSetUP::Loaded();
    for (QWidget* entry : std::initializer_list<QWidget*>{setup.cboTimeout, setup.txtAddress}) {
        // Polishing first puts any style applied at polish time in place before the entry palette
        // is read.
        entry->ensurePolished();
        // The set-up's combo and address box take FormButtonColour as their base, with white text.
        EXPECT_EQ(entry->palette().color(QPalette::Base), QColor(FormButtonColour));
        EXPECT_EQ(entry->palette().color(QPalette::Text), QColor(Qt::white));
    }
}

} // namespace
