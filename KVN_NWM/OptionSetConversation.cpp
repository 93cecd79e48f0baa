/*
 * Runs one option set for a node: Send checks the typed value, queues it and starts a tick timer.
 * The registry's moduleOptionSet answer, or the timeout, settles the conversation, which stops the
 * timer and writes the result to labPass.
 */
#include "KVN_NWM/OptionSetConversation.h"

#include "KVN_NWM/KVNNodeCommands.h"
#include "KVN_NWM/registry/clsKVN.h"

OptionSetConversation::OptionSetConversation(QObject* parent) : QObject(parent)
{
    tmrSet.setInterval(TickMs);
    connect(&tmrSet, &QTimer::timeout, this, &OptionSetConversation::tick);
    connect(&KVN(), &clsKVN::moduleOptionSet, this, &OptionSetConversation::answered);
}

KVNModuleOptions::Value OptionSetConversation::Send(const QByteArray& typed)
{
    // The check uses the node's current module type, so the same typed text can be accepted for
    // one node and refused for another.
    const KVNModuleOptions::Value value = KVNModuleOptions::Check(OptionNumber, typed, KVN().ModuleType(OptionNode));
    if (!value.accepted)
        return value;
    sent_ = true;
    ticks_ = 0;
    tmrSet.start();
    QueueOptionSet(OptionNode, OptionNumber, value.sent);
    return value;
}

void OptionSetConversation::tick()
{
    ++ticks_;
    // Ticks 1 to 25 report progress; tick 26 settles as FAILED.
    if (ticks_ <= DotTicks) {
        emit waitingTick(ticks_);
        return;
    }
    settle(false);
}

void OptionSetConversation::answered(qint32 node, qint32 option, bool accepted)
{
    // Answers that arrive before any Send are ignored because sent_ is still false.
    if (sent_ && node == OptionNode && option == OptionNumber)
        settle(accepted);
}

void OptionSetConversation::settle(bool accepted)
{
    tmrSet.stop();
    labPass.SetCaption(accepted ? "SUCCESS" : "FAILED");
}
