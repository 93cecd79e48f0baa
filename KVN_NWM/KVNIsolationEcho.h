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
// Node 0 writes nothing. True when both records were written.
bool EchoIsolation(qint16 node, qint16 loop, qint16 device, bool isolate);

// The echo a host command to isolate or enable a device carries in the
// command queue. It is written only once the module has the command (its
// "CAK" or "ACK"): a command that never arrives must not show the device
// isolated, or back in service, at the host.
struct IsolationEcho {
    qint16 node = 0;    // our own node number, without NodeBase
    qint16 loop = 0;
    qint16 device = 0;
    bool isolate = false;
    bool counted = false; // counts as "Isolations Echo-ed Back" once written
};

// The module took the command that carries `echo`: the host is told, and
// for an enable the panel's own report of it is expected (ExpectPanelEnable),
// as the host already knows.
void EchoTakenCommand(const IsolationEcho& echo);

// "KVN Node <node> <text>" into the host log (kind 9, the operator handle);
// the line travels with the next hand-over of the transfer file.
void LogNodeToHost(const QByteArray& text, qint32 node);
