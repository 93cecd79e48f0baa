#pragma once
// What the module message handler asks of the parts that send to modules:
// the command queue takes answered frames off and sends
// a node's next one, and the attention connections drop a request once
// the module has called in.
// Each installs its function at start-up; until then the call does
// nothing, so the handler never depends on them being there.
#include <QByteArray>
#include <QtGlobal>
#include <functional>

struct ModuleAnswerHandlers {
    // A module answered the frame with this identifier ("CAK", "ACK",
    // "SAK", "GAK"): take it off the queue. The node is the one the answer
    // came from, so the queue can refuse to remove another node's frame.
    std::function<void(qint32 node, qint32 messageId)> Remove;
    // The module refused the frame ("NAK"); it stays queued.
    std::function<void(qint32 node, qint32 messageId)> Refused;
    // The node can take its next queued frame now (after a poll).
    std::function<void(qint32 node)> SendNextCommand;
    // A module at this address polled: a pending attention request for the
    // address is over.
    std::function<void(const QByteArray& address)> ModuleCalledIn;
};

inline ModuleAnswerHandlers& ModuleAnswers()
{
    static ModuleAnswerHandlers handlers;
    return handlers;
}
