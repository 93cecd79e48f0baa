/*
 * Serves modules on two localhost ports with as little work as possible. For each frame end (ETX)
 * in a connection's bytes it writes one fixed ACK frame. Bytes left over after the last frame end
 * stay in a per-socket buffer that the read handler keeps.
 */
#include "BaselineServer.h"

#include "KVN_NWM/protocol/KVNFrame.h"

#include <QTcpSocket>

BaselineServer::BaselineServer(QObject* parent) : QObject(parent), ack_(FrameBody("ACK"))
{
    for (QTcpServer& server : servers_)
        connect(&server, &QTcpServer::newConnection, this, [this, &server] { accept(server); });
}

bool BaselineServer::Listen(quint16 basePort)
{
    return servers_[0].listen(QHostAddress::LocalHost, basePort)
           && servers_[1].listen(QHostAddress::LocalHost, quint16(basePort + 1));
}

void BaselineServer::accept(QTcpServer& server)
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes after the last frame end wait for the rest of their frame.
        auto partial = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, partial] {
            *partial += socket->readAll();
            const qsizetype frames = partial->count(kvn::ETX);
            if (frames == 0)
                return;
            // This drops everything up to and including the last ETX, leaving only the unfinished
            // frame's bytes: with X for ETX, "aXbXc" counts 2 frames, writes 2 ACKs and keeps "c".
            partial->remove(0, partial->lastIndexOf(kvn::ETX) + 1);
            for (qsizetype i = 0; i < frames; ++i)
                socket->write(ack_);
        });
    }
}
