/*
 * Sets up one QTcpServer per port, and each hands its new connections to accept. accept cuts the
 * incoming bytes into frames and passes each frame body to the subclass's handle. Replies wait in
 * held_: the first reply of a turn posts a single queued syncThenSend, which syncs the record sink
 * and only then writes every held reply.
 */
#include "FrameServer.h"

#include <QTcpSocket>
#include <utility>

FrameServer::FrameServer(int ports, std::unique_ptr<RecordSink> records, QObject* parent)
    : QObject(parent), records_(std::move(records))
{
    for (int i = 0; i < ports; ++i) {
        QTcpServer* server = servers_.emplace_back(std::make_unique<QTcpServer>()).get();
        connect(server, &QTcpServer::newConnection, this, [this, server] { accept(*server); });
    }
}

bool FrameServer::Listen(quint16 basePort)
{
    // Listening fails when the sink cannot open; a server without a sink skips this step.
    if (records_ && !records_->Open())
        return false;
    for (size_t i = 0; i < servers_.size(); ++i) {
        // Server i takes basePort + i, and one port that cannot be taken makes the whole call
        // fail.
        if (!servers_[i]->listen(QHostAddress::LocalHost, quint16(basePort + i)))
            return false;
    }
    return true;
}

void FrameServer::Reply(QTcpSocket& socket, const QByteArray& bytes)
{
    // Only a reply into an empty queue posts the continuation, so every reply of the same turn
    // shares one sync.
    if (held_.empty())
        QMetaObject::invokeMethod(this, [this] { syncThenSend(); }, Qt::QueuedConnection);
    held_.push_back({&socket, bytes});
}

void FrameServer::syncThenSend()
{
    // The batch is taken out before syncing, so replies given afterwards start a new batch; when
    // the sync fails this batch is never sent.
    const std::vector<Held> held = std::exchange(held_, {});
    if (!records_->Sync())
        return;
    for (const Held& h : held) {
        // The QPointer reads null once the socket was deleted after its peer disconnected.
        if (!h.socket)
            continue;
        h.socket->write(h.bytes);
        h.socket->flush();
    }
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
                // Searching back from the ETX finds the nearest STX, so stray bytes before it are
                // skipped. A frame end with no STX before it is dropped along with everything up
                // to it. Example: 'x', STX, 'ab', ETX gives the body 'ab'.
                const qsizetype start = partial->lastIndexOf(STX, end);
                if (start >= 0)
                    handle(*socket, partial->mid(start + 1, end - start - 1));
                partial->remove(0, end + 1);
            }
        });
    }
}
