#pragma once
// The host's log line for commands a network manager took from the host
// and could not deliver to the node they were for: the host answered the
// command file long before, so only this line tells its operator. Both
// network managers with node queues write it in this one shape.
#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

// "Command <what> for <node> not delivered: <why>"; several commands of
// one node dropped together for one reason make one line,
// "<n> commands for <node> not delivered: <why> (<what>, <what>, ...)",
// naming the first five and counting the rest ("and 2 more"). `node` is
// as the operator reads it: "node 5", "the node at 10.0.0.7".
QByteArray CommandNotDeliveredLine(const QByteArrayList& whats, const QByteArray& node, const QByteArray& why);

// The same for a node known by its number.
QByteArray CommandNotDeliveredLine(const QByteArrayList& whats, qint32 node, const QByteArray& why);

// That line into the host's log (LogToHost).
void LogCommandsNotDelivered(const QByteArrayList& whats, qint32 node, const QByteArray& why);
