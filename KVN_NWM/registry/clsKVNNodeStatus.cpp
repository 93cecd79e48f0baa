// clsKVN: node status and the live fields a module's frames feed, with the
// host records and the signals that follow them.
#include "KVN_NWM/registry/clsKVN.h"

#include "KVN_NWM/protocol/KVNSettings.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/halvex/Halvex.h"
#include "platform/halvex/OwnRecords.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/RuntimeError.h"

#include <array>
#include <limits>

namespace {

constexpr int TextCut = 32;
// Host records of a status change carry a data block of 25 empty slots.
constexpr int StatusRecordSlots = 25;
// The transfer file is announced at once while this many host messages or fewer wait.
constexpr int AnnounceWhileRingAtMost = 4;

ReportingGuard guardOf(const char* procedure, bool prefixed = false)
{
    return ReportingGuard(procedure, Container::ClassModule, "clsKVN", prefixed);
}

qint32 incremented(qint32 count)
{
    if (count == std::numeric_limits<qint32>::max())
        rt::Raise(rt::ErrOverflow);
    return count + 1;
}

// Whole seconds from then to now, counted as second boundaries passed; an
// unset time lies infinitely far back.
qint64 secondsSince(const QDateTime& then)
{
    if (!then.isValid())
        return std::numeric_limits<qint64>::max();
    auto seconds = [](const QDateTime& t) {
        const qint64 ms = t.toMSecsSinceEpoch();
        return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    };
    return seconds(rt::clock().Now()) - seconds(then);
}

} // namespace

// ---- status ----------------------------------------------------------------

qint16 clsKVN::EvaluateStatus(qint32 node) const
{
    if (IgnoreFlag(node))
        return StatusIgnored;
    if (secondsSince(LastRXTime(node)) > Settings().OfflineTimeout)
        return StatusOffline;
    return StatusOnline;
}

void clsKVN::WriteStatusRecord(qint32 node, qint16 status)
{
    quint32 input = quint32(halvex::MakeInputNumber(Settings().NodeBase + node, 0, 0, 0));
    if (status == StatusOffline)
        input |= halvex::ActiveBit; // an offline node is an active input of the host
    const std::array<qint32, StatusRecordSlots> dat{};
    halvex::WriteNWMData(GetTransferFile(), 1, qint32(input), dat.data(), StatusRecordSlots, NodeName(node),
                         status == StatusOffline ? "Offline" : "Online", "", -1);
}

void clsKVN::UpdateNodeStatus(qint32 node)
{
    if (!NodeInUse(node))
        return;
    const ReportingGuard guard = guardOf("UpdateNodeStatus");
    const qint16 status = EvaluateStatus(node);
    if (status == NodeStatus(node))
        return;

    if (status == StatusOnline || status == StatusOffline) {
        guard([&] {
            // The program's own record, even within a module's frame: no
            // module sends it again, so it waits for the disk if need be.
            const QByteArray name = NodeName(node);
            const halvex::OwnRecord own("node " + QByteArray::number(node) + (name.isEmpty() ? "" : " (" + name + ")")
                                        + "'s " + (status == StatusOffline ? "Offline" : "Online") + " record");
            WriteStatusRecord(node, status);
        });
        guard([] {
            if (HostRingCount() <= AnnounceWhileRingAtMost)
                SendTransferFile();
        });
    }
    guard([&] { NodeStatus(node, status); });
    emit nodeStatusChanged(node, status);
}

// ---- live fields: each stores its value before it signals -----------------

void clsKVN::LastRXTime(qint32 node, const QDateTime& value)
{
    if (!inRange(node))
        return;
    const ReportingGuard guard = guardOf("LastRXTime");
    clsNodeData& r = record(node);
    guard([&] { r.LastRXTime = value; });
    // While a node is ONLINE its frames only refresh the time.
    guard([&] {
        if (NodeStatus(node) != StatusOnline)
            UpdateNodeStatus(node);
    });
    guard([&] {
        if (!r.OnlineAt.isValid())
            r.OnlineAt = value;
    });
}

void clsKVN::LastKnownIP(qint32 node, const QByteArray& value)
{
    if (!inRange(node))
        return;
    clsNodeData& r = record(node);
    const QByteArray address = value.left(TextCut);
    if (address.isEmpty() || address == r.LastKnownIP)
        return;
    r.LastKnownIP = address;
    noteInUse(node, true);
    r.cbNodeDataNeedsSave = true;
    emit nodeValuesChanged(node);
}

void clsKVN::RXmessagesIncrement(qint32 node)
{
    if (!inRange(node))
        return;
    const ReportingGuard guard = guardOf("RXmessagesIncrement");
    clsNodeData& r = record(node);
    guard([&] { r.RXmessages = incremented(r.RXmessages); });
    emit nodeCountersChanged(node);
}

void clsKVN::RXmessages(qint32 node, qint32 value)
{
    if (!inRange(node))
        return;
    record(node).RXmessages = value;
    emit nodeCountersChanged(node);
}

void clsKVN::TXmessagesIncrement(qint32 node)
{
    clsNodeData& r = record(node);
    r.TXmessages = incremented(r.TXmessages);
    emit nodeCountersChanged(node);
}

void clsKVN::TXmessages(qint32 node, qint32 value)
{
    if (!inRange(node))
        return;
    record(node).TXmessages = value;
    emit nodeCountersChanged(node);
}
