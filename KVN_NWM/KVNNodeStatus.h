#pragma once
// Node status and live counters: whether a node is ONLINE or OFFLINE, the
// host event of each change, and the live fields of a node's record with
// the window cells that show them. The registry stores; these routines add
// the evaluation, the host records and the painting, so every caller that
// feeds a node's live fields goes through them rather than the bare setters.
//
// Windows are written only while their open flags are set; nothing here
// ever loads a window.
#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

class Grid;

namespace KVNNodeStatus {

enum Status : qint16 { NotEvaluated = 0, Online = 1, Offline = 2, Ignored = 3, NotInUse = 5 };

// Evaluates the node (IGNORED, OFFLINE past OfflineTimeout, else ONLINE).
// On a change: writes the "Online" or "Offline" host record (announcing the
// transfer file while 4 or fewer host messages wait), repaints the status
// cells of the open windows and stores the status. A node not in use is
// left alone.
void UpdateNodeStatus(qint32 node);

// Stores the time of the node's last frame; a node that is not ONLINE is
// evaluated again from it. Nodes outside 1..MaxNodes are ignored.
void LastRXTime(qint32 node, const QDateTime& time);

// Stores a changed, non-empty address (the node is then in use and due for
// saving) and refreshes an open properties window of the node.
void LastKnownIP(qint32 node, const QByteArray& address);

// Received frames: counts one (or stores a count) and refreshes the open
// properties window and the node's row of the node list while in view.
void RXmessagesIncrement(qint32 node);
void RXmessages(qint32 node, qint32 count);

// Sent frames: counts one (or stores a count) and refreshes the open
// properties window. The increment has no node-number test and no guard:
// a node outside 1..MaxNodes, or a count past 2,147,483,647, fails the
// caller's step and changes nothing.
void TXmessagesIncrement(qint32 node);
void TXmessages(qint32 node, qint32 count);

// Paints one cell with the node's status (0 for a node not in use):
// empty on white, "ONLINE" on green, "OFFLINE" white on red, "IGNORED" on
// yellow; centred at the top.
void ShowStatus(qint32 node, Grid& grid, qint32 row, qint32 col);

// Paints one cell with a status code: "?" on white for 0, the texts above
// for 1 to 3, "NOT IN USE" on cyan for 5, "???" on white for any other.
void ShowStatusInCell(Grid& grid, qint32 row, qint32 col, qint16 status);

// Makes an open properties window that shows this node re-read its values.
void UpdatePropertiesWindow(qint32 node);

// What a poll reports: the node type into an empty type cell, the address
// into the address cell, of the open node list (row in view) and of an
// open properties window on its Properties page showing the node.
void UpdateWindowNodeType(qint32 node, const QByteArray& panelCode);
void UpdateWindowIPAddress(qint32 node, const QByteArray& address);

} // namespace KVNNodeStatus
