/*
 * Paints node status, node type and reported address into the grids of the node list and node
 * properties windows, and tints editable value cells. Each grid write runs in its own call of a
 * guard named after its procedure, so one failing write does not skip the next. The node hooks
 * reach a grid only through two lookups that return null unless the window is open and showing
 * that node; with null they write nothing.
 */
#include "KVN_NWM/WindowRefreshHooks.h"

#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/WindowFlags.h"
#include "common/ErrorHandling.h"
#include "platform/grid/Grid.h"

namespace {

using NodesParts = NodesWindowParts;
using PropertiesParts = PropertiesWindowParts;

// The value column of the properties grid, shared by the type and address rows and by GreyLineOut.
constexpr int ValueColumn = 1;

const QColor White(255, 255, 255);
const QColor Black(0, 0, 0);

// Every guard here reports under the same module name; only GreyLineOut passes prefixed as true.
ReportingGuard hookGuard(const char* procedure, bool prefixed = false)
{
    return ReportingGuard(procedure, Container::Module, "KVNNetManagerSubs", prefixed);
}

struct Look {
    QByteArray text;
    QColor back;
    QColor fore;
};

Look statusLook(qint16 status)
{
    switch (status) {
    case StatusNotEvaluated: return {"?", White, Black};
    case StatusOnline: return {"ONLINE", QColor(0, 255, 0), Black};
    case StatusOffline: return {"OFFLINE", QColor(255, 0, 0), White};
    case StatusIgnored: return {"IGNORED", QColor(255, 255, 0), Black};
    case StatusNotInUse: return {"NOT IN USE", QColor(0, 255, 255), Black};
    default: return {"???", White, Black};
    }
}

// The node list's grid while the window is open and the node's row in view.
Grid* nodeRowInView(qint32 node)
{
    const NodesParts* nodes = OpenNodesParts();
    // The node number is used directly as the row index: node 12 is written to row 12, and only
    // while that row is visible.
    return nodes && nodes->vsfNodes->RowIsVisible(node) ? nodes->vsfNodes : nullptr;
}

// The properties grid while the window is open on its Properties page
// showing this node.
Grid* propertiesPageOf(qint32 node)
{
    const PropertiesParts* properties = OpenPropertiesParts();
    // All three must hold: window open, the node shown is this node, and the Properties page is
    // current.
    if (!properties || *properties->NodeNumber != node || *properties->WindowMode != PropertiesParts::PageProperties)
        return nullptr;
    return properties->vsfProps;
}

} // namespace

void ShowStatusInCell(Grid& grid, qint32 row, qint32 col, qint16 status)
{
    const ReportingGuard guard = hookGuard("ShowStatusInCell");
    const Look look = statusLook(status);
    // Four separate guarded steps: if setting the text fails, the colours and alignment are still
    // applied.
    guard([&] { grid.SetTextMatrix(row, col, look.text); });
    guard([&] { grid.SetCellBackColor(row, col, look.back); });
    guard([&] { grid.SetCellForeColor(row, col, look.fore); });
    guard([&] { grid.SetCellAlignment(row, col, Grid::AlignCenterTop); });
}

void UpdateWindowNodeType(qint32 node, const QByteArray& panelCode)
{
    const ReportingGuard guard = hookGuard("UpdateWindowNodeType");
    guard([&] {
        Grid* grid = nodeRowInView(node);
        // Only an empty type cell is filled, so a type already shown is never overwritten; the
        // node list gets the "KVN:" prefix.
        if (grid && grid->TextMatrix(node, NodesParts::ColType).isEmpty() && !panelCode.isEmpty())
            grid->SetTextMatrix(node, NodesParts::ColType, "KVN:" + GetPanelTypeName(panelCode));
    });
    guard([&] {
        Grid* grid = propertiesPageOf(node);
        if (grid && grid->TextMatrix(PropertiesParts::RowNodeType, ValueColumn).isEmpty() && !panelCode.isEmpty())
            grid->SetTextMatrix(PropertiesParts::RowNodeType, ValueColumn, GetPanelTypeName(panelCode));
    });
}

void UpdateWindowIPAddress(qint32 node, const QByteArray& address)
{
    const ReportingGuard guard = hookGuard("UpdateWindowIPAddress");
    guard([&] {
        Grid* grid = nodeRowInView(node);
        // Unlike the type, a non-empty address replaces whatever the cell held.
        if (grid && !address.isEmpty())
            grid->SetTextMatrix(node, NodesParts::ColAddress, address);
    });
    guard([&] {
        Grid* grid = propertiesPageOf(node);
        if (grid && !address.isEmpty())
            grid->SetTextMatrix(PropertiesParts::RowReportedAddress, ValueColumn, address);
    });
}

void GreyLineOut(Grid& grid, qint32 row, bool editable)
{
    // Only the value cell is tinted: white when editable, pink when not.
    hookGuard("GreyLineOut", true)([&] {
        grid.SetCellBackColor(row, ValueColumn, editable ? White : QColor(255, 192, 192));
    });
}
