#pragma once
// Live node information painted straight into the grids of the open node
// list and node properties windows, so an open window follows the traffic
// without polling. The node hooks write only into a window whose open flag
// is set (and into the node list only on a row in view); none of these
// opens a window. Each write failing costs an error line and nothing more.
#include <QByteArray>
#include <QtGlobal>

class Grid;

// The status code that shows a node as not in use; the others are the
// registry's node status codes.
inline constexpr qint16 StatusNotInUse = 5;

// Paints one cell with a status code, centred at the top: "?" on white for
// 0, "ONLINE" on green, "OFFLINE" white on red, "IGNORED" on yellow,
// "NOT IN USE" on cyan, "???" on white for any other code.
void ShowStatusInCell(Grid& grid, qint32 row, qint32 col, qint16 status);

// What a module's poll reports. The node type goes into an empty type
// cell only ("KVN:" and the type name in the node list, the bare name on
// the Properties page); the address replaces whatever the address cell
// held. An empty code or address writes nothing.
void UpdateWindowNodeType(qint32 node, const QByteArray& panelCode);
void UpdateWindowIPAddress(qint32 node, const QByteArray& address);

// Marks the value cell (column 1) of a row editable (white) or not (pink).
void GreyLineOut(Grid& grid, qint32 row, bool editable);
