#pragma once
// The benchmark's PXO nodes: node n connects from its own loopback address
// (Tandrel knows a node only by its address), polls, and sends its events
// as "ONZ" frames; an "ACK" repeats the identifier of the frame it answers.
#include "bench/common/SenderFleet.h"

class NodeFleet : public SenderFleet {
    Q_OBJECT
public:
    using SenderFleet::SenderFleet;

protected:
    QHostAddress LocalAddress(int sender) const override;
    QByteArray PollFrame(int sender) const override;
    QByteArray EventFrame(int sender, int seq) const override;
    void Handle(Sender& sender, const QByteArray& body) override;
};
