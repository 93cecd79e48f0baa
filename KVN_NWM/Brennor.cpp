/*
 * Implements the Brennor application object. The constructor makes the two listening server
 * sockets and the module connections over them, adds the eight attention sockets, and starts the
 * supervision timers. Start runs the start-up in a fixed order, most steps inside a guard
 * reporting "KVNNWM Startup error". Shutdown releases the sockets, writes statistics and saves
 * nodes, once only. The destructor unhooks the command queue, the supervision state and the host
 * link only while they still point at this object's servers.
 */
#include "KVN_NWM/Brennor.h"

#include "KVN_NWM/AttentionConnections.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/ModuleConnections.h"
#include "KVN_NWM/SupervisionTimers.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/ConnectionSettings.h"
#include "common/ErrorFile.h"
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
#include "platform/runtime/Clock.h"
#include "platform/runtime/Paths.h"
#include "platform/sockets/ServerSocket.h"


namespace {
constexpr int WatchdogTickMs = 1000;
constexpr qint16 DeveloperHostTimeout = 600;

QByteArray startedText(const QByteArray& name) { return name + " NWM started [v" + VersionText('.') + "]"; }

// Host log line of the program's own status (operator 3), then hand-over.
void logStartToHost(const ReportingGuard& step, const QByteArray& text)
{
    step([&] {
        const halvex::OwnRecord own("the start-up record \"" + text + "\"");
        halvex::LogMessageToZEK1(9, 0, text, GetTransferFile(), 3);
    });
    step([] { SendTransferFile(); });
}
} // namespace

Brennor::Brennor(QStringList arguments, QObject* parent) : QObject(parent), arguments_(std::move(arguments))
{
    // The two listeners, indexes 0 and 1, are children of this object.
    for (int i = 0; i < int(KVNServer.size()); ++i)
        KVNServer[size_t(i)] = new ServerSocket(i, this);
    Connections = new ModuleConnections(*KVNServer[0], *KVNServer[1], this);
    // The module connections also see each attention socket; this creates the shared Attention
    // object on first use.
    for (int i = 0; i < AttentionConnections::SlotCount; ++i)
        Connections->KVNTcpSend.append(&Attention().KVNTcpSend(i));
    // The watchdog is connected here but started only in Start, after the host contact has been
    // reset.
    connect(&tmrZEK1, &QTimer::timeout, this, [] { tmrZEK1_Timer(); });
    startTimers();
}

Brennor::~Brennor()
{
    // Nothing outside may reach the sockets and labels of a Brennor that is gone.
    if (Supervised().KVNServer != KVNServer)
        return;
    CommandQueue().SetLinks({});
    Supervised() = {};
    HostLinkState& link = HostLink();
    link.MainWindow = nullptr;
    link.labDDERX = nullptr;
    link.labDDETX = nullptr;
}

void Brennor::startTimers()
{
    connect(&tmrCmdProcess, &QTimer::timeout, this, [this] { tmrCmdProcess_Timer(tmrCmdProcess); });
    connect(&tmrTransferQ, &QTimer::timeout, this, [] { tmrTransferQ_Timer(); });
    connect(&tmrProcess, &QTimer::timeout, this, [] { tmrProcess_Timer(); });
    connect(&tmrNodeDataSave, &QTimer::timeout, this, [] { tmrNodeDataSave_Timer(); });
    tmrCmdProcess.start(CmdProcessIntervalMs);
    tmrTransferQ.start(TransferQIntervalMs);
    // Scaled with the queue's expiries (ZEK1_TIMER_SCALE, tests only), so
    // that an expired frame is pruned in proportion.
    tmrProcess.start(rt::clock().IntervalMs(ProcessIntervalMs));
    tmrNodeDataSave.start(NodeDataSaveIntervalMs);
}

bool Brennor::Start()
{
    // The developer word is read before anything else, because it chooses the profiles and later
    // skips the host DDE link.
    developer_ = IsDeveloperWord(arguments_);
    InstallBrennorProfiles(developer_);
    const ReportingGuard step = ReportingGuard::WithText("KVNNWM Startup error");

    instanceLock_ = ClaimSingleInstance(InstanceLockFile);
    if (!instanceLock_)
        return false;
    AttachHostLabels(HostLink().MainWindow, &labDDERX, &labDDETX);
    Supervised().KVNServer = KVNServer;
    step([] { halvex::InitialiseNWM(rt::PathBytes(rt::ProgramFolder()) + '\\'); });
    // The random source of the clock is seeded by the system.
    step([] { SafeCreateFolder("\\Temp\\KvnZtext"); });
    step(ResetHostLinkState);
    step(LoadKVNNWMData);
    step([] { ApplyNodeBase(Settings().NodeBase); });
    step(LoadStatExclusions);
    step([] { InitiateBrennorStats(Stats()); });
    step(LoadMaxNodes);
    // The queue must reach the sockets before the start-up commands are queued.
    step([this] { LinkCommandQueue(KVNServer[0], KVNServer[1], Attention()); });
    // The node array is sized from MaxNodes, read a few steps earlier, before any node record is
    // loaded into it.
    step([] { KVN().SetNodesArraySize(Settings().MaxNodes); });
    step([] { KVN().LoadAllKVNNodes(); });
    step(QueueStartupCommands);
    step([] { Attention().SetStartupSwitches(); });
    step([] { LogMyStuff(startedText("KVN"), false); });
    step(ReadOemHandle);
    step([] { GetDDEChannel(Program().typeCode); });
    // With the developer word the host DDE link is never opened, here or in linkOnChannel.
    if (!developer_)
        step(OpenHostDDELink);
    // channelWait_ calls announceOnChannel and then linkOnChannel if the host assigns the channel
    // later.
    step([this] { channelWait_.Start([this] { announceOnChannel(); }, [this] { linkOnChannel(); }); });
    step(RequeueLeftoverTransferFiles);
    // The host gets two start-up lines: this one under the program's short name and, after the
    // status announcement, one under "KVN".
    logStartToHost(step, startedText(Program().shortName));
    step(ResetHostContact);
    step([this] { tmrZEK1.start(WatchdogTickMs); });
    // Modules can connect only from here on, after the nodes are loaded and the queue is linked.
    step([this] {
        Connections->StartListening(Settings().BasePort,
                                    ReadConnectionSettings(KVNSettingsFile, Settings().OfflineTimeout));
    });
    AnnounceToHost(step, WriteStatusInfo);
    step([] { WriteToIniFile("Main", "Build", QByteArray::number(Program().revision), KVNSettingsFile); });
    logStartToHost(step, startedText("KVN"));
    step([] { LogMessageToErrorFile("-------------------- KVN NWM started --------------------"); });
    // The longer host timeout is set last, after ResetHostContact above.
    if (developer_)
        HostLink().HostTimeout = DeveloperHostTimeout;
    return true;
}

void Brennor::announceOnChannel()
{
    AnnounceToHost(ReportingGuard::WithText("KVNNWM Startup error"), WriteStatusInfo);
}

void Brennor::linkOnChannel()
{
    if (!developer_)
        ReportingGuard::WithText("KVNNWM Startup error")(OpenHostDDELink);
}

void Brennor::Shutdown()
{
    // shutDown_ is set before the first step, so a second call, even one made during the
    // processEvents below, returns at once.
    if (shutDown_)
        return;
    shutDown_ = true;
    const ReportingGuard guard("Form_Unload", Container::Form, "frmBrennor");
    // One socket that fails to give up must not cost the statistics.
    guard([] { Attention().ReleaseAll(); });
    // The modules called see their attention connections closed before the
    // program writes its last statistics and ends.
    guard([] { QCoreApplication::processEvents(); });
    guard([] { Stats().WriteStatsLog(StatsLogFile, "Program Shut-Down Stats", false); });
    // Node changes made since the last save pass would be lost otherwise.
    guard([] { KVN().SaveChangedNodes(); });
    // The timers stop last, the watchdog among them.
    for (QTimer* timer : {&tmrCmdProcess, &tmrTransferQ, &tmrProcess, &tmrNodeDataSave, &tmrZEK1})
        timer->stop();
}
