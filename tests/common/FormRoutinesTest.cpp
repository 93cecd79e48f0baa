/*
 * Checks the window helpers that forms share: text conversion between the byte code page and Qt
 * strings, placing and raising windows, loading single forms, check boxes, kept window places, the
 * brand icon, the message box and closing windows by title. Tests that need a Qt application use
 * FormFixture, which starts one and resets the program profile. Its destructor puts FormHooks and
 * HostLink back to their defaults, so that hooks and an OEM code one test sets do not reach the
 * next. The message box cases run through a hook that stands in for showing the box, so no test
 * waits on a user.
 */
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "common/windows/FormRoutines.h"
#include "common/windows/frmElvoraImages.h"
#include "support/QtApp.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {
struct FormFixture : ::testing::Test {
    FormFixture()
    {
        QtApp();
        SetProgram(ProgramProfile{});
    }
    ~FormFixture() override
    {
        FormHooks() = FormRoutineHooks{};
        HostLink() = HostLinkState{};
    }
    static QRect screen() { return QGuiApplication::primaryScreen()->geometry(); }
};
} // namespace

TEST(AnsiText, EveryByteSurvivesTheWayToTheWindowAndBack)
{
    // All 256 byte values, in order, must come back unchanged after the trip to a QString and
    // back.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    EXPECT_EQ(DisplayToAnsi(AnsiToDisplay(all)), all);
    EXPECT_EQ(AnsiToDisplay("\x80\xC7\xCA\x9F"), QString::fromUtf8("€ÇÊŸ"));
    // The emoji is a surrogate pair in a QString, yet it still gives a single "?".
    EXPECT_EQ(DisplayToAnsi(QString::fromUtf8("Ω€ 😀!")), "?\x80 ?!"); // outside the code page: one "?" each
}

TEST_F(FormFixture, CentreFormCentresAndKeepsAWindowLargerThanTheScreenAtTheEdge)
{
    QWidget small;
    small.resize(201, 100);
    CentreForm(&small);
    const QRect s = screen();
    // An odd difference ends in a half, which goes to the even neighbour.
    const int left = int(std::nearbyint((s.width() - 201) / 2.0)), top = (s.height() - 100) / 2;
    // For example, on a 1920 wide screen, 1719 / 2.0 is 859.5, which rounds to 860; the height
    // difference uses integer division.
    EXPECT_EQ(small.pos(), QPoint(s.x() + left, s.y() + top));

    QWidget large;
    large.resize(s.width() + 300, s.height() + 10);
    CentreForm(&large);
    // A window larger than the screen is placed at the screen's top-left corner, never at a
    // negative offset.
    EXPECT_EQ(large.pos(), s.topLeft());
}

TEST_F(FormFixture, MakeFormTopmostKeepsPlaceSizeAndVisibility)
{
    QWidget form;
    form.setGeometry(50, 60, 200, 100);
    form.show();
    const QPoint place = form.pos();
    // Changing window flags in Qt hides a shown widget, so the test checks that visibility, place
    // and size all come through.
    MakeFormTopmost(&form);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.pos(), place);
    EXPECT_EQ(form.size(), QSize(200, 100));

    QWidget hidden;
    MakeFormTopmost(&hidden);
    EXPECT_TRUE(hidden.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(hidden.isVisible());
    EXPECT_FALSE(hidden.testAttribute(Qt::WA_Moved)); // left to be placed when shown
}

TEST_F(FormFixture, ASingleFormIsMadeOnceWhileLoadedAndUnloadedByClosing)
{
    QPointer<QWidget> loaded;
    int made = 0;
    const auto make = [&] {
        ++made;
        loaded = new QWidget;
        loaded->setAttribute(Qt::WA_DeleteOnClose);
        return loaded.data();
    };
    // Called while the pointer is null, this must simply do nothing.
    UnloadForm(loaded); // nothing loaded: nothing to close
    for (FormFocus focus : {FormFocus::Keep, FormFocus::Take}) {
        ShowSingleForm(loaded, make, focus);
        ShowSingleForm(loaded, make, focus);
        // The second call finds the pointer still set and does not call make again.
        EXPECT_EQ(made, 1);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->isVisible());
        UnloadForm(loaded);
        // WA_DeleteOnClose deletes through a deferred delete, so without this the QPointer would
        // still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(loaded); // closed, and so deleted
        // The count is reset so that the Take pass again expects exactly one form to be made.
        made = 0;
    }
}

TEST_F(FormFixture, ACheckBoxShowsAStoredValueAndGivesItBack)
{
    const struct {
        qint16 stored;
        Qt::CheckState shown;
        qint16 back;
    } cases[] = {{0, Qt::Unchecked, 0}, {1, Qt::Checked, 1}, {2, Qt::PartiallyChecked, 2}, {7, Qt::Unchecked, 0}};
    QCheckBox box;
    for (const auto& c : cases) {
        ShowCheckValue(&box, c.stored);
        EXPECT_EQ(box.checkState(), c.shown) << c.stored;
        EXPECT_EQ(CheckValue(&box), c.back) << c.stored;
    }
    // The box is not tristate, so two clicks go from checked to unchecked and back to 1, never to
    // 2.
    ShowCheckValue(&box, 1); // a box that is not greyed cannot be greyed by a click
    box.click();
    box.click();
    EXPECT_EQ(CheckValue(&box), 1);
}

TEST_F(FormFixture, AFormsPlaceIsKeptInTwipsAndRestored)
{
    TempProgramFolder folder;
    QWidget form;
    form.move(5, 6);
    RestoreFormPlace(&form, "Box", "Test.ini");
    // With no place kept, the form goes to 200 twips on each axis.
    EXPECT_EQ(form.pos(), QPoint(Twips(200), Twips(200))); // none kept yet

    form.move(20, 100);
    SaveFormPlace(&form, "Box", "Test.ini", ReportingGuard("Form_Unload", Container::Form, "frmTest"));
    // 20 pixels are kept as 300 twips and 100 as 1500, which is 15 twips per pixel.
    EXPECT_EQ(ReadFromIniFile("Box", "WindowLeft", "", "Test.ini"), "300");
    EXPECT_EQ(ReadFromIniFile("Box", "WindowTop", "", "Test.ini"), "1500");
    form.move(0, 0);
    RestoreFormPlace(&form, "Box", "Test.ini");
    EXPECT_EQ(form.pos(), QPoint(20, 100));

    WriteToIniFile("Box", "WindowTop", "1e20", "Test.ini"); // beyond a Long: the window stays
    RestoreFormPlace(&form, "Box", "Test.ini");
    EXPECT_EQ(form.pos(), QPoint(20, 100));
}

TEST_F(FormFixture, BrandIconFollowsTheOemCode)
{
    const std::pair<qint16, const char*> cases[] = {
        {0, "Tarvik"}, {12, "Tarvik"}, {242, "Corvane"}, {601, "Harwick"}, {150, "Solmere"}, {-3, "Tarvik"}};
    // Codes 0, 12 and -3 all fall back to the Tarvik icon.
    for (const auto& [oem, key] : cases) {
        HostLink().OemHandle = oem;
        QWidget form;
        SetFormBrandIcon(&form);
        const QImage expected = ElvoraImages().imgWindowIcon.value(key);
        ASSERT_FALSE(expected.isNull()) << key;
        // Only one pixel of a 32 by 32 rendering is compared, which is enough to tell the brand
        // images apart.
        EXPECT_EQ(form.windowIcon().pixmap(32, 32).toImage().pixel(2, 2), expected.pixel(2, 2)) << oem;
    }
}

namespace {
struct BoxCase {
    qint32 flags;
    QMessageBox::StandardButton press; // NoButton: closed without a button
    qint16 result;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
};
// gtest uses this to name a failing parameter by its flags and button.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << "flags " << c.flags << " press " << c.press; }
class MessageBox : public FormFixture, public ::testing::WithParamInterface<BoxCase> {};
} // namespace

TEST_P(MessageBox, ShowsTheButtonsOfTheFlagsAndReturnsThePressedOne)
{
    const BoxCase& c = GetParam();
    bool ran = false;
    // The hook is called in place of showing the box, so each case checks the box and then clicks,
    // or leaves it with no click.
    FormHooks().runMessageBox = [&](QMessageBox& box) {
        ran = true;
        EXPECT_EQ(box.parentWidget(), nullptr);
        EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
        EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(box.text(), QString::fromUtf8("Zone Ç failed"));
        EXPECT_EQ(box.windowTitle(), "Brennor");
        EXPECT_EQ(box.standardButtons(), c.buttons);
        EXPECT_EQ(box.icon(), c.icon);
        if (c.press != QMessageBox::NoButton)
            box.button(c.press)->click();
    };
    EXPECT_EQ(SystemMessageBox("Zone \xC7 failed", c.flags, "Brennor"), c.result);
    EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(
    SystemMessageBox, MessageBox,
    ::testing::Values(
        BoxCase{16, QMessageBox::Ok, 1, QMessageBox::Ok, QMessageBox::Critical},
        BoxCase{16, QMessageBox::NoButton, 1, QMessageBox::Ok, QMessageBox::Critical},
        BoxCase{17, QMessageBox::Ok, 1, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Critical},
        BoxCase{17, QMessageBox::Cancel, 2, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Critical},
        BoxCase{17, QMessageBox::NoButton, 2, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Critical},
        BoxCase{36, QMessageBox::Yes, 6, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question},
        BoxCase{36, QMessageBox::No, 7, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question},
        BoxCase{36, QMessageBox::NoButton, 7, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question},
        BoxCase{0x32, QMessageBox::Ignore, 5, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore,
                QMessageBox::Warning},
        BoxCase{0x43, QMessageBox::Cancel, 2, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                QMessageBox::Information},
        BoxCase{5, QMessageBox::Retry, 4, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::NoIcon}));

TEST_F(FormFixture, MessageBoxDefaultButtonComesFromTheFlags)
{
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    FormHooks().runMessageBox = [&](QMessageBox& box) { defaultButton = box.standardButton(box.defaultButton()); };
    SystemMessageBox("?", 36, "");
    EXPECT_EQ(defaultButton, QMessageBox::Yes);
    // Adding 256 makes the second button the default; adding 512 makes it the third, here the
    // Cancel of Yes, No and Cancel.
    SystemMessageBox("?", 36 + 256, "");
    EXPECT_EQ(defaultButton, QMessageBox::No);
    SystemMessageBox("?", 3 + 512, "");
    EXPECT_EQ(defaultButton, QMessageBox::Cancel);
}

TEST_F(FormFixture, CloseNamedWindowClosesByExactTitleOrThroughTheProgramsHooks)
{
    int setupUnloads = 0, aboutUnloads = 0;
    FormHooks().setupTitle = "KVN Setup";
    FormHooks().unloadSetupWindow = [&] { ++setupUnloads; };
    FormHooks().unloadAboutWindow = [&] { ++aboutUnloads; };
    auto window = [](const QString& title) {
        auto w = std::make_unique<QWidget>();
        w->setWindowTitle(title);
        w->show();
        return w;
    };
    const auto nodes = window("KVN Nodes"), setup = window("KVN Setup"), about = window("Brennor");

    // Only an exact, case-sensitive title closes a window; an empty title or a prefix of a title
    // closes none.
    for (const char* title : {"", "kvn nodes", "KVN Node", "No such window"})
        CloseNamedWindow(title);
    EXPECT_TRUE(nodes->isVisible());
    EXPECT_EQ(setupUnloads + aboutUnloads, 0);

    // These two titles are not closed directly but go through the setup and about unload hooks.
    CloseNamedWindow("KVN Setup");
    CloseNamedWindow("Brennor");
    EXPECT_EQ(setupUnloads, 1);
    EXPECT_EQ(aboutUnloads, 1);

    CloseNamedWindow("KVN Nodes");
    EXPECT_FALSE(nodes->isVisible());
}

TEST_F(FormFixture, SetupAndAboutTitlesWithoutHooksChangeNothing)
{
    QWidget setup;
    setup.setWindowTitle("KVN Setup");
    setup.show();
    FormHooks().setupTitle = "KVN Setup";
    // With the default hooks, the setup title is routed to an empty unload hook, so the window
    // stays shown.
    CloseNamedWindow("KVN Setup");
    EXPECT_TRUE(setup.isVisible());
}
