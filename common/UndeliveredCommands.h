#pragma once
// The host's log line for commands a network manager took from the host
// and could not deliver to the node they were for: the host answered the
// command file long before, so only this line tells its operator. Both
// network managers with node queues write it in this one shape.
#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

// "Command <what> for node <node> not delivered: <why>"; several commands
// of one node dropped together for one reason make one line,
// "<n> commands (<what>, <what>, ...) for node <node> not delivered: <why>",
// naming the first few.
QByteArray CommandNotDeliveredLine(const QByteArrayList& whats, qint32 node, const QByteArray& why);

// That line into the host's log (LogToHost).
void LogCommandsNotDelivered(const QByteArrayList& whats, qint32 node, const QByteArray& why);
