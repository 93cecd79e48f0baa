// The main window's diagnostic controls, pressed as a developer would: test
// commands reach the queue, test frames the message handler, the analogue
// button the host dispatcher, and the monitor, echo, attention, set-up,
// node list and close-all buttons do what their captions say.
#include "KVN_NWM/AttentionConnections.h"
#include "KVN_NWM/Brennor.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/ModuleConnections.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/frmBrennor.h"
#include "KVN_NWM/windows/frmKVNNodes.h"
#include "PanelEventFixture.h"
#include "common/HostDispatcher.h"
#include "common/windows/FormRoutines.h"
#include "support/LoopbackPorts.h"
#include "support/Pump.h"
#include "support/QtPrint.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A queued frame as the module would read it: its node and data fields.
struct Queued {
    // Node the frame is addressed to.
    qint32 node;
    // The frame's fields after its first five, as text.
    QByteArrayList data;
    bool operator==(const Queued&) const = default;
};

// Lets gtest print Queued values in failure messages.
void PrintTo(const Queued& q, std::ostream* os)
{
    *os << "node " << q.node << ": " << q.data.join(',').toStdString();
}

// Turns integers into decimal text fields, matching how split frame fields compare.
QByteArrayList numbers(std::initializer_list<int> fields)
{
    QByteArrayList texts;
    for (int f : fields)
        texts << QByteArray::number(f);
    return texts;
}

struct frmBrennorControlsTest : PanelEventFixture {
    frmBrennorControlsTest()
    {
        // The command queue, window flags and hooks are process-wide. They are reset before the
        // application is built, so nothing from an earlier test carries over.
        EnsureApplication();
        CommandQueue() = clsCommandQueue{};
        WindowFlags() = KVNWindowFlags{};
        WindowHooks() = KVNWindowHooks{};
        linkQueue();

        app = std::make_unique<Brennor>(QStringList{"Brennor"});
        window = std::make_unique<frmBrennor>(*app);
        // The handlers are driven by hand; no timer may act meanwhile.
        for (QTimer* timer : {&app->tmrCmdProcess, &app->tmrTransferQ, &app->tmrProcess,
                              &app->tmrNodeDataSave, &app->Connections->tmrRXSafetyCheck})
            timer->stop();
    }
    ~frmBrennorControlsTest() override
    {
        // Any node list left open at top level is deleted before the window and application go.
        // Then attention slots, queue, flags, hooks and host link state are reset for the next
        // test.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmKVNNodes*>(w))
                delete w;
        }
        window.reset();
        app.reset();
        Attention().ReleaseAll();
        CommandQueue() = clsCommandQueue{};
        WindowFlags() = KVNWindowFlags{};
        WindowHooks() = KVNWindowHooks{};
        HostLink() = HostLinkState{};
    }

    // The queue asks for attention by recording the address.
    void linkQueue()
    {
        CommandQueueLinks links;
        // Records each attention request's address instead of contacting a module.
        links.GetAttention = [this](const QByteArray& address, qint32) { attentionRequests << address; };
        CommandQueue().SetLinks(links);
    }

    static QList<Queued> queued()
    {
        QList<Queued> frames;
        for (const clsCommandData& e : CommandQueue().Entries())
            frames << Queued{e.DestinationNode, SplitFields(DecodeFramedText(e.Data)).mid(5)};
        return frames;
    }

    std::unique_ptr<Brennor> app;
    std::unique_ptr<frmBrennor> window;
    QByteArrayList attentionRequests;
};

TEST_F(frmBrennorControlsTest, TheWindowCarriesItsControlsHiddenUntilShown)
{
    EXPECT_FALSE(window->isVisible());
    // Positions below are in twips and are converted by Twips before comparing with pixel
    // positions.
    EXPECT_EQ(window->windowTitle(), "NWM");
    // The parse column starts a little further left, so that its captions fit.
    struct Case {
        QAbstractButton* control;
        const char* caption;
        int left, top;
    } cases[] = {
        {window->cmdSend1, "Send Test 1", 7620, 300},   {window->cmdSend2, "Send Test 2", 7620, 780},
        {window->cmdCloseAll, "Close all windows", 5640, 1560}, {window->cmdReset, "ATTENTION", 7380, 1560},
        {window->CommandKVN, "Nodes", 7440, 2040},      {window->cmdParse, "Parse", 7260, 2460},
        {window->cmdParseReset, "P RSTarse", 7260, 2880}, {window->cmdSetup, "Set Up", 8220, 3300},
        {window->cmdCmd[0], "Reset", 8220, 3720},       {window->cmdCmd[1], "Evac", 8220, 4140},
        {window->cmdCmd[2], "Isol", 8220, 4560},        {window->cmdCmd[3], "De-Isol", 8220, 4980},
        {window->cmdCmd[4], "BIG", 8220, 5400},         {window->cmdCmd[5], "Analog", 7260, 3300},
        {window->cmdCmd[6], "Mute", 8220, 2880},        {window->cmdClear, "Clear", 180, 5280},
        {window->cmdEcho, "Echo Iso", 1740, 5340},      {window->chkFillwindow, "Log to the window above", 4200, 5340},
    };
    for (const Case& c : cases) {
        // A null control stops the test before its text is read.
        ASSERT_NE(c.control, nullptr) << c.caption;
        EXPECT_EQ(c.control->text(), c.caption);
        EXPECT_EQ(c.control->pos(), QPoint(Twips(c.left), Twips(c.top))) << c.caption;
    }
    EXPECT_FALSE(window->chkFillwindow->isChecked());
    // The frame monitor reaches the module connections.
}

TEST_F(frmBrennorControlsTest, TestCommandsAreQueuedAfterWhatWaitsInTheirOrder)
{
    QList<Queued> big, deIsolate;
    // BIG queues four runs of six frames to node 4, 24 frames in all. De-Isol queues six frames to
    // node 1.
    for (int run = 0; run < 4; ++run)
        for (int k = 1; k <= 6; ++k)
            big << Queued{4, numbers({6, 1, 2, k, 0})};
    for (int k = 1; k <= 6; ++k)
        deIsolate << Queued{1, numbers({6, 1, 1, k, 0})};
    struct Case {
        QAbstractButton* button;
        QList<Queued> expected;
    } cases[] = {
        {window->cmdCmd[0], {{1, numbers({3, 0, 0, 0, 0})}}},
        {window->cmdCmd[1], {{1, numbers({1, 0, 0, 0, 0})}}},
        {window->cmdCmd[2], {{1, numbers({5, 1, 1, 3, 0})}}},
        {window->cmdCmd[3], deIsolate},
        {window->cmdCmd[4], big},
        {window->cmdCmd[6], {{1, numbers({0, 0, 0, 0, 0})}}},
        {window->cmdSend1, {{9, numbers({18, 1, 5, 20, 1, 1, 0})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->text().toStdString());
        // Each case starts from a fresh queue holding one waiting command for node 2, so the
        // frames after it show where the button's commands were placed.
        CommandQueue() = clsCommandQueue{};
        linkQueue();
        CommandQueue().Add("CMD", "waiting", 2, 30, false, false);
        c.button->click();
        const QList<Queued> frames = queued();
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_EQ(frames.first(), (Queued{2, {"waiting"}})); // normal priority: behind what waits
        EXPECT_EQ(frames.mid(1), c.expected);
        for (const clsCommandData& e : CommandQueue().Entries().mid(1))
            EXPECT_EQ(e.ExpiryTime, clock.Now().addSecs(120));
        EXPECT_TRUE(errors().isEmpty()) << errors().constData();
    }

    CommandQueue() = clsCommandQueue{};
    // Indexes -1 and 7 lie outside the seven buttons cmdCmd[0] to cmdCmd[6], so they queue
    // nothing.
    for (int index : {-1, 7})
        window->cmdCmd_Click(index);
    EXPECT_TRUE(CommandQueue().Entries().isEmpty());
}

TEST_F(frmBrennorControlsTest, AnalogAsksForAnAnalogueValueAsTheHostWouldEachTimeItIsPressed)
{
    // With profiles installed and host labels attached but link mode 0, each press still queues
    // its own request to node 4, whose first data field is 46.
    InstallBrennorProfiles(false);
    AttachHostLabels(window.get(), &app->labDDERX, &app->labDDETX);
    ASSERT_EQ(app->labDDERX.LinkMode(), 0); // no host link is open

    window->cmdCmd[5]->click();
    window->cmdCmd[5]->click();
    const QList<Queued> frames = queued();
    ASSERT_EQ(frames.size(), 2);
    for (const Queued& q : frames) {
        EXPECT_EQ(q.node, 4);
        EXPECT_EQ(q.data.value(0), "46") << q.data.join(',').constData(); // the analogue request
    }
}

TEST_F(frmBrennorControlsTest, ParseFeedsTheTestEventsAsIfNodeOneHadSentThem)
{
    // Node 1 is registered, so the parsed test events are counted against it and its address is
    // reported as 127.0.0.1.
    useNode(1, "HV");
    window->cmdParse->click();
    EXPECT_EQ(Stats().StatCount(2), 3); // events from modules
    EXPECT_EQ(KVN().RXmessages(1), 3);
    EXPECT_EQ(KVN().ReportedAddress(1), "127.0.0.1");
    EXPECT_FALSE(records().isEmpty());

    // P RSTarse feeds one event more, raising both counts from 3 to 4.
    window->cmdParseReset->click();
    EXPECT_EQ(Stats().StatCount(2), 4);
    EXPECT_EQ(KVN().RXmessages(1), 4);
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(frmBrennorControlsTest, EchoIsoEchoesAnIsolationOfPanelOneLoopOneDeviceOne)
{
    window->cmdEcho->click();
    // Two events for panel 1, loop 1, device 1, input type 4 follow each other: the first with its
    // flag set, the second without. Both go out in one handed-over file.
    EXPECT_EQ(seenEvents(), (QList<Seen>{{1, 1, 1, 1, 4, true, -1, "", "", ""}, {2, 1, 1, 1, 4, false, -1, "", "", ""}}));
    EXPECT_EQ(handedOver().size(), 1);
}

TEST_F(frmBrennorControlsTest, SendTest2AndAttentionCountWhatTheyDo)
{
    // Counter 13 rises once per Send Test 2 press.
    window->cmdSend2->click();
    window->cmdSend2->click();
    EXPECT_EQ(Stats().StatCount(13), 2); // acknowledgements from module

    window->cmdReset->click();
    const auto& pending = Attention().AttentionSlots;
    // ATTENTION leaves the test module's address among the pending attention slots and adds one to
    // counter 28.
    EXPECT_NE(std::find(pending.begin(), pending.end(), QByteArray(frmBrennor::TestModuleAddress)), pending.end());
    EXPECT_EQ(Stats().StatCount(28), 1); // attention requests
}

TEST_F(frmBrennorControlsTest, TheMonitorShowsFramesUntilCleared)
{
    // Two free loopback ports are found and the module connections listen on the first. A real
    // socket then sends POL frames.
    const int port = FreeLoopbackPorts(2, QHostAddress::LocalHost);
    ASSERT_NE(port, 0);
    app->Connections->Listen(port, "127.0.0.1");
    QTcpSocket module;
    module.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(PumpUntil([&] { return module.state() == QAbstractSocket::ConnectedState; }, 30000));
    auto send = [&](int id) {
        module.write(FrameBody(QByteArrayList{"POL", QByteArray::number(id), "1", "SER", "HV"}.join(kvn::Separator)));
        module.flush();
    };
    auto lines = [&] { return window->txtTest->toPlainText().split('\n', Qt::SkipEmptyParts); };

    window->chkFillwindow->click();
    send(1);
    send(2);
    // PumpUntil runs the event loop for up to 30 seconds until the receive label reads 2.
    ASSERT_TRUE(PumpUntil([&] { return window->labRxnumber->text() == "2"; }, 30000));
    EXPECT_EQ(lines().size(), 2);
    EXPECT_TRUE(window->labtest->text().startsWith("127.0.0.1: POL")) << window->labtest->text().toStdString();

    // Clear zeroes the received count and empties both the log text and the count label.
    window->cmdClear->click();
    EXPECT_EQ(app->Connections->NumberRxMessages, 0);
    EXPECT_EQ(window->txtTest->toPlainText(), "");
    EXPECT_EQ(window->labRxnumber->text(), "");

    window->chkFillwindow->click(); // no longer logged to the window
    // After unchecking, a third frame is still counted, so the label reads 1, but no line is added
    // to the window.
    send(3);
    ASSERT_TRUE(PumpUntil([&] { return window->labRxnumber->text() == "1"; }, 30000));
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(frmBrennorControlsTest, CloseAllWindowsUnloadsTheNodeList)
{
    // The hook closes any open node list. Close all windows calls it, and the close clears both
    // the open flag and the registered window.
    WindowHooks().UnloadNodes = [] {
        if (frmKVNNodes* nodes = OpenNodesWindow())
            nodes->close();
    };
    (new frmKVNNodes)->show();
    ASSERT_TRUE(WindowFlags().NodesWindowOpen);
    window->cmdCloseAll->click();
    EXPECT_FALSE(WindowFlags().NodesWindowOpen);
    EXPECT_EQ(OpenWindows().Nodes, nullptr);
}

TEST_F(frmBrennorControlsTest, NodesShowsTheNodeListModallyAndWaitsForIt)
{
    KVN().NodeName(3, "Plant Room");
    bool wasModal = false;
    QByteArray painted;
    // The single-shot runs inside the modal loop that the click starts, because the click returns
    // only once the list closes. It checks that the list is modal with no parent. It also changes
    // node 3's address and reads it back through the model.
    QTimer::singleShot(0, [&] {
        frmKVNNodes* list = OpenNodesWindow();
        ASSERT_NE(list, nullptr);
        wasModal = list->isModal() && list->parentWidget() == nullptr;
        KVN().ReportedAddress(3, "10.1.1.3");
        painted = list->Model->Text(3, NodeTableModel::ColAddress);
        list->close();
    });
    window->CommandKVN->click(); // returns once the list has closed
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(painted, "10.1.1.3");
    EXPECT_FALSE(WindowFlags().NodesWindowOpen);

    // A list already shown is brought forward instead.
    int broughtForward = 0, modal = 0;
    // With a list already shown, the click calls the ShowNodes hook, and the replaced modal
    // routine is never reached.
    WindowHooks().ShowNodes = [&] { ++broughtForward; };
    window->ShowNodesModal = [&] { ++modal; };
    (new frmKVNNodes)->show();
    window->CommandKVN->click();
    EXPECT_EQ(broughtForward, 1);
    EXPECT_EQ(modal, 0);
}

TEST_F(frmBrennorControlsTest, SetUpShowsTheSetUpWindowOwnedByTheMainWindow)
{
    QList<QWidget*> owners;
    int broughtForward = 0;
    // The modal set-up routine is replaced to record its owner. The first press passes the main
    // window, and the second press, with SetupWindowOpen set, calls the ShowSetup hook instead of
    // opening another.
    window->ShowSetupModal = [&](QWidget* owner) { owners << owner; };
    WindowHooks().ShowSetup = [&] { ++broughtForward; };
    window->cmdSetup->click();
    EXPECT_EQ(owners, QList<QWidget*>{window.get()});
    EXPECT_EQ(broughtForward, 0);

    WindowFlags().SetupWindowOpen = true;
    window->cmdSetup->click();
    EXPECT_EQ(owners.size(), 1);
    EXPECT_EQ(broughtForward, 1);
}

// Every caption fits inside its button's face: none is cut at the edges.
TEST_F(frmBrennorControlsTest, EveryButtonShowsItsWholeCaption)
{
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->text().toStdString());
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The style's contents rectangle is the space left for text inside the button's frame and
        // padding. The caption's width in the button's font must fit within it.
        const QRect face = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), face.width());
    }
}

} // namespace
