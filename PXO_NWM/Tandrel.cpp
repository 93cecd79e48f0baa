#include "PXO_NWM/Tandrel.h"

#include "PXO_NWM/PXOLogs.h"
#include "PXO_NWM/PXONetManager.h"
#include "PXO_NWM/PXONodeTable.h"
#include "PXO_NWM/PXOSettings.h"
#include "PXO_NWM/PXOUndelivered.h"
#include "PXO_NWM/clsCommandQueue.h"
#include "common/ConnectionSettings.h"
#include "common/ErrorHandling.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/HostStatusFiles.h"
#include "common/HostWatchdog.h"
#include "common/ProgramStart.h"
#include "common/Settings.h"
#include "common/SingleInstanceLock.h"
#include "platform/halvex/Halvex.h"
#include "platform/halvex/OwnRecords.h"
#include "platform/runtime/Paths.h"


namespace {
QByteArray startedText(const QByteArray& name) { return name + " NWM started [v" + VersionText('.') + "]"; }
} // namespace

Tandrel::Tandrel(QStringList arguments, QObject* parent)
    : QObject(parent), PXOServer(0, this), Supervision(NodeTable(), this),
      Connections(PXOServer, NodeTable(), Supervision, this), Sockets(CommandQueue(), NodeTable(), this),
      NodeReset(NodeTable(), this), Reverse(NodeTable(), this),
      arguments_(std::move(arguments)),
      developer_(IsDeveloperWord(arguments_))
{
    connect(&tmrZEK1, &QTimer::timeout, this, [] { tmrZEK1_Timer(); });
    connect(&tmrTransferQ, &QTimer::timeout, this, [] {
        ReportingGuard("tmrTransferQ_Timer", Container::Form, "frmTandrel")([] { SendTransferFile(); });
    });
    connect(&tmrPruneCmdQ, &QTimer::timeout, this, &Tandrel::tmrPruneCmdQ_Timer);
    connect(&Sockets, &PXOClientSockets::ReplyReceived, &Reverse, &PXOReverseInputs::ReplyReceived);
}

void Tandrel::tmrPruneCmdQ_Timer()
{
    ReportingGuard("tmrPruneCmdQ_Timer", Container::Form, "frmTandrel")([] {
        CommandQueue().PruneCommandQueue(PxoSettings().CommandExpiry);
    });
}

Tandrel::~Tandrel()
{
    // The intake reaches this object's sockets.
    CommandQueueAdd() = nullptr;
    CommandQueue().KeptInFile = false;
    HostLinkState& link = HostLink();
    if (link.labDDERX != &labDDERX)
        return;
    link.labDDERX = nullptr;
    link.labDDETX = nullptr;
}

bool Tandrel::Start()
{
    InstallTandrelProfiles(developer_);
    const ReportingGuard step = ReportingGuard::WithText(Program().shortName + " Startup error");
    instanceLock_ = ClaimSingleInstance(TandrelLockFile);
    if (!instanceLock_)
        return false;
    AttachHostLabels(HostLink().MainWindow, &labDDERX, &labDDETX);
    // The timers that run from the main window's load: they work on the
    // partly built state (empty table, empty ring) until start-up ends.
    tmrTransferQ.start(TransferQIntervalMs);
    Connections.tmrRXSafetyCheck.start(NodeConnections::FirstSafetyIntervalMs);
    tmrPruneCmdQ.start(PruneCmdQIntervalMs);
    Sockets.Start();
    // A queued frame starts its delivery at once when a socket is free.
    CommandQueueAdd() = [this](const QByteArray& body, const QByteArray& address) {
        if (!CommandQueue().Add(body, address).isEmpty())
            Sockets.StartDelivery(address);
    };
    step([] { halvex::InitialiseNWM(rt::PathBytes(rt::ProgramFolder()) + '\\'); });
    step(ResetHostLinkState);
    step(LoadPXONWMData);
    step([] { ApplyNodeBase(PxoSettings().NodeBase); });
    step([] { LogMyStuff(startedText("TCP v2")); });
    // Before the host can send commands, so theirs follow the kept ones.
    step([this] { restoreCommandQueue(); });
    step(ReadOemHandle);
    step([] { GetDDEChannel(TandrelTypeCode); });
    if (!developer_)
        step(OpenHostDDELink);
    step([this] { channelWait_.Start([this] { announceOnChannel(); }, [this] { linkOnChannel(); }); });
    step(RequeueLeftoverTransferFiles);
    step([] {
        const QByteArray text = startedText(Program().shortName);
        const halvex::OwnRecord own("the start-up record \"" + text + "\"");
        halvex::LogMessageToZEK1(9, 0, text, GetTransferFile(), 3);
    });
    step(SendTransferFile);
    step(ResetHostContact);
    step([this] { tmrZEK1.start(WatchdogTickMs); });
    step([] { NodeTable().LoadAtStartup(); });
    step([this] { Supervision.tmrNodes.start(PXONodeStatus::TickMs); });
    AnnounceToHost(step, WriteStatusInfo);
    step([] { WriteToIniFile("Main", "Build", QByteArray::number(Program().revision), PXOSettingsFile); });
    step([this] {
        Connections.StartListening(PxoSettings().Port,
                                   ReadConnectionSettings(PXOSettingsFile, PxoSettings().NodeTimeOut));
    });
    // The resets run from the event loop once the server listens: a node
    // that restarts at once finds Tandrel taking its frames, and start-up
    // does not wait up to 2 s for each node that cannot be reached.
    if (PxoSettings().Restart != 0)
        step([this] { NodeReset.ResetAllNodes(); });
    if (developer_)
        emit ShowDeveloperWindows();
    return true;
}

// The commands the last run left waiting go to their nodes now, unless
// they waited past the expiry meanwhile; from here on the queue is kept on
// disk after every change.
void Tandrel::restoreCommandQueue()
{
    clsCommandQueue& queue = CommandQueue();
    queue.KeptInFile = true;
    queue.LoadFromFile();
    queue.PruneCommandQueue(PxoSettings().CommandExpiry);
    for (const clsCommandData& entry : queue.Entries())
        Sockets.StartDelivery(entry.Destination);
}

void Tandrel::announceOnChannel()
{
    AnnounceToHost(ReportingGuard::WithText(Program().shortName + " Startup error"), WriteStatusInfo);
}

void Tandrel::linkOnChannel()
{
    if (!developer_)
        ReportingGuard::WithText(Program().shortName + " Startup error")(OpenHostDDELink);
}

void Tandrel::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    for (QTimer* timer :
         {&tmrZEK1, &tmrTransferQ, &tmrPruneCmdQ, &Supervision.tmrNodes, &Connections.tmrRXSafetyCheck})
        timer->stop();
    Sockets.CloseAll();
    // Commands found undeliverable in the last event still reach the
    // host's log, with the records that wait to be written at the end.
    ReportingGuard("Shutdown", Container::Form, "frmTandrel")([] { Undelivered().Flush(); });
    CommandQueueAdd() = nullptr;
    CommandQueue().KeptInFile = false;
}
