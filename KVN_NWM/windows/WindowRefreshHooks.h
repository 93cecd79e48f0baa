#pragma once
// Node status as Brennor's windows show it, and the grid painting of the
// properties window, which follows the registry's signals so an open
// window follows the traffic without polling.
#include <QByteArray>
#include <QColor>
#include <QtGlobal>

class Grid;
class clsKVN;

// The status code that shows a node as not in use; the others are the
// registry's node status codes.
inline constexpr qint16 StatusNotInUse = 5;

struct StatusLook {
    QByteArray text;
    QColor back;
    QColor fore;
};

// A status code as a cell shows it: "?" on white for 0, "ONLINE" on
// green, "OFFLINE" white on red, "IGNORED" on yellow, "NOT IN USE" on
// cyan, "???" on white for any other code.
StatusLook StatusLookOf(qint16 status);

// A node's status in the node windows: as StatusLookOf, but empty on white
// while it is not evaluated or the node is not in use.
StatusLook NodeStatusLook(const clsKVN& registry, qint32 node);

// Paints one cell with a status code, centred at the top.
void ShowStatusInCell(Grid& grid, qint32 row, qint32 col, qint16 status);

// Paints one cell with a node's status (NodeStatusLook), centred at the top.
void ShowNodeStatus(const clsKVN& registry, qint32 node, Grid& grid, qint32 row, qint32 col);

// Marks the value cell (column 1) of a row editable (white) or not (pink).
void GreyLineOut(Grid& grid, qint32 row, bool editable);
