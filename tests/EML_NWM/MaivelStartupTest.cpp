// Maivel's start-up in the test process: the files it creates and leaves
// for the host, the single instance, developer mode, the watchdog as
// Maivel runs it, and its windows as views of the program object.
#include "EMLFixture.h"

#include "EML_NWM/windows/EMLWindowFlags.h"
#include "EML_NWM/windows/MaivelWindows.h"
#include "EML_NWM/windows/frmEMLAbout.h"
#include "EML_NWM/windows/frmEMLHistoryRender.h"
#include "EML_NWM/windows/frmEMLRender.h"
#include "EML_NWM/windows/frmEMLRoutingList.h"
#include "EML_NWM/windows/frmEMLSetUP.h"
#include "EML_NWM/windows/frmMaivel.h"
#include "common/HostDispatcher.h"
#include "common/HostLinkEvents.h"
#include "common/HostWatchdog.h"
#include "common/Settings.h"
#include "common/windows/FormRoutines.h"
#include "common/windows/frmNWMHelp.h"
#include "common/windows/frmNWMZEK1Fault.h"
#include "platform/grid/Grid.h"
#include "support/HostRing.h"
#include "support/Pump.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTextBrowser>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>

namespace {

// The window wiring is installed for each test, and the destructor drops any fault or help window
// left up so that none outlives its test.
struct MaivelStartup : EMLFixture {
    // The shared windows follow the host link as in the program.
    MaivelStartup() { InstallMaivelWindows(); }
    ~MaivelStartup() override
    {
        UnloadFaultWindow();
        CloseHelp();
    }

    QByteArray ini(const char* file, const char* section, const char* key) const
    {
        // The "<missing>" default tells an absent key from one written empty.
        return ReadFromIniFile(section, key, "<missing>", file);
    }
    QByteArrayList ringEntries() const { return HostRingTexts(); }
};

// A modal window of Maivel's, opened over its owner by the operator.
struct ModalWindow {
    const char* name;
    void (*open)(Maivel&);
};
// Each entry first shows the owner window modeless, then clicks the button that opens the modal
// window over it.
const ModalWindow ModalWindows[] = {
    {"frmEMLRoutingEditor",
     [](Maivel&) {
         frmEMLRoutingList::ShowModeless();
         frmEMLRoutingList::Loaded()->cmdEdit_Click();
     }},
    {"frmEMLTestMessage",
     [](Maivel&) {
         frmEMLRoutingList::ShowModeless();
         frmEMLRoutingList::Loaded()->cmdTestMessage_Click();
     }},
    {"frmEMLLogViewer",
     [](Maivel& program) {
         frmEMLSetUP::ShowModeless(program);
         frmEMLSetUP::Loaded()->cmdEmailLog_Click();
     }},
};

// Opens the modal window and, while it waits, runs `close`; returns the
// modal window that was up then.
QString whileModalWaits(Maivel& program, const ModalWindow& modal, const std::function<void()>& close)
{
    QString shown;
    // Queued before the modal window opens, the zero timer fires inside its local event loop, so
    // the active modal widget is the window under test; its name is kept, then close runs.
    QTimer::singleShot(0, [&] {
        if (QWidget* w = QApplication::activeModalWidget())
            shown = w->objectName();
        close();
    });
    modal.open(program);
    PumpFor(0);
    return shown;
}

qsizetype visibleDialogs()
{
    qsizetype n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QDialog*>(w) && w->isVisible() && w->objectName().startsWith("frmEML");
    return n;
}

TEST_F(MaivelStartup, StartupLeavesItsTracesForTheHost)
{
    // The seeded files name channel 2, OEM handle 12 and a ZekAddress of 40, which becomes the
    // applied node base.
    folder.write("Temp/Current.Nwm", "[DDEChannel]\r\n507=2\r\n");
    folder.write("Oem.inf", "[Main]\r\nOEMHandle=12\r\n");
    folder.write("DAVUdi.ini", "[SetUp]\r\nZekAddress=40\r\nDebug=1\r\n");
    Maivel program(QStringList{"Maivel"});
    ASSERT_TRUE(program.Form_Load());

    EXPECT_EQ(HostLink().NwmChannel, 2);
    EXPECT_EQ(HostLink().OemHandle, 12);
    EXPECT_EQ(HostLink().AppliedNodeBase, 40);
    EXPECT_EQ(HostLink().HostTimeout, 60);
    EXPECT_TRUE(program.tmrZEK1.isActive());
    EXPECT_EQ(program.labDDERX.LinkMode(), 0) << "no link before the host's INIT";
    EXPECT_EQ(program.labDDERX.LinkItem, "labDDETXZEK1(2)");
    EXPECT_EQ(ringEntries().size(), 3);
    EXPECT_EQ(ringEntries()[1], "VQ7:NWMOFFSET");

    const char* current = "\\Temp\\Current.Nwm";
    // The registration lands in the section named by channel 2, and key 25B is written but empty,
    // unlike an absent key.
    EXPECT_EQ(ini(current, "2", "ProgName"), "Maivel");
    EXPECT_EQ(ini(current, "2", "Name"), "EMLNWM");
    EXPECT_EQ(ini(current, "2", "Version"), "2.0.7");
    EXPECT_EQ(ini(current, "2", "Offset"), "40");
    EXPECT_EQ(ini(current, "2", "FirstNode"), "0");
    EXPECT_EQ(ini(current, "2", "LastNode"), "1");
    EXPECT_EQ(ini(current, "2", "NodeName"), "Maivel");
    EXPECT_NE(ini(current, "2", "Startup"), "<missing>");
    EXPECT_EQ(ini(current, "2", "25B"), "");
    EXPECT_NE(ini("\\Temp\\Intercom.Zek", "2", "Started"), "<missing>");
    EXPECT_EQ(ini("DAVUdi.ini", "Main", "Build"), "7");
    EXPECT_TRUE(debugLog().contains(" : EML NWM started [v2.0.7]\r\n"));
    EXPECT_TRUE(errorFile().endsWith(" : -------------------- EML NWM started -------------------- - 2.0.7\r\n"))
        << errorFile().constData();

    // The routing list is made with 128 empty entries.
    const QByteArray list = folder.read("EmailDat/Email.Dat");
    // With no list present, sections [1] to [128] are written, each with empty Name, Enabled and
    // Description.
    EXPECT_EQ(list.count("Name=\r\nEnabled=\r\nDescription=\r\n"), 128);
    EXPECT_TRUE(list.startsWith("[1]\r\n") && list.contains("[128]\r\n"));
}

TEST_F(MaivelStartup, AnExistingRoutingListIsLeftAsItIsAndItsGroupsLoad)
{
    const QByteArray list = "[3]\r\nName=Fire\r\nEnabled=True\r\n";
    folder.write("EmailDat/Email.Dat", list);
    folder.write("EmailDat/Email.003", "[Email]\r\nADDR001=a@site.org\r\n");
    Maivel program(QStringList{"Maivel"});
    ASSERT_TRUE(program.Form_Load());
    // The seeded list is left byte for byte, and the group file Email.003 puts group 3 in use.
    EXPECT_EQ(folder.read("EmailDat/Email.Dat"), list);
    EXPECT_TRUE(EmailGroups().InUse(3));
}

TEST_F(MaivelStartup, ASecondMaivelEndsWithoutTouchingAnything)
{
    Maivel first(QStringList{"Maivel"});
    ASSERT_TRUE(first.Form_Load());
    const QByteArray current = folder.read("Temp/Current.Nwm");
    const QByteArray errors = errorFile();
    Maivel second(QStringList{"Maivel"});
    // The second start is refused while the first lives, and neither the registration nor the
    // error file changes.
    EXPECT_FALSE(second.Form_Load());
    EXPECT_EQ(folder.read("Temp/Current.Nwm"), current);
    EXPECT_EQ(errorFile(), errors);
}

TEST_F(MaivelStartup, DeveloperWordShowsTheWindowsAndLengthensTheTimeout)
{
    struct Case {
        QStringList arguments;
        bool developer;
    };
    // The developer word counts only as the sole extra argument, in the exact case given; it shows
    // the main window and makes the timeout 600 instead of 60.
    const Case cases[] = {{{"Maivel", "QUORLT"}, true}, {{"Maivel", "quorlt"}, false},
                          {{"Maivel", "QUORLT", "x"}, false}, {{"Maivel"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        resetGlobals();
        SetProgram(ProgramProfile{}); // as in main: the window is made before the start names the program
        Maivel program(c.arguments);
        frmMaivel window(program);
        ASSERT_TRUE(program.Form_Load());
        EXPECT_EQ(window.isVisible(), c.developer);
        if (c.developer)
            EXPECT_EQ(window.windowTitle(), "Maivel");
        EXPECT_EQ(HostLink().HostTimeout, c.developer ? 600 : 60);
    }
}

// Notes the windows in the order they first show.
struct ShowOrder : QObject {
    QStringList names;
    // A window's name is recorded on its first Show only, and false is returned so every event
    // still reaches its target.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && w && w->isWindow() && !names.contains(w->objectName()))
            names << w->objectName();
        return false;
    }
};

TEST_F(MaivelStartup, TheDeveloperWindowsOpenInTheirOrderWithTheLayoutWindowsLast)
{
    Maivel program(QStringList{"Maivel", "QUORLT"});
    frmMaivel window(program);
    SubscribeMaivelWindows(program);
    ShowOrder order;
    // The filter is installed on the whole application only for the length of Form_Load.
    qApp->installEventFilter(&order);
    const bool started = program.Form_Load();
    qApp->removeEventFilter(&order);
    ASSERT_TRUE(started);
    EXPECT_EQ(order.names, (QStringList{"frmMaivel", "frmEMLSetUP", "frmEMLAbout", "frmEMLRoutingList",
                                        "frmEMLRender", "frmEMLHistoryRender"}));
    ASSERT_NE(frmEMLRender::Loaded(), nullptr);
    EXPECT_EQ(frmEMLRender::Loaded()->vsfEmail->TextMatrix(0, 0), "X") << "the layout grid made at start-up";

    // Unloading the secondary windows leaves both layout windows, so they are unloaded here and
    // the queue is pumped before teardown.
    program.UnloadSecondaryForms();
    PumpFor(0);
    EXPECT_NE(frmEMLHistoryRender::Loaded(), nullptr) << "the layout windows stay for the program's life";
    frmEMLRender::Unload();
    frmEMLHistoryRender::Unload();
    PumpFor(0);
}

TEST_F(MaivelStartup, SilenceRaisesTheFaultWindowOnceAndTheCountNeverOverflows)
{
    Maivel program(QStringList{"Maivel"});
    int closed = 0;
    QObject::connect(&program, &Maivel::SecondaryWindowsCloseRequested, [&] { ++closed; });
    ASSERT_TRUE(program.Form_Load());
    // Sixty silent ticks reach the 60-tick timeout: contact is lost, the close request goes out
    // once, and the fault window rises.
    for (int tick = 0; tick < 60; ++tick)
        tmrZEK1_Timer();
    EXPECT_TRUE(HostLink().HostContactLost);
    ASSERT_NE(FaultWindow(), nullptr);
    EXPECT_EQ(closed, 1) << "the secondary windows close first";
    UnloadFaultWindow();

    // On the next tick an oversized count falls back to 61, one past the timeout, and five more
    // ticks raise no second fault window while contact stays lost.
    HostLink().HostSilenceCount = 10000;
    tmrZEK1_Timer();
    EXPECT_EQ(HostLink().HostSilenceCount, 61);
    for (int tick = 0; tick < 5; ++tick)
        tmrZEK1_Timer();
    EXPECT_EQ(FaultWindow(), nullptr) << "not raised a second time";
}

// SHOWHELP shows Maivel's own page; closing the secondary windows
// (CLOSEALLWINDOWS) closes it too.
TEST_F(MaivelStartup, HelpShowsMaivelsPageAndClosesWithTheSecondaryWindows)
{
    Maivel program(QStringList{"Maivel"});
    ASSERT_TRUE(program.Form_Load());
    emit HostEvents().helpRequested();
    frmNWMHelp* help = HelpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->windowTitle(), "Maivel Help");
    EXPECT_TRUE(help->txtPage->toPlainText().contains("DAVUdi.ini"));
    program.UnloadSecondaryForms();
    EXPECT_EQ(HelpWindow(), nullptr);
}

// The host closing all windows, or the watchdog losing the host, while a
// modal window waits over its owner: every window closes, once.
TEST_F(MaivelStartup, ClosingAllWindowsUnderAnOpenModalWindowClosesThemAll)
{
    Maivel program(QStringList{"Maivel"});
    SubscribeMaivelWindows(program);
    ASSERT_TRUE(program.Form_Load());
    // Each trigger runs while each of the three modal windows waits, six passes in all.
    const struct {
        const char* trigger;
        std::function<void()> close;
        bool contactLost;
    } triggers[] = {
        {"NWM:CLOSEALLWINDOWS",
         [&] {
             // Clearing the caption first means every pass sets the command over a different
             // caption.
             program.labDDERX.SetCaption("");
             program.labDDERX.SetCaption("NWM:CLOSEALLWINDOWS");
         },
         false},
        {"contact lost",
         [] {
             // The count is left one short of the timeout, so this single tick loses contact.
             HostLink().HostSilenceCount = qint16(HostLink().HostTimeout - 1);
             tmrZEK1_Timer();
         },
         true},
    };
    for (const auto& t : triggers) {
        for (const ModalWindow& modal : ModalWindows) {
            SCOPED_TRACE(std::string(t.trigger) + " over " + modal.name);
            // Contact is restored before each pass, so the fault window and the lost flag come
            // only from that pass's trigger.
            ResetHostContact();
            // Getting the modal window's own name back shows the close ran while it was up.
            EXPECT_EQ(whileModalWaits(program, modal, t.close), modal.name);
            EXPECT_EQ(frmEMLRoutingList::Loaded(), nullptr);
            EXPECT_EQ(frmEMLSetUP::Loaded(), nullptr);
            const EMLWindowFlagsData& open = EMLWindowFlags();
            // After each pass the owner windows are gone, their open flags are clear, and only the
            // lost-contact trigger leaves a fault window.
            EXPECT_FALSE(open.RoutingListWindowOpen || open.RoutingEditorWindowOpen || open.SetupWindowOpen);
            EXPECT_EQ(visibleDialogs(), 0);
            EXPECT_EQ(FaultWindow() != nullptr, t.contactLost);
            EXPECT_EQ(HostLink().HostContactLost, t.contactLost);
            UnloadFaultWindow();
        }
    }
}

// The host closing all windows while the routing list's Delete question
// waits: the question closes with the list, and a Yes given to it then
// (as an operator would, to a box still on screen) deletes nothing.
TEST_F(MaivelStartup, TheDeleteQuestionClosesWithTheRoutingListAndItsAnswerDoesNothing)
{
    // Group 2 has a filter and an address, and row 1 of the routing grid is selected so Delete has
    // a row to act on.
    group(2, "Filter=", {"a@site.org"});
    Maivel program(QStringList{"Maivel"});
    SubscribeMaivelWindows(program);
    ASSERT_TRUE(program.Form_Load());
    frmEMLRoutingList::ShowModeless();
    frmEMLRoutingList::Loaded()->vsfRouting->setCurrentCell(1, 1);
    QPointer<QMessageBox> question;
    QString caption;
    bool openAfterClose = false;
    // This runs while the question waits: it keeps the box in a QPointer, which goes null if the
    // box is deleted, sends CLOSEALLWINDOWS, and clicks Yes only if the box is still visible.
    QTimer::singleShot(0, [&] {
        question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        caption = question ? question->windowTitle() : QString();
        program.labDDERX.SetCaption("NWM:CLOSEALLWINDOWS");
        openAfterClose = question && question->isVisible();
        if (openAfterClose)
            question->button(QMessageBox::Yes)->click();
    });
    frmEMLRoutingList::Loaded()->cmdDelete_Click();
    PumpFor(0);
    EXPECT_EQ(caption, "EMAIL GROUP DELETION");
    EXPECT_FALSE(openAfterClose) << "the question outlived its window";
    EXPECT_EQ(frmEMLRoutingList::Loaded(), nullptr);
    // Group 2 staying in use with its file on disk shows no deletion ran.
    EXPECT_TRUE(EmailGroups().InUse(2));
    EXPECT_TRUE(QFile::exists(folder.file("EmailDat/Email.002")));
}

// END closes the windows, then ends the process at once, with success (the
// service manager restarts a program that ends otherwise).
TEST_F(MaivelStartup, EndUnderTheOpenGroupEditorEndsTheProcessWithSuccess)
{
    // The threadsafe style runs the whole test again in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test afresh, with a program folder of its own that
    // its end at once never removes: it makes it inside this one, which goes.
    const QByteArray temporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    // TMPDIR is restored as it was, or unset if it was unset before; isNull tells unset from
    // empty.
    const auto restore = qScopeGuard([&] {
        if (temporary.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", temporary);
    });
    // Only exit code 0 passes, and nothing is required on standard error.
    EXPECT_EXIT(
        {
            Maivel program(QStringList{"Maivel"});
            SubscribeMaivelWindows(program);
            program.Form_Load();
            whileModalWaits(program, ModalWindows[0], [&] { program.labDDERX.SetCaption("NWM:END"); });
            std::_Exit(3); // END did not end the process
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MaivelStartup, TheMainWindowShowsTheLabelsAndSendsTheTestMessage)
{
    group(1, "", {"a@site.org"});
    Maivel program(QStringList{"Maivel"});
    frmMaivel window(program);
    ASSERT_TRUE(program.Form_Load());
    // The window's labels mirror the program's label objects.
    program.labDDERX.SetCaption("?1");
    EXPECT_EQ(window.labDDERX->text(), "?1");
    EXPECT_EQ(window.labDDETX->text(), program.labDDETX.Caption());
    // cmdTest queues one email to group 1, and Commandtest then leaves the queue at one.
    window.cmdTest->click();
    EXPECT_EQ(EmailQ().QueueCount(), 1);
    window.Commandtest->click();
    EXPECT_EQ(EmailQ().QueueCount(), 1);
    window.show();
    window.close();
    EXPECT_TRUE(window.isVisible()) << "the user cannot close it";
}

} // namespace
