#pragma once
// The echo baseline: the least a server on Brennor's event-loop design can do
// for a module. It listens on two ports as Brennor does, cuts each
// connection's bytes at every frame end and answers each frame with one
// fixed "ACK" frame. It keeps, checks and forwards nothing.
#include <QByteArray>
#include <QObject>
#include <QTcpServer>

class EchoServer : public QObject {
    Q_OBJECT
public:
    explicit EchoServer(QObject* parent = nullptr);
    // Listens on 127.0.0.1, basePort and basePort + 1.
    bool Listen(quint16 basePort);

private:
    void accept(QTcpServer& server);

    QTcpServer servers_[2];
    const QByteArray ack_;
};
