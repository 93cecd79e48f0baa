/*
 * Builds the host's log line for commands that could not reach a node and sends it to the host's
 * log. One command gets its own sentence, and several get a counted sentence.
 */
#include "common/UndeliveredCommands.h"

#include "common/HostLink.h"

namespace {
// A line stays readable in the host's log: past these, a count stands for the rest.
constexpr qsizetype NamedAtMost = 5;
} // namespace

QByteArray CommandNotDeliveredLine(const QByteArrayList& whats, const QByteArray& node, const QByteArray& why)
{
    // An empty list falls through to the counted shape: "0 commands for ... not delivered: why
    // ()".
    if (whats.size() == 1)
        return "Command " + whats.first() + " for " + node + " not delivered: " + why;
    QByteArrayList named = whats.mid(0, NamedAtMost);
    // With eight commands, the first five are named and "and 3 more" closes the list.
    if (whats.size() > NamedAtMost)
        named << "and " + QByteArray::number(whats.size() - NamedAtMost) + " more";
    return QByteArray::number(whats.size()) + " commands for " + node + " not delivered: " + why + " ("
           + named.join(", ") + ")";
}

QByteArray CommandNotDeliveredLine(const QByteArrayList& whats, qint32 node, const QByteArray& why)
{
    // A numbered node is shown to the operator as "node 5".
    return CommandNotDeliveredLine(whats, "node " + QByteArray::number(node), why);
}

void LogCommandsNotDelivered(const QByteArrayList& whats, qint32 node, const QByteArray& why)
{
    LogToHost(CommandNotDeliveredLine(whats, node, why));
}
