#include "common/UndeliveredCommands.h"

#include "common/HostLink.h"

namespace {
// A line stays readable in the host's log: past these, "..." stands for the rest.
constexpr qsizetype NamedAtMost = 5;
} // namespace

QByteArray CommandNotDeliveredLine(const QByteArrayList& whats, qint32 node, const QByteArray& why)
{
    const QByteArray tail = " for node " + QByteArray::number(node) + " not delivered: " + why;
    if (whats.size() == 1)
        return "Command " + whats.first() + tail;
    QByteArray named = whats.mid(0, NamedAtMost).join(", ");
    if (whats.size() > NamedAtMost)
        named += ", ...";
    return QByteArray::number(whats.size()) + " commands (" + named + ")" + tail;
}

void LogCommandsNotDelivered(const QByteArrayList& whats, qint32 node, const QByteArray& why)
{
    LogToHost(CommandNotDeliveredLine(whats, node, why));
}
