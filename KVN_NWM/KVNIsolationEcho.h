#pragma once
// Records about nodes that Brennor writes for the host on its own account:
// the echo of a device isolation the host ordered, and node log lines.
#include <QByteArray>
#include <QtGlobal>

// Tells the host that a device of one of our nodes was isolated or
// de-isolated: an input-state record (bit 31 and state -1 when isolated)
// and an isolation-list record for the device's disablement input (type 4),
// then offers the transfer file. `node` is our own node number, without
// NodeBase: both records number it NodeBase + node, as panel events do.
// Node 0 writes nothing.
void EchoIsolation(qint16 node, qint16 loop, qint16 device, bool isolate);

// "KVN Node <node> <text>" into the host log (kind 9, the operator handle);
// the line travels with the next hand-over of the transfer file.
void LogNodeToHost(const QByteArray& text, qint32 node);
