/*
 * Supplies the shared sender fleet with the PXO specifics: each node's loopback address, its poll
 * and ONZ frames, and how replies are counted.
 */
#include "NodeFleet.h"

#include "NodeEvents.h"

QHostAddress NodeFleet::LocalAddress(int sender) const { return bench::NodeAddress(sender); }

QByteArray NodeFleet::PollFrame(int) const { return bench::PollFrame(); }

QByteArray NodeFleet::EventFrame(int, int seq) const { return bench::OnzFrame(seq); }

// The body: five digits, the five-digit identifier, the type.
void NodeFleet::Handle(Sender& sender, const QByteArray& body)
{
    // Bytes 10 to 12 carry the type and bytes 5 to 9 the identifier, so an ACK is matched to its
    // event by number; any other type is only counted.
    if (body.mid(10, 3) == "ACK")
        Acknowledge(sender, body.mid(5, 5).toInt());
    else
        CountOtherReply();
}
