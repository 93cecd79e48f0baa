#include "FrameServer.h"

#include <QTcpSocket>

FrameServer::FrameServer(int ports, QObject* parent) : QObject(parent)
{
    for (int i = 0; i < ports; ++i) {
        QTcpServer* server = servers_.emplace_back(std::make_unique<QTcpServer>()).get();
        connect(server, &QTcpServer::newConnection, this, [this, server] { accept(*server); });
    }
}

bool FrameServer::Listen(quint16 basePort)
{
    for (size_t i = 0; i < servers_.size(); ++i) {
        if (!servers_[i]->listen(QHostAddress::LocalHost, quint16(basePort + i)))
            return false;
    }
    return true;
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
            while ((end = partial->indexOf(ETX)) >= 0) {
                const qsizetype start = partial->lastIndexOf(STX, end);
                if (start >= 0)
                    handle(*socket, partial->mid(start + 1, end - start - 1));
                partial->remove(0, end + 1);
            }
        });
    }
}
