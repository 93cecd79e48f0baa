#include "platform/sockets/ServerSocket.h"

#include "platform/runtime/Clock.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sockets/SocketErrors.h"

#include <QAbstractEventDispatcher>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

int stateOf(const QTcpSocket* socket)
{
    switch (socket->state()) {
    case QAbstractSocket::ConnectedState: return 2;
    case QAbstractSocket::ClosingState: return 3;
    default: return 0;
    }
}

// Peers reach an any-address listener as IPv4-mapped IPv6; show them dotted.
QByteArray dotted(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return (isV4 ? QHostAddress(v4) : address).toString().toLatin1();
}

} // namespace

ServerConnection::ServerConnection(QTcpSocket* socket, ServerSocket& server)
    : QObject(&server), socket_(socket), server_(server), remoteAddress_(dotted(socket->peerAddress())),
      remotePort_(socket->peerPort()), acceptedMs_(rt::clock().MonotonicMs()), lastReceivedMs_(acceptedMs_)
{
    socket_->setParent(this);
}

int ServerConnection::State() const { return stateOf(socket_); }

qint64 ServerConnection::PendingBytes() const { return socket_->bytesAvailable(); }

QByteArray ServerConnection::Receive() { return socket_->readAll(); }

void ServerConnection::Send(const QByteArray& text) { SendLatest(text, {}); }

void ServerConnection::SendLatest(const QByteArray& text, const QByteArray& kind)
{
    // The frames still to be handled from a peer that was shed each have a
    // reply: its one error line has said why none of them is sent.
    if (shed_)
        return;
    if (socket_->state() != QAbstractSocket::ConnectedState)
        sockets::Raise(sockets::ErrNotConnected);
    if (held_.isEmpty())
        write(text);
    else
        hold(text, kind);
}

void ServerConnection::hold(const QByteArray& text, const QByteArray& kind)
{
    Held& last = held_.last();
    if (!last.durable && (last.text == text || (!kind.isEmpty() && last.kind == kind))) {
        last.text = text;
        return;
    }
    if (held_.size() >= MostHeld) {
        shed(sockets::HoldsTooMany(remoteAddress_, remotePort_, int(held_.size())));
        return;
    }
    held_.append({text, false, {}, kind});
}

void ServerConnection::SendWhenDurable(const QByteArray& text, rt::Stake stake)
{
    if (shed_)
        return;
    if (socket_->state() != QAbstractSocket::ConnectedState)
        sockets::Raise(sockets::ErrNotConnected);
    if (stake.Lost())
        return; // its sender sends the frame again
    if (held_.isEmpty() && stake.Safe()) {
        write(text);
        return;
    }
    for (Held& held : held_) {
        if (held.durable && held.text == text) {
            held.stake.Merge(stake);
            return;
        }
    }
    if (held_.size() >= MostHeld) {
        shed(sockets::HoldsTooMany(remoteAddress_, remotePort_, int(held_.size())));
        return;
    }
    held_.append({text, true, std::move(stake), {}});
    waitForSync();
}

void ServerConnection::waitForSync()
{
    if (std::exchange(waiting_, true))
        return;
    rt::Durability().AfterSync(this, [this] {
        waiting_ = false;
        sendHeld();
    });
}

void ServerConnection::sendHeld()
{
    // A peer gone before its replies could leave sends its frames again.
    if (shed_ || socket_->state() != QAbstractSocket::ConnectedState) {
        held_.clear();
        return;
    }
    held_.removeIf([](const Held& held) { return held.durable && held.stake.Lost(); });
    // What may leave now leaves in one write: a storm's replies to one
    // peer cost one system call a sync, not one each.
    QByteArray leaving;
    while (!held_.isEmpty() && (!held_.first().durable || held_.first().stake.Safe()))
        leaving += held_.takeFirst().text;
    if (!leaving.isEmpty()) {
        write(leaving);
        if (shed_)
            return;
    }
    if (!held_.isEmpty())
        waitForSync();
    else if (std::exchange(closeAfterHeld_, false))
        Close();
}

void ServerConnection::write(const QByteArray& text)
{
    socket_->write(text);
    // Handed to the system at once, as the sending call of a socket
    // component does: a reply never waits for the handler that sent it to
    // return to the event loop.
    socket_->flush();
    if (sockets::OverUnsentBound(*socket_))
        shed(sockets::UnreadPeer(remoteAddress_, remotePort_, socket_->bytesToWrite()));
}

// Aborted, not closed: a graceful close would hold the unsent bytes for a
// peer that never takes them, and the texts held for it.
void ServerConnection::shed(const sockets::Failure& failure)
{
    shed_ = true;
    held_.clear();
    server_.postError(this, failure.number, failure.description);
    socket_->abort();
}

void ServerConnection::Close()
{
    if (!held_.isEmpty()) {
        closeAfterHeld_ = true;
        return;
    }
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->disconnectFromHost();
}

void ServerConnection::Abort()
{
    held_.clear();
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->abort();
}

ServerConnection* ServerConnections::Item(int j) const
{
    if (j < 1 || j > list_.size())
        rt::Raise(rt::ErrSubscript);
    return list_.at(j - 1);
}

ServerSocket::ServerSocket(int index, QObject* parent)
    : QObject(parent), index_(index), listener_(new QTcpServer(this)), events_(this)
{
    connect(listener_, &QTcpServer::newConnection, this, &ServerSocket::accept);
    connect(listener_, &QTcpServer::acceptError, this, &ServerSocket::acceptFailed);
}

// Closed connections leave the list only when the loop is idle: no handler
// is running then, so nobody is walking the list. The dispatcher exists
// for certain once a connection has come in, even when this component was
// made before the application.
void ServerSocket::dropClosedWhenIdle()
{
    if (idleHooked_)
        return;
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &ServerSocket::dropClosed);
        idleHooked_ = true;
    }
}

ServerSocket::~ServerSocket() { events_.Clear(); }

void ServerSocket::Listen(int port, const QByteArray& address)
{
    if (port < 0 || port > 65535)
        rt::Raise(rt::ErrInvalidCall);
    QHostAddress host(QHostAddress::AnyIPv4);
    if (!address.isEmpty() && !host.setAddress(QString::fromLatin1(address)))
        sockets::Raise(sockets::ErrAddressNotAvailable);
    listener_->close();
    if (!listener_->listen(host, quint16(port))) {
        const auto failure = sockets::FailureOf(listener_->serverError(), listener_->errorString());
        sockets::Raise(failure.number != 0 ? failure : sockets::Failure{sockets::ErrInvalidArgument, "Listen failed"});
    }
}

int ServerSocket::LocalPort() const { return listener_->isListening() ? listener_->serverPort() : 0; }

void ServerSocket::accept()
{
    dropClosedWhenIdle();
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        outOfHandles_ = false;
        socket->setReadBufferSize(readBufferSize_);
        sockets::BoundSystemSend(socket->socketDescriptor());
        auto* connection = new ServerConnection(socket, *this);
        connections_.list_.append(connection);
        watch(connection);
        emit Accepted(index_, connection);
        postState(connection);
        if (socket->bytesAvailable() > 0)
            postReceive(connection);
    }
}

// The listener stops after a failed accept. A connection that cannot be
// taken for want of handles stays in the system's queue and keeps the
// listener ready, so trying again at once would spin: it tries again after
// a pause, and says so once until a connection is taken again.
void ServerSocket::acceptFailed(QAbstractSocket::SocketError error)
{
    listener_->pauseAccepting();
    QTimer::singleShot(OutOfHandlesPauseMs, listener_, [this] {
        if (listener_->isListening())
            listener_->resumeAccepting();
    });
    if (error == QAbstractSocket::SocketResourceError) {
        if (!outOfHandles_)
            postError(nullptr, sockets::ErrTooManyOpenFiles, sockets::StandardText(sockets::ErrTooManyOpenFiles));
        outOfHandles_ = true;
        return;
    }
    const auto failure = sockets::FailureOf(error, listener_->errorString());
    if (failure.number != 0)
        postError(nullptr, failure.number, failure.description);
}

void ServerSocket::watch(ServerConnection* connection)
{
    QTcpSocket* socket = connection->socket_;
    connect(socket, &QTcpSocket::readyRead, connection, [this, connection] {
        connection->lastReceivedMs_ = rt::clock().MonotonicMs();
        postReceive(connection);
    });
    connect(socket, &QTcpSocket::stateChanged, connection, [this, connection] { postState(connection); });
    connect(socket, &QTcpSocket::errorOccurred, connection, [this, connection](QAbstractSocket::SocketError error) {
        const auto failure = sockets::FailureOf(error, connection->socket_->errorString());
        if (failure.number != 0)
            postError(connection, failure.number, failure.description);
    });
}

void ServerSocket::postState(ServerConnection* connection)
{
    QPointer<ServerConnection> c(connection);
    events_.Post([this, c] {
        if (!c)
            return;
        const int state = c->State();
        if (state == c->reportedState_)
            return; // several Qt states make one of ours

        c->reportedState_ = state;
        emit StateEvent(index_, c);
    });
}

void ServerSocket::postReceive(ServerConnection* connection)
{
    if (connection->receiveQueued_)
        return;
    connection->receiveQueued_ = true;
    QPointer<ServerConnection> c(connection);
    events_.Post([this, c] {
        if (!c)
            return;
        // Cleared first: data arriving while the handler runs raises a new event.
        c->receiveQueued_ = false;
        if (c->PendingBytes() > 0)
            emit ReceiveEvent(index_, c);
    });
}

void ServerSocket::postError(ServerConnection* connection, int number, const QByteArray& description)
{
    QPointer<ServerConnection> c(connection);
    const bool forListener = connection == nullptr;
    events_.Post([this, c, forListener, number, description] {
        if (forListener || c)
            emit ErrorEvent(index_, c, number, description);
    });
}

void ServerSocket::dropClosed()
{
    if (!events_.Empty())
        return;
    auto& list = connections_.list_;
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        ServerConnection* c = list.at(i);
        if (c->socket_->state() == QAbstractSocket::UnconnectedState && c->PendingBytes() == 0) {
            list.removeAt(i);
            c->deleteLater();
        }
    }
}
