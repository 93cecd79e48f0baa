#pragma once
// What the baseline servers share: they listen on 127.0.0.1 on a port and
// the next, as Brennor does, cut each connection's bytes into frames (the
// body between STX and ETX) and hand each frame, in order, to handle().
#include <QByteArray>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

class FrameServer : public QObject {
    Q_OBJECT
public:
    explicit FrameServer(QObject* parent = nullptr);
    // Listens on 127.0.0.1, basePort and basePort + 1.
    virtual bool Listen(quint16 basePort);

protected:
    virtual void handle(QTcpSocket& socket, const QByteArray& body) = 0;

private:
    void accept(QTcpServer& server);

    QTcpServer servers_[2];
};
