/*
 * Keeps the state of one properties opening for a node and applies the operator's edits through
 * the registry and the command queue. Open resets the flags and asks the module for its options;
 * Tick, driven by the refresh timer, repeats that request once and ends the Apollo hold; Close
 * queues a restart when an option changed and then pushes the node's next command.
 */
#include "KVN_NWM/NodePropertiesSession.h"

#include "KVN_NWM/KVNNodeCommands.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/protocol/KVNModuleOptions.h"
#include "KVN_NWM/registry/clsKVN.h"

void NodePropertiesSession::Open(qint32 node)
{
    NodeNumber = node;
    PropertiesDirty = false;
    NeedReboot = false;
    UpdateTicks = 0;
    ApolloEditPending = false;
    ApolloEditTicks = 0;
    RequestModuleOptions(node);
}

void NodePropertiesSession::Tick()
{
    ++UpdateTicks;
    ++ApolloEditTicks;
    // The request is repeated only when the count equals 5 exactly; later ticks pass it by.
    if (UpdateTicks == RequestAgainTick)
        RequestModuleOptions(NodeNumber);
    // The Apollo box follows the click for 15 ticks after it, then shows the stored option again.
    if (ApolloEditPending && ApolloEditTicks >= ApolloHoldTicks) {
        ApolloEditPending = false;
        ApolloEditTicks = 0;
    }
}

void NodePropertiesSession::Close()
{
    // The restart is queued before the next command is sent, so it is already in the queue when
    // the node's command is pushed.
    if (NeedReboot)
        QueueModuleRestart(NodeNumber);
    CommandQueue().SendNextCommand(NodeNumber);
    ApolloEditPending = false;
    ApolloEditTicks = 0;
}

void NodePropertiesSession::ApolloProtocolClicked(bool on)
{
    ApolloEditPending = true;
    NeedReboot = true;
    QueueOptionSet(NodeNumber, KVNModuleOptions::ModuleTypeSetting, KVNModuleOptions::YesNo(on));
    ApolloEditTicks = 0;
}

void NodePropertiesSession::EchoBackClicked(bool on)
{
    KVN().EnableEchoBack(NodeNumber, on);
    PropertiesDirty = true;
}

void NodePropertiesSession::SiteNameEdited(const QByteArray& name)
{
    RenameSite(NodeNumber, name);
    PropertiesDirty = true;
}

void NodePropertiesSession::NodeNameEdited(const QByteArray& name)
{
    RenameNode(NodeNumber, name);
    PropertiesDirty = true;
}

bool NodePropertiesSession::ApolloShownOn(bool shownNow) const
{
    // While the hold lasts the box keeps what it shows; otherwise it is read from the node's
    // stored inputs.
    return ApolloEditPending ? shownNow : KVNModuleOptions::ApolloProtocolOn(KVN().ReverseInputs(NodeNumber));
}
