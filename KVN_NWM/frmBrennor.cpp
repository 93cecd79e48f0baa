/*
 * Main window of the network manager: it owns the two server sockets, the module connection
 * handler built on them, the host text labels, the timers and a set of test buttons. The
 * constructor creates the sockets, controls and timers; Form_Load then runs the start-up steps in
 * a fixed order, each under its own guard so a failing step is reported and the rest still run.
 * Form_Unload releases sockets, saves statistics and changed nodes and stops the timers, once
 * only. Closing the window quits the program at once unless another top-level window is still
 * visible.
 */
#include "KVN_NWM/frmBrennor.h"

#include "KVN_NWM/AttentionConnections.h"
#include "KVN_NWM/KVNFrame.h"
#include "KVN_NWM/KVNIsolationEcho.h"
#include "KVN_NWM/KVNLogs.h"
#include "KVN_NWM/KVNNetManager.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/KVNSettings.h"
#include "KVN_NWM/ModuleConnections.h"
#include "KVN_NWM/SupervisionTimers.h"
#include "KVN_NWM/registry/clsCommandQueue.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/registry/clsStats.h"
#include "KVN_NWM/windows/WindowFlags.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/FormRoutines.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/HostStatusFiles.h"
#include "common/HostWatchdog.h"
#include "common/Settings.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Paths.h"
#include "platform/sockets/ServerSocket.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLockFile>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// Tick of tmrZEK1, which Form_Load starts only after the host contact has been reset.
constexpr int WatchdogTickMs = 1000;
// Host timeout that Form_Load sets in developer mode.
constexpr qint16 DeveloperHostTimeout = 600;

// For the name "KVN" this gives "KVN NWM started [v" followed by the version text with '.'
// separators and "]".
QByteArray startedText(const QByteArray& name) { return name + " NWM started [v" + VersionText('.') + "]"; }

// Host log line of the program's own status (operator 3), then hand-over.
void logStartToHost(const ReportingGuard& step, const QByteArray& text)
{
    // Two guarded steps: the transfer file is still sent when writing the log line into it fails.
    step([&] { halvex::LogMessageToZEK1(9, 0, text, GetTransferFile(), 3); });
    step([] { SendTransferFile(); });
}

// An unset window hook is skipped, so a window that never registered its hook is simply not shown.
void run(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

constexpr qint16 StatAcknowledgements = 13;
const QByteArray AnalogueTestText = "NWM:DEVANALOGREQ|4|1|1|0|";

// Test commands: plain decimal fields joined by the separator, queued for
// two minutes at normal priority and offered at once.
constexpr qint32 TestCommandExpirySeconds = 120;

// Each field becomes decimal text joined by kvn::Separator: {3, 0, 0, 0, 0} gives five fields.
// They are queued as "CMD" for 120 seconds at normal priority, with the node's first frame offered
// at once.
void queueTestCommand(std::initializer_list<int> fields, qint32 node)
{
    QByteArrayList texts;
    for (int field : fields)
        texts << QByteArray::number(field);
    CommandQueue().Add("CMD", texts.join(kvn::Separator), node, TestCommandExpirySeconds, false, true);
}
} // namespace

frmBrennor::frmBrennor(QStringList arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      arguments_(std::move(arguments))
{
    setWindowTitle("NWM");
    setGeometry(Twips(5400), Twips(1728), Twips(9036), Twips(5844));
    // Each socket gets its index, 0 or 1; Form_Load later makes them listen on BasePort and
    // BasePort + 1.
    for (int i = 0; i < int(KVNServer.size()); ++i)
        KVNServer[size_t(i)] = new ServerSocket(i, this);
    // The connection handler takes both sockets, so it has to be built after the loop above.
    Connections = new ModuleConnections(*KVNServer[0], *KVNServer[1], this);
    for (int i = 0; i < AttentionConnections::SlotCount; ++i)
        Connections->KVNTcpSend.append(&Attention().KVNTcpSend(i));
    // Connected here but started only in Form_Load.
    connect(&tmrZEK1, &QTimer::timeout, this, [] { tmrZEK1_Timer(); });
    createControls();
    startTimers();
}

void frmBrennor::createControls()
{
    // The shown labels mirror the captions of labDDETX and labDDERX whenever those change,
    // converted for display.
    labDDETXShown_ = BoxedLabel(this, QColor(255, 192, 192));
    PlaceControl(labDDETXShown_, 180, 120, 1212, 312);
    connect(&labDDETX, &Label::Change, labDDETXShown_, [this] { labDDETXShown_->setText(AnsiToDisplay(labDDETX.Caption())); });
    labDDERXShown_ = BoxedLabel(this, QColor(192, 255, 192));
    PlaceControl(labDDERXShown_, 2400, 120, 1212, 312);
    connect(&labDDERX, &Label::Change, labDDERXShown_, [this] { labDDERXShown_->setText(AnsiToDisplay(labDDERX.Caption())); });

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
    cmdParse = button("Parse", 7380, 2460, 732, 312);
    connect(cmdParse, &QPushButton::clicked, this, [this] { cmdParse_Click(); });
    txtTest = new QPlainTextEdit(this);
    txtTest->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PlaceControl(txtTest, 180, 2700, 7032, 2472);
    cmdParseReset = button("P RSTarse", 7380, 2880, 732, 312);
    connect(cmdParseReset, &QPushButton::clicked, this, [this] { cmdParseReset_Click(); });
    cmdSetup = button("Set Up", 8220, 3300, 732, 312);
    connect(cmdSetup, &QPushButton::clicked, this, [this] { cmdSetup_Click(); });

    // A button's position in this table is the index cmdCmd_Click receives, so the order must
    // match the cases of its switch.
    struct CommandButton {
        const char* caption;
        int left, top;
    };
    static const CommandButton commands[] = {{"Reset", 8220, 3720}, {"Evac", 8220, 4140}, {"Isol", 8220, 4560},
                                             {"De-Isol", 8220, 4980}, {"BIG", 8220, 5400}, {"Analog", 7380, 3300},
                                             {"Mute", 8220, 2880}};
    // Each button reads commands[i], so the table needs a row for every element of cmdCmd.
    for (int i = 0; i < int(cmdCmd.size()); ++i) {
        cmdCmd[size_t(i)] = button(commands[i].caption, commands[i].left, commands[i].top, 732, 312);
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

    // The connection handler writes received traffic into these widgets, so they are handed over
    // once they exist.
    Connections->chkFillwindow = chkFillwindow;
    Connections->txtTest = txtTest;
    Connections->labRxnumber = labRxnumber;
    Connections->labtest = labtest;
}

QPushButton* frmBrennor::button(const char* caption, int left, int top, int width, int height)
{
    auto* b = new QPushButton(caption, this);
    PlaceControl(b, left, top, width, height);
    return b;
}

// Shared state is cleared only when it still refers to this window's sockets; state set up by
// another window is left alone.
frmBrennor::~frmBrennor()
{
    // Nothing outside may reach the sockets and labels of a loaded window
    // that is gone.
    if (Supervised().KVNServer != KVNServer)
        return;
    // Cleared links stop the queue from sending through sockets that are being destroyed.
    CommandQueue().SetLinks({});
    Supervised() = {};
    HostLinkState& link = HostLink();
    link.MainWindow = nullptr;
    link.labDDERX = nullptr;
    link.labDDETX = nullptr;
}

// Started from the constructor, so these four timers run before Form_Load.
void frmBrennor::startTimers()
{
    connect(&tmrCmdProcess, &QTimer::timeout, this, [this] { tmrCmdProcess_Timer(tmrCmdProcess); });
    connect(&tmrTransferQ, &QTimer::timeout, this, [] { tmrTransferQ_Timer(); });
    connect(&tmrProcess, &QTimer::timeout, this, [] { tmrProcess_Timer(); });
    connect(&tmrNodeDataSave, &QTimer::timeout, this, [] { tmrNodeDataSave_Timer(); });
    tmrCmdProcess.start(CmdProcessIntervalMs);
    tmrTransferQ.start(TransferQIntervalMs);
    tmrProcess.start(ProcessIntervalMs);
    tmrNodeDataSave.start(NodeDataSaveIntervalMs);
}

// Returns false only when another instance holds the lock; any other failing step is reported as a
// start-up error and loading goes on.
bool frmBrennor::Form_Load()
{
    const bool developer = IsDeveloperWord(arguments_);
    InstallBrennorProfiles(developer);
    const ReportingGuard step = ReportingGuard::WithText("KVNNWM Startup error");

    step([this] { setWindowTitle(AnsiToDisplay(Program().title)); });
    instanceLock_ = ClaimSingleInstance(InstanceLockFile);
    if (!instanceLock_)
        return false;
    AttachHostLabels(this, &labDDERX, &labDDETX);
    // The destructor compares against this value to decide whether the shared links belong to this
    // window.
    Supervised().KVNServer = KVNServer;
    step([] { halvex::InitialiseNWM(rt::ProgramFolder().toLocal8Bit() + '\\'); });
    // The random source of the clock is seeded by the system.
    step([] { SafeCreateFolder("\\Temp\\KvnZtext"); });
    step(ResetHostLinkState);
    step(LoadKVNNWMData);
    // The same node base is stored in the host link state and passed to SetupNWM.
    step([] {
        const qint16 nodeBase = Settings().NodeBase;
        HostLink().AppliedNodeBase = nodeBase;
        halvex::SetupNWM(nodeBase);
    });
    step(LoadStatExclusions);
    step([] { InitiateBrennorStats(Stats()); });
    step(LoadMaxNodes);
    // The queue must reach the sockets before the node files queue their
    // start-up commands.
    step([this] { LinkCommandQueue(KVNServer[0], KVNServer[1], Attention()); });
    // The node array is sized from the settings before any node is loaded into it.
    step([] { KVN().SetNodesArraySize(Settings().MaxNodes); });
    step([] { KVN().LoadAllKVNNodes(); });
    step([] { Attention().SetStartupSwitches(); });
    step([] { LogMyStuff(startedText("KVN"), false); });
    step(ReadOemHandle);
    step([] { GetDDEChannel(Program().typeCode); });
    // In developer mode the host DDE link is not opened.
    if (!developer)
        step(OpenHostDDELink);
    step(RequeueLeftoverTransferFiles);
    // Two host start lines are written: this one under the program's short name and a later one
    // under "KVN".
    logStartToHost(step, startedText(Program().shortName));
    step(ResetHostContact);
    step([this] { tmrZEK1.start(WatchdogTickMs); });
    // With a BasePort of 5000, the two sockets listen on 5000 and 5001.
    step([this] { KVNServer[0]->Listen(Settings().BasePort); });
    step([this] { KVNServer[1]->Listen(Settings().BasePort + 1); });
    step(PassNWMDataToZEK1);
    step(WriteStartupTime);
    step(WriteStatusInfo);
    step(WriteIntercomStart);
    step([] { QueueHostMessage("VQ7:NWMOFFSET"); });
    step([] { WriteToIniFile("Main", "Build", QByteArray::number(Program().revision), KVNSettingsFile); });
    logStartToHost(step, startedText("KVN"));
    step([] { LogMessageToErrorFile("-------------------- KVN NWM started --------------------"); });
    // Developer mode also shows this window and the setup, about and node windows, and sets a 600
    // host timeout.
    if (developer) {
        showDeveloperWindows();
        HostLink().HostTimeout = DeveloperHostTimeout;
    }
    return true;
}

void frmBrennor::showDeveloperWindows()
{
    const ReportingGuard step = ReportingGuard::WithText("KVNNWM Startup error");
    const KVNWindowHooks& windows = WindowHooks();
    step([this] { show(); });
    step([&] { run(windows.ShowSetup); });
    step([&] { run(windows.ShowAbout); });
    step([&] { run(windows.ShowNodes); });
}

void frmBrennor::Form_Unload()
{
    // Close events and other callers may both reach here; the flag makes the shutdown steps run
    // only once.
    if (unloaded_)
        return;
    unloaded_ = true;
    const ReportingGuard guard("Form_Unload", Container::Form, "frmBrennor");
    // One socket that fails to give up must not cost the statistics.
    guard([] { Attention().ReleaseAll(); });
    guard([] { QCoreApplication::processEvents(); });
    guard([] { Stats().WriteStatsLog(StatsLogFile, "Program Shut-Down Stats", false); });
    // Node changes made since the last save pass would be lost otherwise.
    guard([] { KVN().SaveChangedNodes(); });
    // The timers stop last, after the statistics and node saves.
    for (QTimer* timer : {&tmrCmdProcess, &tmrTransferQ, &tmrProcess, &tmrNodeDataSave, &tmrZEK1})
        timer->stop();
}

void frmBrennor::cmdClear_Click()
{
    // Resets the received-message count along with both displays.
    Connections->NumberRxMessages = 0;
    txtTest->setPlainText({});
    labRxnumber->setText({});
}

void frmBrennor::cmdCloseAll_Click() { UnloadSecondaryForms(); }

// Cases 0 to 2 and 6 queue one command for node 1; case 3 queues six, with the fourth field
// running from 1 to 6; case 4 queues 24, that same set four times, for node 4; case 5 queues
// nothing.
void frmBrennor::cmdCmd_Click(int index)
{
    constexpr qint32 TestNode = 1;
    constexpr qint32 BigTestNode = 4;
    switch (index) {
    case 0: queueTestCommand({3, 0, 0, 0, 0}, TestNode); break;
    case 1: queueTestCommand({1, 0, 0, 0, 0}, TestNode); break;
    case 2: queueTestCommand({5, 1, 1, 3, 0}, TestNode); break;
    case 3:
        for (int k = 1; k <= 6; ++k)
            queueTestCommand({6, 1, 1, k, 0}, TestNode);
        break;
    case 4:
        for (int run = 0; run < 4; ++run)
            for (int k = 1; k <= 6; ++k)
                queueTestCommand({6, 1, 2, k, 0}, BigTestNode);
        break;
    case 5: labDDERX.SetCaption(AnalogueTestText); break; // handled at once, as a text from the host
    case 6: queueTestCommand({0, 0, 0, 0, 0}, TestNode); break;
    default: break;
    }
}

void frmBrennor::cmdEcho_Click() { EchoIsolation(1, 1, 1, true); }

// One test event frame fed to the message handler as if a module at
// 127.0.0.1 had sent it; the reply goes nowhere.
void frmBrennor::parseTestEvent(qint32 messageId, int address)
{
    // Fifteen fields; only the message identifier and the address vary between the test buttons.
    const QByteArrayList fields = {"EVT", QByteArray::number(messageId), "1", TestSerial, "HV", "1", "0",
                                   QByteArray::number(address), "0", "1", "15", "8", "0", "ENTRANCE", "0"};
    QByteArray nodeText = "1";
    ParseKVNMessages(fields.join(kvn::Separator), "127.0.0.1", nodeText, TestModulePort);
}

void frmBrennor::cmdParse_Click()
{
    // Three events with the same identifier 14992, for addresses 1, 99 and 100.
    for (int address : {1, 99, 100})
        parseTestEvent(14992, address);
}

void frmBrennor::cmdParseReset_Click() { parseTestEvent(14993, 100); }

void frmBrennor::cmdReset_Click() { Attention().GetAttention(TestModuleAddress, TestModulePort); }

// The index argument is ignored; one seven-field command is queued for node 9.
void frmBrennor::cmdSend1_Click(int) { queueTestCommand({18, 1, 5, 20, 1, 1, 0}, 9); }

// Only increments statistic 13; nothing is sent.
void frmBrennor::cmdSend2_Click() { Stats().IncreaseStat(StatAcknowledgements); }

// A window already shown (developer mode shows both at start-up) cannot be
// shown modally again: it is brought to the front instead.
void frmBrennor::cmdSetup_Click()
{
    // When no modal hook is set and the window is not open, the click does nothing.
    if (WindowFlags().SetupWindowOpen)
        run(WindowHooks().ShowSetup);
    else if (WindowHooks().ShowSetupModal)
        WindowHooks().ShowSetupModal(this);
}

void frmBrennor::CommandKVN_Click()
{
    // An already open node list is brought forward; otherwise it is shown through the modal hook,
    // if one is set.
    if (WindowFlags().NodesWindowOpen)
        run(WindowHooks().ShowNodes);
    else
        run(WindowHooks().ShowNodesModal);
}

void frmBrennor::closeEvent(QCloseEvent* event)
{
    // Shutdown work runs before the close is accepted.
    Form_Unload();
    event->accept();
    quitWhenNoWindowIsLeft();
}

// The program ends once none of its other windows is open.
void frmBrennor::quitWhenNoWindowIsLeft()
{
    // While another top-level window is visible, the program is left to quit when the last window
    // closes; otherwise it quits now.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible()) {
            QApplication::setQuitOnLastWindowClosed(true);
            return;
        }
    }
    QCoreApplication::quit();
}
