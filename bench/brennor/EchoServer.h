#pragma once
// The echo baseline: the least a server on Brennor's event-loop design can
// do for a module. It answers each frame with one fixed "ACK" frame and
// keeps, checks and forwards nothing.
#include "bench/common/FrameServer.h"

class EchoServer : public FrameServer {
    Q_OBJECT
public:
    explicit EchoServer(QObject* parent = nullptr);

protected:
    void handle(QTcpSocket& socket, const QByteArray& body) override;

private:
    const QByteArray ack_;
};
