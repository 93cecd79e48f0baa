/*
 * Wraps one accepted socket connection: raw chunks are reassembled into frames, banner requests
 * and overflows, each reported by a signal, and the node learned from traffic tags the socket.
 */
#include "KVN_NWM/ModuleConnection.h"

#include "platform/sockets/ServerSocket.h"

// Parented to the connection, so Qt deletes it together with the socket.
ModuleConnection::ModuleConnection(ServerConnection& connection)
    : QObject(&connection), connection_(&connection), address_(connection.RemoteAddress()),
      port_(connection.RemotePort())
{
}

void ModuleConnection::Take(const QByteArray& chunk)
{
    waiting_.append(chunk);
    if (busy_)
        return; // the call handling this connection's earlier frame takes it in turn
    busy_ = true;
    // A signal handler may delete this object; the check after each signal then returns at once
    // without touching members.
    const QPointer<ModuleConnection> alive(this);
    while (!waiting_.isEmpty()) {
        for (const FrameReassembler::Piece& piece : reassembler_.Feed(waiting_.takeFirst())) {
            switch (piece.kind) {
            case FrameReassembler::Piece::Frame: emit frameReceived(piece.body); break;
            case FrameReassembler::Piece::Banner: emit bannerAsked(); break;
            case FrameReassembler::Piece::Overflow: emit overflowed(); break;
            }
            if (!alive)
                return;
        }
    }
    busy_ = false;
}

void ModuleConnection::LearnNode(const QByteArray& node)
{
    node_ = node;
    if (connection_)
        connection_->Ref = node;
}
