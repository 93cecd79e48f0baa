#pragma once
// The benchmark's KVN modules: module n speaks for node n, odd nodes on
// the network manager's first port and even ones on the next. Each module
// takes "ACK" (and "PAK" for its poll) and answers the commands the
// network manager sends it, as a module does.
#include "bench/common/SenderFleet.h"

class ModuleFleet : public SenderFleet {
    Q_OBJECT
public:
    using SenderFleet::SenderFleet;

protected:
    quint16 ServerPort(int sender, quint16 basePort) const override;
    QByteArray PollFrame(int sender) const override;
    QByteArray EventFrame(int sender, int seq) const override;
    void Handle(Sender& sender, const QByteArray& body) override;
};
