#include "ModuleFleet.h"

#include "BenchEvents.h"
#include "KVN_NWM/protocol/KVNFrame.h"

quint16 ModuleFleet::ServerPort(int sender, quint16 basePort) const { return quint16(basePort + (sender - 1) % 2); }

QByteArray ModuleFleet::PollFrame(int sender) const { return FrameBody(bench::PollMessage(sender, 1)); }

QByteArray ModuleFleet::EventFrame(int sender, int seq) const { return FrameBody(bench::EventMessage(sender, seq)); }

// "ACK" C node C id names the event it answers; a bare "ACK" (the echo
// baseline's fixed reply) answers the oldest event still waiting.
void ModuleFleet::Handle(Sender& sender, const QByteArray& body)
{
    const QList<QByteArray> fields = SplitFields(UnscrambleString(body));
    const QByteArray type = fields.value(0);
    if (type == "ACK") {
        Acknowledge(sender, fields.size() >= 3 ? fields[2].toInt() : 0);
    } else if (type == "PAK") {
        sender.polled = true;
    } else if (type == "NAK") {
        CountNak();
    } else if (const QByteArray answer = bench::AnswerTo(fields, sender.number); !answer.isEmpty()) {
        AnswerCommand(sender, FrameBody(answer));
    } else {
        CountOtherReply();
    }
}
