/*
 * Turns node-window actions into command-queue entries and registry changes: option reads and
 * writes, the module restart, and deleting or renaming a node. Each queue entry carries an expiry
 * in seconds. The SET entries pass true where the GET entries pass false, which is the flag that
 * puts a frame ahead of what is queued. RequestModuleOptions and RestartModule then call
 * SendNextCommand so the node is offered a frame at once. Registry changes emit nodeValuesChanged
 * and log one line to the host.
 */
#include "KVN_NWM/KVNNodeCommands.h"

#include "KVN_NWM/KVNIsolationEcho.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/protocol/KVNModuleOptions.h"
#include "KVN_NWM/registry/clsKVN.h"

namespace {
// These are the seconds an unsent entry stays queued before it expires.
constexpr qint32 RequestExpirySeconds = 40;
constexpr qint32 OptionSetExpirySeconds = 30;
constexpr qint32 RestartExpirySeconds = 1;
} // namespace

void RequestModuleOptions(qint32 node)
{
    if (KVN().InUse(node)) {
        for (qint16 option : KVNModuleOptions::RequestedOptions())
            CommandQueue().Add("GET", KVNModuleOptions::GetData(option), node, RequestExpirySeconds, false, true);
    }
    CommandQueue().SendNextCommand(node);
}

bool QueueOptionSet(qint32 node, qint16 option, const QByteArray& value)
{
    // Both Add calls always run before the results are combined, so a refused SET still queues the
    // read back.
    const bool set = CommandQueue().Add("SET", KVNModuleOptions::SetData(option, value), node,
                                        OptionSetExpirySeconds, true, true);
    const bool get = CommandQueue().Add("GET", KVNModuleOptions::GetData(option), node, OptionSetExpirySeconds,
                                        false, true);
    return set && get;
}

bool QueueModuleRestart(qint32 node)
{
    return CommandQueue().Add("SET", KVNModuleOptions::RestartData(), node, RestartExpirySeconds, true, true);
}

void RestartModule(qint32 node)
{
    QueueModuleRestart(node);
    CommandQueue().SendNextCommand(node);
}

// Exact, case-sensitive match against the two panel codes; "zi" or an empty type gives false.
bool RestartMayLeaveEvents(const QByteArray& moduleType) { return moduleType == "ZI" || moduleType == "CV"; }

void DeleteNode(qint32 node)
{
    // The registry is cleared first, so listeners of nodeValuesChanged read the emptied node.
    KVN().DeleteKVNNode(node);
    emit KVN().nodeValuesChanged(node);
    LogNodeToHost("Deleted", node);
}

void RenameSite(qint32 node, const QByteArray& name)
{
    KVN().SiteName(node, name);
    emit KVN().nodeValuesChanged(node);
    LogNodeToHost("Site name changed", node);
}

void RenameNode(qint32 node, const QByteArray& name)
{
    KVN().NodeName(node, name);
    emit KVN().nodeValuesChanged(node);
    LogNodeToHost("Node name changed", node);
}
