#include "KVN_NWM/SupervisionTimers.h"

#include "KVN_NWM/AttentionConnections.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/runtime/Clock.h"
#include "platform/sockets/ClientSocket.h"
#include "platform/sockets/ServerSocket.h"

#include <QSet>
#include <QTimer>
#include <limits>

namespace {
constexpr qint16 StatNodeOfflineFaults = 18;
constexpr qint16 StatModuleKickStarts = 24;

const char MainWindow[] = "frmBrennor";

// Whole seconds from the node's last frame to now, counted as second
// boundaries passed (as the node's status is evaluated); a node that never
// had one lies beyond any time-out.
qint64 silentSeconds(qint32 node)
{
    const QDateTime last = KVN().LastRXTime(node);
    if (!last.isValid())
        return std::numeric_limits<qint64>::max();
    auto seconds = [](const QDateTime& t) {
        const qint64 ms = t.toMSecsSinceEpoch();
        return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    };
    return seconds(rt::clock().Now()) - seconds(last);
}

// Drops every connection to or from the module's address, so the
// kick-start meets a module that has to connect afresh.
void closeConnectionsTo(const QByteArray& address, const ReportingGuard& guard)
{
    for (ServerSocket* server : Supervised().KVNServer) {
        if (!server)
            continue;
        const int count = server->Connections().Count();
        for (int j = 1; j <= count; ++j) {
            guard([&] {
                ServerConnection* connection = server->Connections().Item(j);
                if (connection->RemoteAddress() == address)
                    connection->Close();
            });
        }
    }
    for (int i = 0; i < AttentionConnections::SlotCount; ++i) {
        guard([&] {
            ClientSocket& client = Attention().KVNTcpSend(i);
            if (client.RemoteHost() == address && client.State() != 0)
                client.Close();
        });
    }
}

// IGNORED nodes silent past their time-out. Their status stays IGNORED, so
// unlike the others it cannot tell whether their silence was counted.
QSet<qint32>& silentIgnoredNodes()
{
    static QSet<qint32> nodes;
    return nodes;
}

// A node counts one offline fault when it falls silent, not at every pass.
void countOfflineFault(qint32 node)
{
    const qint16 status = KVN().NodeStatus(node);
    if (status == StatusOffline)
        return;
    if (status == StatusIgnored) {
        if (silentIgnoredNodes().contains(node))
            return;
        silentIgnoredNodes().insert(node);
    }
    Stats().IncreaseStat(StatNodeOfflineFaults);
}

void goOffline(qint32 node, const ReportingGuard& guard)
{
    guard([&] { countOfflineFault(node); });
    guard([&] { KVN().UpdateNodeStatus(node); });
}

void kickStart(qint32 node, const ReportingGuard& guard)
{
    QByteArray address;
    guard([&] { address = KVN().ReportedAddress(node); });
    if (!address.isEmpty())
        closeConnectionsTo(address, guard);
    guard([&] { CommandQueue().Add("CMD", KickStartData(), node, KickStartExpirySeconds, true, true); });
    guard([] { Stats().IncreaseStat(StatModuleKickStarts); });
}

void superviseNode(qint32 node, const ReportingGuard& guard)
{
    bool inUse = false;
    guard([&] { inUse = KVN().NodeInUse(node); });
    if (!inUse)
        return;
    const qint64 age = silentSeconds(node);
    const KVNSettings& settings = Settings();
    if (age <= settings.OfflineTimeout)
        silentIgnoredNodes().remove(node);
    if (age > settings.OfflineTimeout)
        goOffline(node, guard);
    else if (settings.Kickstart != 0 && age > settings.OfflineTimeout - KickStartWindowSeconds)
        kickStart(node, guard);
}
} // namespace

SupervisedSockets& Supervised()
{
    static SupervisedSockets sockets;
    return sockets;
}

QByteArray KickStartData()
{
    return QByteArrayList{"0", "1", "0", "0", "0", "0", "0"}.join(kvn::Separator);
}

void tmrCmdProcess_Timer(QTimer& tmrCmdProcess)
{
    const ReportingGuard guard("tmrCmdProcess_Timer", Container::Form, MainWindow, true);
    tmrCmdProcess.stop();
    // Nodes whose answer is outstanding wait; the bound is read once.
    const qint32 highest = KVN().HighestNodeNumber();
    for (qint32 node = 1; node <= highest; ++node) {
        guard([&] {
            if (!KVN().WaitingAck(node))
                CommandQueue().SendNextCommand(node);
        });
    }
    tmrCmdProcess.start();
}

void tmrTransferQ_Timer()
{
    // A hand-over that fails is tried again at the next tick.
    ReportingGuard("tmrTransferQ_Timer", Container::Form, MainWindow, true)([] { SendTransferFile(); });
}

void tmrProcess_Timer()
{
    const ReportingGuard guard("tmrProcess_Timer", Container::Form, MainWindow);
    guard([] { CommandQueue().PruneCommandQueue(); });
    guard([] { Stats().CheckDailyStatsTotalWrite(StatsLogFile); });
    const qint32 maxNodes = Settings().MaxNodes;
    for (qint32 node = 1; node <= maxNodes; ++node)
        superviseNode(node, guard);
}

void tmrNodeDataSave_Timer()
{
    ReportingGuard("tmrNodeDataSave_Timer", Container::Form, MainWindow, true)([] { KVN().SaveChangedNodes(); });
}
