/*
 * Builds Brennor's main window and its developer controls, placed in twips, and routes their
 * actions into the command queue, the message parser, the stats and the window hooks. Frames shown
 * by ModuleConnections reach showFrame, which may log each one to the window. showFrame and
 * changes to the host labels both call scheduleRefresh, and a single-shot timer gathers them into
 * one refreshDiagnostics. Form_Load must follow construction to start the application object.
 * closeEvent shuts it down and quits when no other window is visible. The window registers itself
 * as HostLink's main window while it exists.
 */
#include "KVN_NWM/windows/frmBrennor.h"

#include "KVN_NWM/AttentionConnections.h"
#include "KVN_NWM/Brennor.h"
#include "KVN_NWM/KVNIsolationEcho.h"
#include "KVN_NWM/KVNNetManager.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/ModuleConnections.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/windows/frmKVNNodes.h"
#include "KVN_NWM/windows/frmKVNSetUP.h"
#include "common/ErrorHandling.h"
#include "common/Hooks.h"
#include "common/HostLink.h"
#include "common/windows/FormRoutines.h"
#include "platform/label/Label.h"
#include "platform/runtime/Format.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// The log is cleared once its text passes this many characters; the check runs before each insert,
// so the log can exceed the limit by one frame.
constexpr qsizetype FillWindowLimit = 10000;
constexpr int DiagnosticsRefreshMs = 100;
// These are shared by the Parse, P RSTarse and Analog buttons so that they line up in one column.
constexpr int ParseColumnLeft = 7260, ParseColumnWidth = 900; // twips

constexpr qint16 StatAcknowledgements = 13;
const QByteArray AnalogueTestText = "NWM:DEVANALOGREQ|4|1|1|0|";

// Test commands: plain decimal fields joined by the separator, queued for
// two minutes at normal priority and offered at once.
constexpr qint32 TestCommandExpirySeconds = 120;

void queueTestCommand(std::initializer_list<int> fields, qint32 node)
{
    // Each field is written in plain decimal, so {3, 0, 0, 0, 0} becomes "3", "0", "0", "0", "0"
    // joined by kvn::Separator.
    QByteArrayList texts;
    for (int field : fields)
        texts << QByteArray::number(field);
    CommandQueue().Add("CMD", texts.join(kvn::Separator), node, TestCommandExpirySeconds, false, true);
}
} // namespace

frmBrennor::frmBrennor(Brennor& brennor, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      App(brennor)
{
    setWindowTitle("NWM");
    // The test controls are laid out for an 8-point face; a larger one cuts their captions.
    setFont(QFont("Arial", 8));
    setGeometry(Twips(5400), Twips(1728), Twips(9036), Twips(5844));
    // The registration is undone in the destructor only while it still points at this window.
    HostLink().MainWindow = this;
    ShowNodesModal = frmKVNNodes::ShowModal;
    ShowSetupModal = [](QWidget* owner) { (new frmKVNSetUP(owner))->exec(); };
    createControls();
    connect(App.Connections, &ModuleConnections::FrameShown, this, &frmBrennor::showFrame);
    // This is a single-shot timer, so it fires once per burst of changes, 100 ms after the first
    // change.
    diagnosticsRefresh_.setSingleShot(true);
    diagnosticsRefresh_.setInterval(DiagnosticsRefreshMs);
    connect(&diagnosticsRefresh_, &QTimer::timeout, this, &frmBrennor::refreshDiagnostics);
}

void frmBrennor::createControls()
{
    labDDETXShown_ = BoxedLabel(this, QColor(255, 192, 192));
    PlaceControl(labDDETXShown_, 180, 120, 1212, 312);
    labDDERXShown_ = BoxedLabel(this, QColor(192, 255, 192));
    PlaceControl(labDDERXShown_, 2400, 120, 1212, 312);
    // A change to either host label only schedules a refresh; the labels shown here are rewritten
    // together when the timer fires.
    for (const Label* hostLabel : std::initializer_list<const Label*>{&App.labDDETX, &App.labDDERX})
        connect(hostLabel, &Label::Change, this, &frmBrennor::scheduleRefresh);

    cmdSend1 = button("Send Test 1", 7620, 300, 1272, 372);
    connect(cmdSend1, &QPushButton::clicked, this, [this] { cmdSend1_Click(0); });
    cmdSend2 = button("Send Test 2", 7620, 780, 1272, 372);
    connect(cmdSend2, &QPushButton::clicked, this, [this] { cmdSend2_Click(); });
    cmdCloseAll = button("Close all windows", 5640, 1560, 1632, 432);
    connect(cmdCloseAll, &QPushButton::clicked, this, [this] { cmdCloseAll_Click(); });
    cmdReset = button("ATTENTION", 7380, 1560, 1392, 432);
    connect(cmdReset, &QPushButton::clicked, this, [this] { cmdReset_Click(); });
    CommandKVN = button("Nodes", 7440, 2040, 1272, 372);
    connect(CommandKVN, &QPushButton::clicked, this, [this] { CommandKVN_Click(); });

    labtest = BoxedLabel(this, Qt::white);
    labtest->setFrameStyle(QFrame::NoFrame);
    PlaceControl(labtest, 180, 2160, 6972, 372);
    // The parse column is wider than the command buttons: "P RSTarse" needs the room.
    cmdParse = button("Parse", ParseColumnLeft, 2460, ParseColumnWidth, 312);
    connect(cmdParse, &QPushButton::clicked, this, [this] { cmdParse_Click(); });
    txtTest = new QPlainTextEdit(this);
    txtTest->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PlaceControl(txtTest, 180, 2700, 7032, 2472);
    cmdParseReset = button("P RSTarse", ParseColumnLeft, 2880, ParseColumnWidth, 312);
    connect(cmdParseReset, &QPushButton::clicked, this, [this] { cmdParseReset_Click(); });
    cmdSetup = button("Set Up", 8220, 3300, 732, 312);
    connect(cmdSetup, &QPushButton::clicked, this, [this] { cmdSetup_Click(); });

    struct CommandButton {
        const char* caption;
        int left, top, width;
    };
    static const CommandButton commands[] = {
        {"Reset", 8220, 3720, 732}, {"Evac", 8220, 4140, 732},   {"Isol", 8220, 4560, 732},
        {"De-Isol", 8220, 4980, 732}, {"BIG", 8220, 5400, 732},
        {"Analog", ParseColumnLeft, 3300, ParseColumnWidth}, {"Mute", 8220, 2880, 732}};
    // cmdCmd and commands both have seven entries, so index i matches cmdCmd_Click's cases: 0
    // Reset, 1 Evac, 2 Isol, 3 De-Isol, 4 BIG, 5 Analog, 6 Mute.
    for (int i = 0; i < int(cmdCmd.size()); ++i) {
        const CommandButton& c = commands[i];
        cmdCmd[size_t(i)] = button(c.caption, c.left, c.top, c.width, 312);
        connect(cmdCmd[size_t(i)], &QPushButton::clicked, this, [this, i] { cmdCmd_Click(i); });
    }

    labRxnumber = new QLabel(this);
    PlaceControl(labRxnumber, 1500, 5340, 1812, 252);
    cmdClear = button("Clear", 180, 5280, 1212, 372);
    connect(cmdClear, &QPushButton::clicked, this, [this] { cmdClear_Click(); });
    cmdEcho = button("Echo Iso", 1740, 5340, 1092, 312);
    connect(cmdEcho, &QPushButton::clicked, this, [this] { cmdEcho_Click(); });
    chkFillwindow = new QCheckBox("Log to the window above", this);
    PlaceControl(chkFillwindow, 4200, 5340, 2832, 252);
}

QPushButton* frmBrennor::button(const char* caption, int left, int top, int width, int height)
{
    auto* b = new QPushButton(caption, this);
    PlaceControl(b, left, top, width, height);
    return b;
}

frmBrennor::~frmBrennor()
{
    // Clearing only when the pointer is still this window leaves a newer registration in place.
    if (HostLink().MainWindow == this)
        HostLink().MainWindow = nullptr;
}

bool frmBrennor::Form_Load()
{
    // When Start fails, the title is left unchanged and no window is shown.
    if (!App.Start())
        return false;
    SilentStep([this] { setWindowTitle(AnsiToDisplay(Program().title)); });
    if (App.DeveloperMode())
        showDeveloperWindows();
    return true;
}

// The receive monitor: each frame in the window above while "Log to the
// window above" is ticked; the count and the last frame at the next refresh.
void frmBrennor::showFrame(const QByteArray& line, qint32)
{
    if (chkFillwindow->isChecked()) {
        if (txtTest->toPlainText().size() > FillWindowLimit)
            txtTest->clear();
        txtTest->moveCursor(QTextCursor::End);
        txtTest->insertPlainText(AnsiToDisplay(line + "\r\n"));
    }
    // Each frame overwrites the last one, so only the newest frame reaches labtest at the refresh.
    lastFrame_ = line;
    framePending_ = true;
    scheduleRefresh();
}

// Started, never restarted: a steady flow of changes must not keep
// postponing the refresh.
void frmBrennor::scheduleRefresh()
{
    if (!diagnosticsRefresh_.isActive())
        diagnosticsRefresh_.start();
}

void frmBrennor::refreshDiagnostics()
{
    labDDETXShown_->setText(AnsiToDisplay(App.labDDETX.Caption()));
    labDDERXShown_->setText(AnsiToDisplay(App.labDDERX.Caption()));
    // The host labels are always rewritten; the counter and the last frame are rewritten only when
    // a frame has arrived since the previous refresh.
    if (framePending_) {
        framePending_ = false;
        labRxnumber->setText(QString::fromLatin1(rt::Format(App.Connections->NumberRxMessages, "###,##0")));
        labtest->setText(AnsiToDisplay(lastFrame_));
    }
}

void frmBrennor::showDeveloperWindows()
{
    // One guard is shared by the four steps, each guarded on its own, so a window that fails to
    // show does not stop the ones after it.
    const ReportingGuard step = ReportingGuard::WithText("KVNNWM Startup error");
    const KVNWindowHooks& windows = WindowHooks();
    step([this] { show(); });
    step([&] { RunHook(windows.ShowSetup); });
    step([&] { RunHook(windows.ShowAbout); });
    step([&] { RunHook(windows.ShowNodes); });
}

void frmBrennor::cmdClear_Click()
{
    // The counter is reset at its source, and framePending_ is cleared so a refresh already
    // scheduled does not write the old count back.
    App.Connections->NumberRxMessages = 0;
    framePending_ = false;
    txtTest->setPlainText({});
    labRxnumber->setText({});
}

void frmBrennor::cmdCloseAll_Click() { UnloadSecondaryForms(); }

void frmBrennor::cmdCmd_Click(int index)
{
    constexpr qint32 TestNode = 1;
    constexpr qint32 BigTestNode = 4;
    switch (index) {
    case 0: queueTestCommand({3, 0, 0, 0, 0}, TestNode); break;
    case 1: queueTestCommand({1, 0, 0, 0, 0}, TestNode); break;
    case 2: queueTestCommand({5, 1, 1, 3, 0}, TestNode); break;
    case 3:
        // De-Isol queues six commands to node 1, with the fourth field running from 1 to 6.
        for (int k = 1; k <= 6; ++k)
            queueTestCommand({6, 1, 1, k, 0}, TestNode);
        break;
    case 4:
        // BIG queues 4 × 6 = 24 commands to node 4.
        for (int run = 0; run < 4; ++run)
            for (int k = 1; k <= 6; ++k)
                queueTestCommand({6, 1, 2, k, 0}, BigTestNode);
        break;
    case 5: App.labDDERX.SetCaption(AnalogueTestText); break; // handled at once, as a text from the host
    case 6: queueTestCommand({0, 0, 0, 0, 0}, TestNode); break;
    default: break;
    }
}

void frmBrennor::cmdEcho_Click() { EchoIsolation(1, 1, 1, true); }

// One test event frame fed to the message handler as if a module at
// 127.0.0.1 had sent it; the reply goes nowhere.
void frmBrennor::parseTestEvent(qint32 messageId, int address)
{
    // Only the message id and the address change from one test frame to the next; every other
    // field is fixed.
    const QByteArrayList fields = {"EVT", QByteArray::number(messageId), "1", TestSerial, "HV", "1", "0",
                                   QByteArray::number(address), "0", "1", "15", "8", "0", "ENTRANCE", "0"};
    // ParseKVNMessages is given a node text it may change; the value it leaves there is not used
    // here.
    QByteArray nodeText = "1";
    ParseKVNMessages(fields.join(kvn::Separator), "127.0.0.1", nodeText, TestModulePort);
}

void frmBrennor::cmdParse_Click()
{
    // Three frames with message id 14992, for addresses 1, 99 and 100; P RSTarse sends one frame
    // with id 14993 for address 100.
    for (int address : {1, 99, 100})
        parseTestEvent(14992, address);
}

void frmBrennor::cmdParseReset_Click() { parseTestEvent(14993, 100); }

void frmBrennor::cmdReset_Click() { Attention().GetAttention(TestModuleAddress, TestModulePort); }

void frmBrennor::cmdSend1_Click(int) { queueTestCommand({18, 1, 5, 20, 1, 1, 0}, 9); }

void frmBrennor::cmdSend2_Click() { Stats().IncreaseStat(StatAcknowledgements); }

// A window already shown (developer mode shows both at start-up) cannot be
// shown modally again: it is brought to the front instead.
void frmBrennor::cmdSetup_Click()
{
    if (WindowFlags().SetupWindowOpen)
        RunHook(WindowHooks().ShowSetup);
    else if (ShowSetupModal)
        ShowSetupModal(this);
}

void frmBrennor::CommandKVN_Click()
{
    if (WindowFlags().NodesWindowOpen)
        RunHook(WindowHooks().ShowNodes);
    else
        RunHook(ShowNodesModal);
}

void frmBrennor::closeEvent(QCloseEvent* event)
{
    // The application object is shut down before the close is accepted, and only then is the quit
    // check made.
    App.Shutdown();
    event->accept();
    quitWhenNoWindowIsLeft();
}

// The program ends once none of its other windows is open.
void frmBrennor::quitWhenNoWindowIsLeft()
{
    // topLevelWidgets also returns hidden windows, so only visible windows other than this one
    // count as left open.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible()) {
            // With another window still open, quitting is left to Qt for when the last window
            // closes.
            QApplication::setQuitOnLastWindowClosed(true);
            return;
        }
    }
    QCoreApplication::quit();
}
