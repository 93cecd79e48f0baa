/*
 * Turns node status codes into the text and colours a cell shows, and paints those looks into Grid
 * cells. Each Grid call runs under a ReportingGuard, so when one call fails it is reported and the
 * calls after it still run. hookGuard builds the guard that names this module for the report.
 * ShowNodeStatus names the registry class instead.
 */
#include "KVN_NWM/windows/WindowRefreshHooks.h"

#include "KVN_NWM/registry/clsKVN.h"
#include "common/ErrorHandling.h"
#include "platform/grid/Grid.h"

namespace {

constexpr int ValueColumn = 1;

const QColor White(255, 255, 255);
const QColor Black(0, 0, 0);

// The prefixed flag is passed straight to ReportingGuard; only GreyLineOut sets it.
ReportingGuard hookGuard(const char* procedure, bool prefixed = false)
{
    return ReportingGuard(procedure, Container::Module, "KVNNetManagerSubs", prefixed);
}

// There are four separate guarded calls, so a failure while setting the text does not stop the
// colours or the alignment from being set.
void paint(Grid& grid, qint32 row, qint32 col, const StatusLook& look, const ReportingGuard& guard)
{
    guard([&] { grid.SetTextMatrix(row, col, look.text); });
    guard([&] { grid.SetCellBackColor(row, col, look.back); });
    guard([&] { grid.SetCellForeColor(row, col, look.fore); });
    guard([&] { grid.SetCellAlignment(row, col, Grid::AlignCenterTop); });
}

} // namespace

StatusLook StatusLookOf(qint16 status)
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

StatusLook NodeStatusLook(const clsKVN& registry, qint32 node)
{
    const qint16 status = registry.NodeStatus(node);
    if (status == StatusOnline || status == StatusOffline || status == StatusIgnored)
        return StatusLookOf(status);
    return {"", White, Black};
}

void ShowStatusInCell(Grid& grid, qint32 row, qint32 col, qint16 status)
{
    paint(grid, row, col, StatusLookOf(status), hookGuard("ShowStatusInCell"));
}

void ShowNodeStatus(const clsKVN& registry, qint32 node, Grid& grid, qint32 row, qint32 col)
{
    // The look starts blank on white, so when the registry read fails an empty cell is still
    // painted.
    const ReportingGuard guard = ReportingGuard("ShowStatus", Container::ClassModule, "clsKVN");
    StatusLook look{"", White, Black};
    guard([&] { look = NodeStatusLook(registry, node); });
    paint(grid, row, col, look, guard);
}

void GreyLineOut(Grid& grid, qint32 row, bool editable)
{
    hookGuard("GreyLineOut", true)([&] {
        // A cell that cannot be edited is painted pink (255, 192, 192); an editable one is reset
        // to white.
        grid.SetCellBackColor(row, ValueColumn, editable ? White : QColor(255, 192, 192));
    });
}
