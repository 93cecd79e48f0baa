/*
 * Accepts loopback connections on two adjacent ports and cuts each connection's bytes into frames
 * for handle().
 */
#include "FrameServer.h"

#include "KVN_NWM/protocol/KVNFrame.h"

#include <QTcpSocket>
#include <memory>

FrameServer::FrameServer(QObject* parent) : QObject(parent)
{
    for (QTcpServer& server : servers_)
        connect(&server, &QTcpServer::newConnection, this, [this, &server] { accept(server); });
}

bool FrameServer::Listen(quint16 basePort)
{
    // The second port is tried only if the first one listens.
    return servers_[0].listen(QHostAddress::LocalHost, basePort)
           && servers_[1].listen(QHostAddress::LocalHost, quint16(basePort + 1));
}

void FrameServer::accept(QTcpServer& server)
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes after the last frame end wait for the rest of their frame.
        auto partial = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, partial] {
            *partial += socket->readAll();
            qsizetype end;
            // Each ETX ends a frame, and its body starts after the last STX before it. Bytes
            // before that STX are dropped, and so is a frame with no STX at all; anything after
            // the last ETX waits for the next read.
            while ((end = partial->indexOf(kvn::ETX)) >= 0) {
                const qsizetype start = partial->lastIndexOf(kvn::STX, end);
                if (start >= 0)
                    handle(*socket, partial->mid(start + 1, end - start - 1));
                partial->remove(0, end + 1);
            }
        });
    }
}
