#pragma once
// What the baseline servers share: they listen on 127.0.0.1 on a port (and
// the ports after it, as many as the network manager listens on), cut each
// connection's bytes into frames (the body between STX and ETX, as both
// node protocols frame their messages) and hand each frame, in order, to
// handle().
#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <memory>
#include <vector>

class QTcpSocket;

class FrameServer : public QObject {
    Q_OBJECT
public:
    static constexpr char STX = 2;
    static constexpr char ETX = 3;

    explicit FrameServer(int ports, QObject* parent = nullptr);
    // Listens on 127.0.0.1, basePort and the ports after it.
    virtual bool Listen(quint16 basePort);

protected:
    virtual void handle(QTcpSocket& socket, const QByteArray& body) = 0;

private:
    void accept(QTcpServer& server);

    std::vector<std::unique_ptr<QTcpServer>> servers_;
};
