#include "KVN_NWM/clsCommandQueue.h"

#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/NwmSubs.h"
#include "common/UndeliveredCommands.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sockets/ServerSocket.h"

#include <algorithm>

namespace {

constexpr int ErrDuplicateKey = 457;
constexpr qint16 StatCommandsSent = 21;

ReportingGuard guardOf(const char* procedure)
{
    return ReportingGuard(procedure, Container::ClassModule, "clsCommandQueue");
}

// Expired once the whole seconds left to its expiry are 0 or fewer.
bool expired(const clsCommandData& entry)
{
    return entry.ExpiryTime.toSecsSinceEpoch() - rt::clock().Now().toSecsSinceEpoch() <= 0;
}

bool mayTakeFrames(qint32 node)
{
    const qint16 status = KVN().Status(node);
    return KVN().InUse(node) && status != StatusNotEvaluated && status != StatusOffline && status != StatusIgnored;
}

} // namespace

clsCommandQueue& CommandQueue()
{
    static clsCommandQueue queue;
    return queue;
}

bool clsCommandQueue::Add(const QByteArray& MessageType, const QByteArray& cData, qint32 Node, qint32 ExpirySeconds,
                          bool HighPriority, bool SendNow, const HostOrder& order)
{
    bool queued = false;
    const bool ok = guardOf("Add")([&] {
        clsCommandData entry;
        entry.DestinationNode = Node;
        // ZEK1_TIMER_SCALE (tests and demos only) shortens expiries with
        // the timers; otherwise the expiry is the caller's seconds.
        entry.ExpiryTime = rt::clock().Now().addMSecs(rt::clock().IntervalMs(ExpirySeconds * 1000));
        entry.What = order.what;
        entry.Echo = order.echo;
        entry.MessageID = GetMessageID();
        entry.Data = MakeNewMessage(MessageType, qint16(entry.MessageID), Node, KVN().SerialNumber(Node), cData);
        if (entry.Data.isEmpty())
            return;
        // An identifier still queued when the counter comes round to it again.
        if (indexOf(entry.MessageID) >= 0)
            rt::Raise(ErrDuplicateKey, "This key is already associated with an element of this collection: CMD"
                                           + QByteArray::number(entry.MessageID));
        if (HighPriority && !entries_.isEmpty())
            entries_.prepend(entry);
        else
            entries_.append(entry);
        queued = true;
    });
    if (!ok)
        return false;
    if (SendNow)
        SendNextCommand(Node);
    return queued;
}

void clsCommandQueue::PruneCommandQueue()
{
    const ReportingGuard guard = guardOf("PruneCommandQueue");
    // The host's lines of this pass: the commands of one node dropped for
    // one reason, in queue order.
    struct Undelivered {
        qint32 node;
        QByteArray why;
        QByteArrayList whats;
    };
    QList<Undelivered> undelivered;
    // Walk the identifiers present at the start and look each one up again,
    // so the walk never holds a position across a removal.
    QList<qint32> ids;
    for (const clsCommandData& entry : entries_)
        ids.append(entry.MessageID);
    for (const qint32 id : ids) {
        bool due = false;
        qint32 node = 0;
        QByteArray what, why;
        guard([&] {
            const qsizetype at = indexOf(id);
            if (at < 0 || !expired(entries_[at]))
                return;
            due = true;
            // A node waits for the answer to the frame it was sent last.
            node = entries_[at].DestinationNode;
            what = entries_[at].What;
            if (!what.isEmpty())
                why = undeliveredReason(entries_[at]);
            if (lastSent_.value(node) == id && KVN().WaitingAck(node))
                KVN().WaitingAck(node, false);
        });
        if (!due)
            continue;
        // A command that never reached its module must leave a trace.
        LogMessageToErrorFile("PruneCommandQueue: frame " + QByteArray::number(id) + " for node "
                              + QByteArray::number(node) + " expired unanswered and was dropped");
        Remove(id);
        if (what.isEmpty())
            continue;
        auto same = std::find_if(undelivered.begin(), undelivered.end(),
                                 [&](const Undelivered& u) { return u.node == node && u.why == why; });
        if (same == undelivered.end())
            undelivered.append({node, why, {what}});
        else
            same->whats.append(what);
    }
    // The host took these commands long ago ("NAK:"): its operator must
    // learn that they never reached the panel.
    for (const Undelivered& u : undelivered)
        guard([&] { LogCommandsNotDelivered(u.whats, u.node, u.why); });
}

// Why a host's command expired: what its module answered, or what kept it
// from being sent.
QByteArray clsCommandQueue::undeliveredReason(const clsCommandData& entry) const
{
    const qint32 node = entry.DestinationNode;
    if (entry.Refused)
        return "refused by the module";
    if (entry.Sends > 0)
        return "no answer from the module";
    if (WindowFlags().DiscoveryWindowOpen)
        return "the discovery window was open";
    const clsKVN& kvn = KVN();
    if (!kvn.InUse(node))
        return "node not in use";
    switch (kvn.Status(node)) {
    case StatusNotEvaluated: return "node not yet heard from";
    case StatusOffline: return "node offline";
    case StatusIgnored: return "node ignored";
    default: break;
    }
    QByteArray address = kvn.ReportedAddress(node);
    if (address.isEmpty())
        address = kvn.LastKnownIP(node);
    if (address.isEmpty())
        return "no address known for the node";
    // Sent nothing, with a connection open: it stood behind frames of the
    // node that were never answered.
    if (hasConnectionFrom(address))
        return "no answer from the module";
    return "the module did not connect";
}

void clsCommandQueue::SendNextCommand(qint32 node)
{
    guardOf("SendNextCommand")([&] { sendNext(node); });
}

void clsCommandQueue::sendNext(qint32 node)
{
    if (node == 0 || WindowFlags().DiscoveryWindowOpen || !mayTakeFrames(node))
        return;
    const qint32 id = GetFirstMessageIDForNode(node);
    if (id == 0)
        return;
    clsKVN& kvn = KVN();
    QByteArray address = kvn.ReportedAddress(node);
    if (address.isEmpty())
        address = kvn.LastKnownIP(node);
    if (kvn.WaitingAck(node)) {
        if (hasConnectionFrom(address))
            return; // the answer to the outstanding frame can still come on it
        kvn.WaitingAck(node, false);
    }
    if (address.isEmpty())
        return;

    ServerConnection* connection = connectionOf(address, node);
    if (!connection) {
        qint32 port = kvn.RequestPort(node);
        if (port == 0)
            port = Settings().BasePort;
        if (links_.GetAttention)
            links_.GetAttention(address, port);
        return;
    }
    const QByteArray frame = entries_[indexOf(id)].Data;
    LogTraffic("TX:", address, frame);
    // A send that fails ends here: the frame was not sent, so the node is
    // not left waiting for its answer and nothing is counted.
    connection->Send(frame);
    entries_[indexOf(id)].Sends += 1;
    lastSent_[node] = id;
    kvn.WaitingAck(node, true);
    guardOf("SendNextCommand")([&] { kvn.TXmessagesIncrement(node); });
    Stats().IncreaseStat(StatCommandsSent);
}

bool clsCommandQueue::hasConnectionFrom(const QByteArray& address) const
{
    for (const ServerSocket* server : links_.KVNServer) {
        if (!server)
            continue;
        // A connection already closed (a kick-start's) cannot bring it.
        for (const ServerConnection* c : server->Connections()) {
            if (c->RemoteAddress() == address && c->State() == 2)
                return true;
        }
    }
    return false;
}

// The node's own connection: from its address, connected, and marked with
// its node number by a frame that arrived on it.
ServerConnection* clsCommandQueue::connectionOf(const QByteArray& address, qint32 node) const
{
    const QByteArray ref = QByteArray::number(node);
    for (const ServerSocket* server : links_.KVNServer) {
        if (!server)
            continue;
        for (ServerConnection* c : server->Connections()) {
            if (c->RemoteAddress() == address && c->State() == 2 && c->Ref == ref)
                return c;
        }
    }
    return nullptr;
}

void clsCommandQueue::Remove(qint32 MessageID)
{
    removeFor(MessageID, [](const clsCommandData&) { return true; });
}

void clsCommandQueue::RemoveAnswered(qint32 MessageID, qint32 node)
{
    // Another node's frame is left alone, as an identifier not queued is.
    const std::optional<clsCommandData> answered =
        removeFor(MessageID, [node](const clsCommandData& entry) { return entry.DestinationNode == node; });
    // Once only: the entry is gone, so a repeated answer finds nothing.
    if (answered && answered->Echo)
        EchoTakenCommand(*answered->Echo);
}

void clsCommandQueue::Refused(qint32 MessageID, qint32 node)
{
    const qsizetype at = indexOf(MessageID);
    if (at >= 0 && entries_[at].DestinationNode == node)
        entries_[at].Refused = true;
}

std::optional<clsCommandData> clsCommandQueue::removeFor(qint32 MessageID,
                                                         const std::function<bool(const clsCommandData&)>& belongs)
{
    if (entries_.isEmpty())
        return std::nullopt;
    const qsizetype at = indexOf(MessageID);
    if (at < 0 || !belongs(entries_[at]))
        return std::nullopt;
    return entries_.takeAt(at);
}

qint32 clsCommandQueue::GetFirstMessageIDForNode(qint32 node) const
{
    for (const clsCommandData& entry : entries_) {
        if (entry.DestinationNode == node)
            return entry.MessageID;
    }
    return 0;
}

qsizetype clsCommandQueue::indexOf(qint32 MessageID) const
{
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].MessageID == MessageID)
            return i;
    }
    return -1;
}
