// Brennor's node windows driven headless against Brennor running in this
// process and simulated modules (tools/kvnmodule) on loopback: the node
// list's restart and delete, the properties window asking the module for
// its options and showing its answers, and the option dialog's answers.
#include "BrennorGlobals.h"
#include "KVNFixture.h"

#include "KVN_NWM/Brennor.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/BrennorWindows.h"
#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/frmKVNNodes.h"
#include "KVN_NWM/windows/frmKVNProperties.h"
#include "KVN_NWM/windows/frmKVNSetOption.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/HostWatchdog.h"
#include "common/windows/frmNWMZEK1Fault.h"
#include "common/Settings.h"
#include "common/windows/FormRoutines.h"
#include "support/LoopbackPorts.h"
#include "support/Pump.h"
#include "support/QtApp.h"
#include "support/QtPrint.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

namespace {

// The module simulator, fed its script line by line.
class Modules {
public:
    // Starts the simulator from ZEK1_BUILD_DIR on the given port, with its script read from
    // standard input so that say() can feed it lines; the extra arguments in more are appended
    // after the fixed ones.
    Modules(int port, const QStringList& more)
    {
        process.start(qEnvironmentVariable("ZEK1_BUILD_DIR") + "/tools/kvnmodule/kvnmodule",
                      QStringList{"--port", QString::number(port), "--script", "-", "--stay"} + more);
    }
    // Kills the simulator and waits up to 3 s for it to end, so it does not outlive the fixture
    // that owns it.
    ~Modules()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    // Each script line is sent with its own newline.
    void say(const QByteArray& line) { process.write(line + "\n"); }
    // readAllStandardOutput drains what it returns, so the output is kept in output and every call
    // re-splits all of it; empty pieces, such as the one after a trailing newline, are dropped.
    QByteArrayList lines()
    {
        output += process.readAllStandardOutput();
        QByteArrayList all = output.split('\n');
        all.removeAll(QByteArray());
        return all;
    }
    // Pumps events for up to 30 s until some whole output line equals line exactly.
    bool saw(const QByteArray& line) { return PumpUntil([&] { return lines().contains(line); }, 30000); }
    // The frames of a type Brennor sent to the node, as their data fields.
    QList<QByteArrayList> received(int node, const QByteArray& type)
    {
        // Keeps lines beginning "RX <node> <type>|". The mid skips "RX ", the node digits and the
        // space, which leaves "<type>|...". Splitting on '|' and dropping the first five pieces
        // leaves the data fields. Example: "RX 1 SET|a|b|c|d|199|x" becomes mid(5) =
        // "SET|a|b|c|d|199|x", and its data is {"199", "x"}.
        QList<QByteArrayList> frames;
        for (const QByteArray& line : lines()) {
            const QByteArray prefix = "RX " + QByteArray::number(node) + " " + type + "|";
            if (line.startsWith(prefix))
                frames << line.mid(3 + QByteArray::number(node).size() + 1).split('|').mid(5);
        }
        return frames;
    }
    QProcess process;
    QByteArray output;
};

// Each test gets a fresh application and globals and installed windows. KVNMan.ini is written with
// BasePort set to the free port before Brennor is constructed, so Brennor and the simulator use
// the same port.
struct KVNNodeWindowsTest : KVNFixture {
    KVNNodeWindowsTest()
    {
        EnsureApplication();
        ResetBrennorGlobals();
        InstallBrennorWindows();
        // Two free ports are asked for, and port holds the one passed to both sides.
        port = FreeLoopbackPorts(2, QHostAddress::LocalHost);
        folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\n");
        brennor = std::make_unique<Brennor>(QStringList{"Brennor"});
    }
    // Tests open windows with new and never delete them, so any node, properties or option window
    // still open is deleted here, before Brennor shuts down. The message-box hook captures this
    // fixture, so it is cleared before the fixture goes.
    ~KVNNodeWindowsTest() override
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmKVNNodes*>(w) || qobject_cast<frmKVNProperties*>(w) || qobject_cast<frmKVNSetOption*>(w))
                delete w;
        }
        brennor->Shutdown();
        brennor.reset();
        FormHooks().runMessageBox = nullptr;
        ResetBrennorGlobals();
    }

    // Brennor started with the simulated modules online (two polls each).
    bool startWithModules(const QByteArray& nodes, const QByteArray& panel = "HV")
    {
        // A false return makes the test skip: the build folder is unset or Brennor did not start.
        // The simulator is launched only after Start succeeds.
        if (qEnvironmentVariableIsEmpty("ZEK1_BUILD_DIR") || !brennor->Start())
            return false;
        modules = std::make_unique<Modules>(port, QStringList{"--modules", nodes, "--panel", panel});
        modules->say("poll all");
        modules->say("poll all");
        // Waits up to 30 s until every node in the comma-separated list, such as "1,2", reports
        // StatusOnline.
        const bool online = PumpUntil([&] {
            for (const QByteArray& n : nodes.split(','))
                if (KVN().NodeStatus(n.toInt()) != StatusOnline)
                    return false;
            return true;
        }, 30000);
        // The save timer's pass, which also lets the command pump reach
        // nodes that came into use since start-up.
        KVN().SaveChangedNodes();
        return online;
    }

    // Answers every message box with the button.
    void answerBoxes(QMessageBox::StandardButton button)
    {
        // Each call replaces the hook, so a later answerBoxes changes the answer for the boxes
        // that follow. Each box is recorded in boxes as "title: text" before the button is
        // clicked.
        FormHooks().runMessageBox = [this, button](QMessageBox& box) {
            boxes << box.windowTitle() + ": " + box.text();
            box.button(button)->click();
        };
    }

    // Clicks the cell button of a Module Options row; the dialog it opens
    // (modal) is handed to drive, which must close it.
    void setOption(frmKVNProperties* properties, int row, const std::function<void(frmKVNSetOption*)>& drive)
    {
        // The dialog is modal, so button->click() below does not return until the dialog closes.
        // The zero-time timer runs drive inside the dialog's own event loop, where
        // OpenSetOptionWindow finds it. If no dialog opened, drive is not called.
        QTimer::singleShot(0, [drive] {
            if (frmKVNSetOption* dialog = OpenSetOptionWindow())
                drive(dialog);
        });
        // Putting the row's value column into editing creates the cell button, which is found
        // below by its object name.
        properties->vsfProps->edit(properties->vsfProps->model()->index(row, 1));
        auto* button = properties->vsfProps->findChild<QToolButton*>("CellButton");
        // In this void helper, a failed ASSERT_NE returns only from setOption, not from the test.
        ASSERT_NE(button, nullptr);
        button->click();
    }
    // Types the value, presses SET and waits for what labSet ends with.
    static QString setAndWait(frmKVNSetOption* dialog, const QByteArray& value)
    {
        // Writes the new value, sends it and pumps for up to 30 s until the conversation stops
        // waiting. It reads the result from labSet and then clicks Cancel, which closes the dialog
        // as drive must.
        dialog->vsfOption->SetTextMatrix(frmKVNSetOption::RowNew, 1, value);
        dialog->cmdSet->click();
        PumpUntil([dialog] { return !dialog->Conversation.Waiting(); }, 30000);
        const QString shown = dialog->labSet->text();
        dialog->cmdCancel->click();
        return shown;
    }

    int port = 0;
    std::unique_ptr<Brennor> brennor;
    std::unique_ptr<Modules> modules;
    // Every message box answered through answerBoxes, in the order shown.
    QStringList boxes;
};

// Starts nodes 1 and 2 on the HV panel, then restarts node 1 from the list and deletes node 2
// twice: refused first, confirmed second.
TEST_F(KVNNodeWindowsTest, TheNodeListRestartsAModuleAndDeletesANode)
{
    if (!startWithModules("1,2"))
        GTEST_SKIP() << "needs ZEK1_BUILD_DIR and a free port pair";
    auto* list = new frmKVNNodes;
    list->show();
    list->SelectNode(1);
    // The restart button becomes enabled only on a later tick after the selection.
    EXPECT_FALSE(list->cmdRestart->isEnabled()); // until the next tick
    ASSERT_TRUE(PumpUntil([&] { return list->cmdRestart->isEnabled(); }, 30000));
    EXPECT_EQ(list->Model->Text(1, NodeTableModel::ColStatus), "ONLINE");

    list->cmdRestart->click(); // an HV module: no question
    ASSERT_TRUE(PumpUntil([&] { return !modules->received(1, "SET").isEmpty(); }, 30000));
    // The restart reaches module 1 as exactly one SET frame, with data 199 and the default
    // confirmation code.
    EXPECT_EQ(modules->received(1, "SET"), (QList<QByteArrayList>{{"199", DefaultModuleConfirmationCode}}));
    EXPECT_TRUE(boxes.isEmpty());

    // A No answer leaves node 2 in use. A Yes removes it, writes Use=0 for it in Data/00000.kvn
    // and blanks its name in the list.
    answerBoxes(QMessageBox::No);
    list->SelectNode(2);
    list->cmdDelete->click();
    EXPECT_TRUE(KVN().InUse(2));
    answerBoxes(QMessageBox::Yes);
    list->cmdDelete->click();
    EXPECT_FALSE(KVN().InUse(2));
    EXPECT_TRUE(folder.read("Data/00000.kvn").contains("[2]\r\nUse=0\r\n"));
    EXPECT_EQ(list->Model->Text(2, NodeTableModel::ColName), "");
    // Only the two delete questions were asked, because the HV restart raised none.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[1].startsWith("NODE REMOVAL: Are you sure you want to remove node 2?")) << boxes[1].toStdString();
}

// A ZI module asks before restarting: Cancel sends nothing, and Ok sends the restart.
TEST_F(KVNNodeWindowsTest, RestartingAModuleThatMayKeepEventsAsksFirst)
{
    if (!startWithModules("1", "ZI"))
        GTEST_SKIP() << "needs ZEK1_BUILD_DIR and a free port pair";
    auto* list = new frmKVNNodes;
    list->SelectNode(1);
    answerBoxes(QMessageBox::Cancel);
    list->cmdRestart_Click();
    answerBoxes(QMessageBox::Ok);
    list->cmdRestart_Click();
    ASSERT_TRUE(PumpUntil([&] { return !modules->received(1, "SET").isEmpty(); }, 30000));
    // Leaves time for a second SET to arrive, so a count of one proves the cancelled restart sent
    // nothing.
    PumpFor(200);
    EXPECT_EQ(modules->received(1, "SET").size(), 1);
    EXPECT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].startsWith("Module Restart: Any existing events")) << boxes[0].toStdString();
}

TEST_F(KVNNodeWindowsTest, PropertiesAskTheOptionsInOrderAndShowTheAnswers)
{
    if (!startWithModules("1"))
        GTEST_SKIP() << "needs ZEK1_BUILD_DIR and a free port pair";
    // Gives the simulator answers for options 3, 19 and 13 before the window asks. The 13 answer
    // is a padded "YES".
    modules->say("option 1 3 10.0.0.5");
    modules->say("option 1 19 12");
    modules->say("option 1 13 \"YES             \"");
    PumpFor(300);

    auto* properties = new frmKVNProperties(1);
    properties->show();
    properties->ShowPage(frmKVNProperties::PageModuleOptions);
    // On failure, prints the simulator's output and the error log.
    ASSERT_TRUE(PumpUntil([&] { return modules->received(1, "GET").size() >= 12; }, 30000))
        << modules->lines().join("\n").constData() << errors().constData();
    QByteArrayList asked;
    for (const QByteArrayList& data : modules->received(1, "GET"))
        asked << data.value(0);
    // The first data field of each GET is the option number, and the window asks them in this
    // fixed order.
    EXPECT_EQ(asked.mid(0, 12), (QByteArrayList{"3", "2", "4", "5", "6", "7", "10", "14", "15", "19", "26", "13"}));

    Grid& grid = *properties->vsfProps;
    // Row 2 shows option 3's answer and row 9 shows option 19's. The padded "YES" for option 13
    // becomes the ticked Apollo box.
    ASSERT_TRUE(PumpUntil([&] { return grid.TextMatrix(2, 1) == "10.0.0.5"; }, 30000));
    ASSERT_TRUE(PumpUntil([&] { return properties->chkApolloProtocal->isChecked(); }, 30000));
    EXPECT_EQ(grid.TextMatrix(9, 1), "12");
    EXPECT_EQ(grid.TextMatrix(0, 0), "Node Number");
    EXPECT_EQ(grid.TextMatrix(7, 1), "1471");
    EXPECT_TRUE(properties->chkApolloProtocal->isVisible());
    EXPECT_EQ(grid.Rows(), 12); // an HV module has the box instead of row 12

    // The same grid is refilled for the Properties page, where row 8 shows the simulator's version
    // text.
    properties->ShowPage(frmKVNProperties::PageProperties);
    EXPECT_EQ(grid.TextMatrix(8, 1), "KVNSIM 1.0");
    EXPECT_EQ(grid.TextMatrix(frmKVNProperties::RowOnlineStatus, 1), "ONLINE");
    properties->close();
    PumpFor(300);
    // With no option changed, closing the window sends no SET at all.
    EXPECT_TRUE(modules->received(1, "SET").isEmpty()); // nothing changed: no restart
}

TEST_F(KVNNodeWindowsTest, AnAcceptedSetShowsSuccessAndRestartsTheModuleOnceOnClosing)
{
    if (!startWithModules("1"))
        GTEST_SKIP() << "needs ZEK1_BUILD_DIR and a free port pair";
    auto* properties = new frmKVNProperties(1);
    properties->show();
    properties->ShowPage(frmKVNProperties::PageModuleOptions);

    QStringList shown;
    for (const char* value : {"10.0.0.77", "10.0.0.78"}) {
        // Sets row 2 twice in a row, and each dialog shows the option's name in its first row.
        setOption(properties, 2, [&, value](frmKVNSetOption* dialog) {
            EXPECT_EQ(dialog->vsfOption->TextMatrix(0, 1), "IP Address");
            shown << setAndWait(dialog, value);
        });
    }
    EXPECT_EQ(shown, (QStringList{"!!! SUCCESS !!!", "!!! SUCCESS !!!"}));
    // An accepted set marks the session as needing a reboot, and the grid shows the last value
    // sent.
    EXPECT_TRUE(properties->Session.NeedReboot);
    ASSERT_TRUE(PumpUntil([&] { return properties->vsfProps->TextMatrix(2, 1) == "10.0.0.78"; }, 30000));

    properties->close();
    ASSERT_TRUE(PumpUntil([&] { return modules->received(1, "SET").size() == 3; }, 30000));
    // Leaves time for any extra SET to arrive, so three SETs prove that closing sent the restart
    // once, after the two option sets.
    PumpFor(300);
    const QList<QByteArrayList> sets = modules->received(1, "SET");
    ASSERT_EQ(sets.size(), 3);
    EXPECT_EQ(sets[2], (QByteArrayList{"199", DefaultModuleConfirmationCode}));
}

TEST_F(KVNNodeWindowsTest, ARefusedOrUnansweredSetShowsFailedAndNoRestart)
{
    if (!startWithModules("1"))
        GTEST_SKIP() << "needs ZEK1_BUILD_DIR and a free port pair";
    auto* properties = new frmKVNProperties(1);
    properties->ShowPage(frmKVNProperties::PageModuleOptions);

    QStringList shown;
    // Waits for the simulator to confirm its answer mode before the set, so the refusal applies to
    // that set.
    modules->say("answer refuse");
    ASSERT_TRUE(modules->saw("ANSWER all refuse"));
    setOption(properties, 2, [&](frmKVNSetOption* dialog) { shown << setAndWait(dialog, "10.0.0.9"); });
    modules->say("answer silent");
    ASSERT_TRUE(modules->saw("ANSWER all silent"));
    setOption(properties, 2, [&](frmKVNSetOption* dialog) {
        // Shortens the dialog's timer so that an unanswered set gives up quickly.
        dialog->Conversation.tmrSet.setInterval(5); // the 26 ticks pass quickly
        shown << setAndWait(dialog, "10.0.0.9");
    });
    // A value the rules refuse never leaves.
    setOption(properties, 2, [&](frmKVNSetOption* dialog) {
        // The hook is installed inside drive so that it answers the invalid-address box the SET
        // click raises.
        answerBoxes(QMessageBox::Ok);
        dialog->vsfOption->SetTextMatrix(frmKVNSetOption::RowNew, 1, "10.0.0");
        dialog->cmdSet->click();
        // No waiting right after the click means nothing was sent.
        shown << (dialog->Conversation.Waiting() ? "waiting" : "not sent");
        dialog->cmdCancel->click();
    });
    EXPECT_EQ(shown, (QStringList{"FAILED", "FAILED", "not sent"}));
    EXPECT_EQ(boxes, QStringList{"INCORRECT ENTRY: This is not a valid IP address!"});
    EXPECT_FALSE(properties->Session.NeedReboot);
    properties->close();
    PumpFor(300);
    // Failed sets leave NeedReboot false, so closing sends no SET 199.
    for (const QByteArrayList& set : modules->received(1, "SET"))
        EXPECT_NE(set.value(0), "199");
}

TEST_F(KVNNodeWindowsTest, AnOfflineNodesOptionsCannotBeSetOutsideDeveloperMode)
{
    if (!startWithModules("1"))
        GTEST_SKIP() << "needs ZEK1_BUILD_DIR and a free port pair";
    // Forces node 1 offline directly, then raises the cell-button signal as a click would. A box
    // is shown and no dialog opens.
    KVN().Status(1, StatusOffline);
    auto* properties = new frmKVNProperties(1);
    properties->ShowPage(frmKVNProperties::PageModuleOptions);
    answerBoxes(QMessageBox::Ok);
    emit properties->vsfProps->CellButtonClick(2, 1);
    EXPECT_EQ(boxes, QStringList{"NODE IS OFFLINE: The node must be online before you can set its options!"});
    EXPECT_EQ(OpenSetOptionWindow(), nullptr);
}

// Escape is the dialog's Cancel: what was typed never reaches the module.
// The set that follows shows it: the escaped one would have gone first.
TEST_F(KVNNodeWindowsTest, EscapeClosesTheOptionDialogAndSendsNothing)
{
    if (!startWithModules("1"))
        GTEST_SKIP() << "needs ZEK1_BUILD_DIR and a free port pair";
    auto* properties = new frmKVNProperties(1);
    properties->show();
    properties->ShowPage(frmKVNProperties::PageModuleOptions);

    bool closed = false, waited = true;
    setOption(properties, 2, [&](frmKVNSetOption* dialog) {
        // The pointer becomes null if the Escape handling deletes the dialog.
        const QPointer<frmKVNSetOption> open(dialog);
        dialog->vsfOption->SetTextMatrix(frmKVNSetOption::RowNew, 1, "10.0.0.50");
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog, &escape);
        // The dialog counts as closed if it is deleted or hidden within 3 s.
        closed = PumpUntil([&] { return open.isNull() || !open->isVisible(); }, 3000);
        if (open) {
            waited = open->Conversation.Waiting();
            if (open->isVisible())
                open->cmdCancel->click();
        } else {
            // A deleted dialog has nothing waiting.
            waited = false;
        }
    });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(waited);

    QString shown;
    setOption(properties, 2, [&](frmKVNSetOption* dialog) { shown = setAndWait(dialog, "10.0.0.51"); });
    EXPECT_EQ(shown, "!!! SUCCESS !!!");
    // Only the second value ever reached the module, so the escaped value was never sent.
    EXPECT_EQ(modules->received(1, "SET"), (QList<QByteArrayList>{{"3", "10.0.0.51"}}));
    properties->Session.NeedReboot = false; // no restart of the module on closing
    properties->close();
}

// The host closing all windows, or lost host contact, while the option
// dialog waits over the properties window: both close.
TEST_F(KVNNodeWindowsTest, TheSetOptionDialogClosesWithThePropertiesWindow)
{
    if (!startWithModules("1"))
        GTEST_SKIP() << "needs ZEK1_BUILD_DIR and a free port pair";
    // Two ways of closing. contactLost says whether a fault window should be left open afterwards.
    const struct {
        const char* what;
        void (*close)();
        bool contactLost;
    } cases[] = {
        {"closing all windows", [] { UnloadSecondaryForms(); }, false},
        {"contact lost",
         [] {
             // Sets the silence count one short of HostTimeout, then runs one pass of the timer.
             // After that pass the test expects contact to be lost.
             HostLink().HostSilenceCount = qint16(HostLink().HostTimeout - 1);
             tmrZEK1_Timer();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Contact is reset before each case, so the first case's state does not carry into the
        // second.
        ResetHostContact();
        auto* properties = new frmKVNProperties(1);
        properties->show();
        properties->ShowPage(frmKVNProperties::PageModuleOptions);
        bool opened = false, leftOpen = false;
        setOption(properties, 2, [&](frmKVNSetOption* dialog) {
            opened = true;
            const QPointer<frmKVNSetOption> guard(dialog);
            c.close();
            // Closed for the test when the program left it open.
            QTimer::singleShot(1000, [guard, &leftOpen] {
                if (guard) {
                    leftOpen = true;
                    guard->reject();
                }
            });
        });
        // Runs any queued events before the flags and windows are checked.
        PumpFor(0);
        EXPECT_TRUE(opened);
        EXPECT_FALSE(leftOpen);
        EXPECT_EQ(OpenSetOptionWindow(), nullptr);
        EXPECT_FALSE(WindowFlags().SetOptionWindowOpen);
        EXPECT_FALSE(WindowFlags().PropertiesWindowOpen);
        // A fault window appears only in the lost-contact case, and it is unloaded so the next
        // case starts without one.
        EXPECT_EQ(FaultWindow() != nullptr, c.contactLost);
        UnloadFaultWindow();
    }
}

} // namespace
