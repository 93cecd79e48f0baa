/*
 * Keeps each node's online state and message counters in the clsKVN registry in step with the host
 * and the open windows. UpdateNodeStatus derives the state from the ignore flag and the age of the
 * last received message. When the state changes, it writes a host record for Online or Offline,
 * repaints the status cells of the open windows and stores the new state last. The setters wrap
 * the registry's own setters with a 1..MaxNodes check, then refresh the windows. LastRXTime
 * re-evaluates only while the node is not Online, so a node comes back on its next message.
 */
#include "KVN_NWM/KVNNodeStatus.h"

#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/KVNSettings.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/WindowFlags.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/grid/Grid.h"
#include "platform/halvex/Halvex.h"
#include "platform/label/Label.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"

#include <array>
#include <limits>

namespace KVNNodeStatus {

namespace {

// Host records of a status change carry a data block of 25 empty slots.
constexpr int StatusRecordSlots = 25;
// The transfer file is announced at once while this many host messages or fewer wait.
constexpr int AnnounceWhileRingAtMost = 4;

// Steps are reported under the clsKVN class module; window hook steps come under KVNNetManagerSubs
// instead.
ReportingGuard registryGuard(const char* procedure, bool prefixed = false)
{
    return ReportingGuard(procedure, Container::ClassModule, "clsKVN", prefixed);
}

ReportingGuard hookGuard(const char* procedure)
{
    return ReportingGuard(procedure, Container::Module, "KVNNetManagerSubs");
}

// Node numbers are 1-based, so 0, negatives and anything past MaxNodes fail.
bool inRange(qint32 node) { return node >= 1 && node <= KVN().MaxNodes(); }

struct Look {
    QByteArray text;
    QColor back;
    QColor fore;
};

const QColor White(255, 255, 255);
const QColor Black(0, 0, 0);

// Online is green with black text, Offline red with white text and Ignored yellow. Any other value
// shows the caller's text on white.
Look statusLook(qint16 status, const QByteArray& unknownText)
{
    switch (status) {
    case Online: return {"ONLINE", QColor(0, 255, 0), Black};
    case Offline: return {"OFFLINE", QColor(255, 0, 0), White};
    case Ignored: return {"IGNORED", QColor(255, 255, 0), Black};
    default: return {unknownText, White, Black};
    }
}

// Text, back colour, fore colour, alignment: each its own step.
void paint(Grid& grid, qint32 row, qint32 col, const Look& look, const ReportingGuard& guard)
{
    guard([&] { grid.SetTextMatrix(row, col, look.text); });
    guard([&] { grid.SetCellBackColor(row, col, look.back); });
    guard([&] { grid.SetCellForeColor(row, col, look.fore); });
    guard([&] { grid.SetCellAlignment(row, col, Grid::AlignCenterTop); });
}

// Whole seconds from then to now, counted as second boundaries passed; an
// unset time lies infinitely far back.
qint64 secondsSince(const QDateTime& then)
{
    // A time never set yields the largest qint64, which exceeds any ordinary offline timeout.
    if (!then.isValid())
        return std::numeric_limits<qint64>::max();
    // This floors milliseconds to whole seconds, also before the epoch: -1 ms gives (-1 - 999) /
    // 1000 = -1, not 0. Subtracting floored seconds counts boundaries crossed, so 10.9 s then and
    // 11.1 s now gives 1 even though only 0.2 s passed.
    auto seconds = [](const QDateTime& t) {
        const qint64 ms = t.toMSecsSinceEpoch();
        return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    };
    return seconds(rt::clock().Now()) - seconds(then);
}

qint16 evaluate(qint32 node)
{
    clsKVN& kvn = KVN();
    // The ignore flag wins over any receive time.
    if (kvn.IgnoreFlag(node))
        return Ignored;
    // The test is strictly greater: with a timeout of 60, exactly 60 seconds since the last
    // message still counts as online.
    if (secondsSince(kvn.LastRXTime(node)) > Settings().OfflineTimeout)
        return Offline;
    return Online;
}

void writeHostRecord(qint32 node, qint16 status)
{
    // The input number is made from NodeBase + node with the other three parts zero, as the header
    // describes for panel events.
    quint32 input = quint32(halvex::MakeInputNumber(Settings().NodeBase + node, 0, 0, 0));
    if (status == Offline)
        input |= halvex::ActiveBit; // an offline node is an active input of the host
    const std::array<qint32, StatusRecordSlots> dat{};
    // Only Online and Offline reach here, so anything not Offline is written with the text
    // "Online".
    halvex::WriteNWMData(GetTransferFile(), 1, qint32(input), dat.data(), StatusRecordSlots, KVN().NodeName(node),
                         status == Offline ? "Offline" : "Online", "", -1);
}

using NodesParts = NodesWindowParts;
using PropertiesParts = PropertiesWindowParts;

// The node list's grid when the window is open and the node's row in view.
Grid* nodeRowInView(qint32 node)
{
    const NodesParts* nodes = OpenNodesParts();
    // Returns null when the list is closed or the node's row is out of view; callers then leave
    // the grid alone.
    return nodes && nodes->vsfNodes->RowIsVisible(node) ? nodes->vsfNodes : nullptr;
}

// The open properties window when it shows this node.
const PropertiesParts* propertiesShowing(qint32 node)
{
    const PropertiesParts* properties = OpenPropertiesParts();
    // NodeNumber is read through the window's pointer, so this matches the node the window
    // currently shows.
    return properties && *properties->NodeNumber == node ? properties : nullptr;
}

void refreshReceivedCount(qint32 node)
{
    // The properties window is signalled even when the list row is out of view. The list shows the
    // count with group separators, e.g. 1234567 as 1,234,567.
    UpdatePropertiesWindow(node);
    if (Grid* grid = nodeRowInView(node))
        grid->SetTextMatrix(node, NodesParts::ColReceived, rt::Format(KVN().RXmessages(node), "###,###,##0"));
}

} // namespace

void UpdateNodeStatus(qint32 node)
{
    // Nodes not in use are never evaluated, so their stored status is left as it is.
    if (!KVN().NodeInUse(node))
        return;
    const ReportingGuard guard = registryGuard("UpdateNodeStatus");
    const qint16 status = evaluate(node);
    // Nothing is written or repainted unless the evaluated status differs from the stored one.
    if (status == KVN().NodeStatus(node))
        return;

    // A change to Ignored reaches only the windows, never the host.
    if (status == Online || status == Offline) {
        guard([&] { writeHostRecord(node, status); });
        // The file is handed over at once only while 4 host messages or fewer wait. Otherwise the
        // record stays in the transfer file until a later hand-over.
        guard([&] {
            if (HostRingCount() <= AnnounceWhileRingAtMost)
                SendTransferFile();
        });
    }
    guard([&] {
        const PropertiesParts* properties = propertiesShowing(node);
        if (!properties)
            return;
        // The status sits on a different row on each page; other pages have no status cell to
        // paint.
        if (*properties->WindowMode == PropertiesParts::PageProperties)
            ShowStatusInCell(*properties->vsfProps, PropertiesParts::RowOnlineStatus, 1, status);
        else if (*properties->WindowMode == PropertiesParts::PageStatus)
            ShowStatusInCell(*properties->vsfProps, PropertiesParts::StatusPageStatusRow, 1, status);
    });
    guard([&] {
        if (const NodesParts* nodes = OpenNodesParts())
            ShowStatusInCell(*nodes->vsfNodes, node, NodesParts::ColStatus, status);
    });
    // The status is stored last, so the comparison above keeps seeing the old value until the host
    // and windows are done.
    guard([&] { KVN().NodeStatus(node, status); });
}

void LastRXTime(qint32 node, const QDateTime& time)
{
    if (!inRange(node))
        return;
    KVN().LastRXTime(node, time);
    registryGuard("LastRXTime")([&] {
        // A node that is already Online does no status work per message; an Offline or Ignored
        // node is re-evaluated on every one.
        if (KVN().NodeStatus(node) != Online)
            UpdateNodeStatus(node);
    });
}

void LastKnownIP(qint32 node, const QByteArray& address)
{
    if (!inRange(node))
        return;
    clsKVN& kvn = KVN();
    // The old address is read before the write so the window is signalled only when the stored
    // address really changes.
    const QByteArray before = kvn.LastKnownIP(node);
    kvn.LastKnownIP(node, address);
    registryGuard("LastKnownIP", true)([&] {
        if (kvn.LastKnownIP(node) != before)
            UpdatePropertiesWindow(node);
    });
}

void RXmessagesIncrement(qint32 node)
{
    if (!inRange(node))
        return;
    KVN().RXmessagesIncrement(node); // reports an overflow itself; the refresh still runs
    registryGuard("RXmessagesIncrement")([&] { refreshReceivedCount(node); });
}

void RXmessages(qint32 node, qint32 count)
{
    if (!inRange(node))
        return;
    KVN().RXmessages(node, count);
    refreshReceivedCount(node);
}

void TXmessagesIncrement(qint32 node)
{
    KVN().TXmessagesIncrement(node);
    UpdatePropertiesWindow(node);
}

void TXmessages(qint32 node, qint32 count)
{
    if (!inRange(node))
        return;
    KVN().TXmessages(node, count);
    UpdatePropertiesWindow(node);
}

void ShowStatus(qint32 node, Grid& grid, qint32 row, qint32 col)
{
    const ReportingGuard guard = registryGuard("ShowStatus");
    // An unreadable or unknown status, including this starting NotEvaluated, paints an empty white
    // cell.
    qint16 status = NotEvaluated;
    guard([&] { status = KVN().NodeStatus(node); });
    paint(grid, row, col, statusLook(status, ""), guard);
}

void ShowStatusInCell(Grid& grid, qint32 row, qint32 col, qint16 status)
{
    Look look = statusLook(status, status == NotEvaluated ? "?" : "???");
    if (status == NotInUse)
        look = {"NOT IN USE", QColor(0, 255, 255), Black};
    paint(grid, row, col, look, hookGuard("ShowStatusInCell"));
}

void UpdatePropertiesWindow(qint32 node)
{
    // Any new non-empty caption is a signal; the window empties it again.
    static quint32 signalCount = 0;
    // The counter only rises, so each signal sets a caption different from the one before.
    if (const PropertiesParts* properties = propertiesShowing(node))
        properties->labUpdate->SetCaption(QByteArray::number(++signalCount));
}

void UpdateWindowNodeType(qint32 node, const QByteArray& panelCode)
{
    const ReportingGuard guard = hookGuard("UpdateWindowNodeType");
    guard([&] {
        Grid* grid = nodeRowInView(node);
        // The type is filled only into an empty cell and only from a non-empty code, so a shown
        // type is never replaced. The list adds the "KVN:" prefix; the properties page does not.
        if (grid && grid->TextMatrix(node, NodesParts::ColType).isEmpty() && !panelCode.isEmpty())
            grid->SetTextMatrix(node, NodesParts::ColType, "KVN:" + GetPanelTypeName(panelCode));
    });
    guard([&] {
        const PropertiesParts* properties = propertiesShowing(node);
        if (!properties || *properties->WindowMode != PropertiesParts::PageProperties)
            return;
        Grid& grid = *properties->vsfProps;
        if (grid.TextMatrix(PropertiesParts::RowNodeType, 1).isEmpty() && !panelCode.isEmpty())
            grid.SetTextMatrix(PropertiesParts::RowNodeType, 1, GetPanelTypeName(panelCode));
    });
}

void UpdateWindowIPAddress(qint32 node, const QByteArray& address)
{
    const ReportingGuard guard = hookGuard("UpdateWindowIPAddress");
    guard([&] {
        Grid* grid = nodeRowInView(node);
        // An empty address never clears one already shown.
        if (grid && !address.isEmpty())
            grid->SetTextMatrix(node, NodesParts::ColAddress, address);
    });
    guard([&] {
        const PropertiesParts* properties = propertiesShowing(node);
        if (properties && *properties->WindowMode == PropertiesParts::PageProperties && !address.isEmpty())
            properties->vsfProps->SetTextMatrix(PropertiesParts::RowReportedAddress, 1, address);
    });
}

} // namespace KVNNodeStatus
