// clsKVN: node status and the live fields a module's frames feed, with the
// host records and window cells that follow them.
#include "KVN_NWM/registry/clsKVN.h"

#include "KVN_NWM/KVNSettings.h"
#include "KVN_NWM/WindowRefreshHooks.h"
#include "KVN_NWM/windows/WindowFlags.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/grid/Grid.h"
#include "platform/halvex/Halvex.h"
#include "platform/label/Label.h"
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

// The open properties window when it shows this node.
const PropertiesWindowParts* propertiesShowing(qint32 node)
{
    const PropertiesWindowParts* properties = OpenPropertiesParts();
    return properties && *properties->NodeNumber == node ? properties : nullptr;
}

void paintStatusCells(qint32 node, qint16 status, const ReportingGuard& guard)
{
    using Parts = PropertiesWindowParts;
    guard([&] {
        const Parts* properties = propertiesShowing(node);
        if (!properties)
            return;
        if (*properties->WindowMode == Parts::PageProperties)
            ShowStatusInCell(*properties->vsfProps, Parts::RowOnlineStatus, 1, status);
        else if (*properties->WindowMode == Parts::PageStatus)
            ShowStatusInCell(*properties->vsfProps, Parts::StatusPageStatusRow, 1, status);
    });
    guard([&] {
        if (const NodesWindowParts* nodes = OpenNodesParts())
            ShowStatusInCell(*nodes->vsfNodes, node, NodesWindowParts::ColStatus, status);
    });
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
        guard([&] { WriteStatusRecord(node, status); });
        guard([] {
            if (HostRingCount() <= AnnounceWhileRingAtMost)
                SendTransferFile();
        });
    }
    paintStatusCells(node, status, guard);
    guard([&] { NodeStatus(node, status); });
}

void clsKVN::ShowStatus(qint32 node, Grid& grid, qint32 row, qint32 col)
{
    struct Look {
        QByteArray text;
        QColor back, fore;
    };
    const ReportingGuard guard = guardOf("ShowStatus");
    Look look{"", QColor(255, 255, 255), QColor(0, 0, 0)};
    guard([&] {
        switch (NodeStatus(node)) {
        case StatusOnline: look = {"ONLINE", QColor(0, 255, 0), QColor(0, 0, 0)}; break;
        case StatusOffline: look = {"OFFLINE", QColor(255, 0, 0), QColor(255, 255, 255)}; break;
        case StatusIgnored: look = {"IGNORED", QColor(255, 255, 0), QColor(0, 0, 0)}; break;
        default: break;
        }
    });
    guard([&] { grid.SetTextMatrix(row, col, look.text); });
    guard([&] { grid.SetCellBackColor(row, col, look.back); });
    guard([&] { grid.SetCellForeColor(row, col, look.fore); });
    guard([&] { grid.SetCellAlignment(row, col, Grid::AlignCenterTop); });
}

void clsKVN::UpdatePropertiesWindow(qint32 node)
{
    // Any new non-empty caption is a signal; the window empties it again.
    static quint32 signalCount = 0;
    if (const PropertiesWindowParts* properties = propertiesShowing(node))
        properties->labUpdate->SetCaption(QByteArray::number(++signalCount));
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
    r.InUse = true;
    r.cbNodeDataNeedsSave = true;
    guardOf("LastKnownIP", true)([&] { UpdatePropertiesWindow(node); });
}

void clsKVN::RefreshReceivedCount(qint32 node)
{
    UpdatePropertiesWindow(node);
    // Rows out of view are filled by the node list when they scroll in.
    const NodesWindowParts* nodes = OpenNodesParts();
    if (nodes && nodes->vsfNodes->RowIsVisible(node))
        nodes->vsfNodes->SetTextMatrix(node, NodesWindowParts::ColReceived, rt::Format(RXmessages(node), "###,###,##0"));
}

void clsKVN::RXmessagesIncrement(qint32 node)
{
    if (!inRange(node))
        return;
    const ReportingGuard guard = guardOf("RXmessagesIncrement");
    clsNodeData& r = record(node);
    guard([&] { r.RXmessages = incremented(r.RXmessages); });
    guard([&] { RefreshReceivedCount(node); });
}

void clsKVN::RXmessages(qint32 node, qint32 value)
{
    if (!inRange(node))
        return;
    record(node).RXmessages = value;
    RefreshReceivedCount(node);
}

void clsKVN::TXmessagesIncrement(qint32 node)
{
    clsNodeData& r = record(node);
    r.TXmessages = incremented(r.TXmessages);
    UpdatePropertiesWindow(node);
}

void clsKVN::TXmessages(qint32 node, qint32 value)
{
    if (!inRange(node))
        return;
    record(node).TXmessages = value;
    UpdatePropertiesWindow(node);
}
