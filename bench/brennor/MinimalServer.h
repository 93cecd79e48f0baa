#pragma once
// The fair baseline: the least a server must do for each event under the
// contract Brennor keeps. It listens on two ports as Brennor does; for each
// frame it unscrambles and splits the body, appends the event's host record
// (the one Brennor writes) to its record sink with one write, and replies
// "ACK" with the node and message identifier (a poll gets "PAK"). Frames
// are handled as Brennor handles them: every frame of a receive in turn,
// the event loop running after each receive; as Brennor's, the replies of
// a turn leave only after one sync of the records it wrote. It keeps no
// registry, queue or statistics; its sink decides whether the records
// reach a host.
#include "bench/common/FrameServer.h"
#include "bench/common/RecordSink.h"

#include <memory>

class MinimalServer : public FrameServer {
    Q_OBJECT
public:
    explicit MinimalServer(std::unique_ptr<RecordSink> records, QObject* parent = nullptr);

protected:
    void handle(QTcpSocket& socket, const QByteArray& body) override;
};
