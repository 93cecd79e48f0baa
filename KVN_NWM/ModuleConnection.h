#pragma once
// One module's connection to a listener: it cuts the connection's bytes
// into frames with a reassembler of its own and keeps the node the module
// speaks for (learnt from its first good frame that names one). It lives
// as long as its connection, which the listener drops (deleteLater) once
// it has closed and been read out.
#include "KVN_NWM/protocol/FrameReassembler.h"
#include "platform/sockets/ServerSocket.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

class ModuleConnection : public QObject {
    Q_OBJECT
public:
    // A child of the connection: it goes when the connection goes.
    explicit ModuleConnection(ServerConnection& connection);

    // The bytes of one receive: emits what they complete, in order. Bytes
    // that arrive while a handler of this connection still runs (one that
    // let events run) are taken in turn when it returns, so replies keep
    // their order and no frame is cut short.
    void Take(const QByteArray& chunk);

    // nullptr once the connection has gone; its frames are still handled.
    ServerConnection* Connection() const { return connection_; }
    const QByteArray& Address() const { return address_; }
    int Port() const { return port_; }

    // The node learnt, "" for none yet. Learning it also marks the
    // connection, so commands for the node can leave on it.
    const QByteArray& Node() const { return node_; }
    void LearnNode(const QByteArray& node);

signals:
    void frameReceived(const QByteArray& body); // the scrambled body between STX and ETX
    void bannerAsked();
    void overflowed();

private:
    QPointer<ServerConnection> connection_;
    QByteArray address_;
    int port_ = 0;
    QByteArray node_;
    FrameReassembler reassembler_;
    QList<QByteArray> waiting_; // chunks that came while a handler ran
    bool busy_ = false;
};
