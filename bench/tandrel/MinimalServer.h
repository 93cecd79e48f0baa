#pragma once
// The fair baseline: the least a server must do for each frame under the
// contract Tandrel keeps. It listens on one port as Tandrel does; for each
// frame it finds the node by the peer's address, decodes an "ONZ", appends
// the event's host record to its record sink with one write, and
// acknowledges the frame (a poll too). Frames are handled as Tandrel
// handles them: every frame of a receive in turn, the event loop running
// after each receive; as Tandrel's, the replies of a turn leave only after
// one sync of the records it wrote. It keeps no node table, status or
// statistics; its sink decides whether the records reach a host.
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
