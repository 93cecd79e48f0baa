/*
 * Wraps a QTcpSocket in a numbered client. The socket's signals, wired in watch, reach postState,
 * postReceive and onError, and each of these posts its emit through events_, so no event fires
 * inside the caller's own call. Connect either returns at once or, when Timeout is above 0, runs
 * the event loop in waitForOutcome; busy_ holds Error events back while it waits. Release and
 * shed_ stop events or sends until the next Connect resets them.
 */
#include "platform/sockets/ClientSocket.h"

#include "platform/runtime/RuntimeError.h"
#include "platform/sockets/SocketErrors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>

ClientSocket::ClientSocket(int index, QObject* parent)
    : QObject(parent), index_(index), socket_(new QTcpSocket(this)), events_(this)
{
    watch();
}

// Pending posted events are dropped and the socket's signals to this are cut first, because the
// posted lambdas and the slots use this.
ClientSocket::~ClientSocket()
{
    events_.Clear();
    socket_->disconnect(this);
}

void ClientSocket::watch()
{
    connect(socket_, &QTcpSocket::stateChanged, this, &ClientSocket::postState);
    connect(socket_, &QTcpSocket::readyRead, this, &ClientSocket::postReceive);
    connect(socket_, &QTcpSocket::errorOccurred, this, &ClientSocket::onError);
    connect(socket_, &QTcpSocket::connected, this, [this] {
        // NoDelay is read at each connection, so a change to it applies from the next one.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, NoDelay ? 1 : 0);
        sockets::BoundSystemSend(socket_->socketDescriptor());
    });
}

int ClientSocket::State() const
{
    // Host lookup, connecting, bound and listening all count as 1.
    switch (socket_->state()) {
    case QAbstractSocket::UnconnectedState: return 0;
    case QAbstractSocket::ConnectedState: return 2;
    case QAbstractSocket::ClosingState: return 3;
    default: return 1;
    }
}

qint64 ClientSocket::BytesToRead() const { return socket_->bytesAvailable(); }

qint64 ClientSocket::BytesToSend() const { return socket_->bytesToWrite(); }

void ClientSocket::Connect(const QByteArray& address, int port)
{
    // The state is checked before the port; a port of 0 or 70000 on a closed client gives
    // ErrInvalidCall.
    if (State() != 0)
        sockets::Raise(sockets::ErrAlreadyConnected);
    if (port < 1 || port > 65535)
        rt::Raise(rt::ErrInvalidCall);
    // Resetting these lets a client that was released or shed raise events and send again.
    released_ = false;
    shed_ = false;
    remoteHost_ = address;
    remotePort_ = port;
    busy_ = Timeout > 0; // set first: a lookup may fail inside connectToHost
    socket_->connectToHost(QString::fromLatin1(address), quint16(port));
    if (busy_)
        waitForOutcome();
}

void ClientSocket::waitForOutcome()
{
    const QDeadlineTimer deadline(Timeout);
    // Events are processed so that Qt can move the connection forward. The 1 ms sleep happens only
    // while the client is still connecting, so the wait does not spin.
    while (State() == 1 && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        if (State() == 1)
            QThread::msleep(1);
    }
    // busy_ is cleared before any raise, so errors that come later are reported as events.
    busy_ = false;
    if (State() == 2)
        return;
    // Still connecting at the deadline: the attempt is aborted and the step fails with
    // ErrTimedOut.
    if (State() == 1) {
        socket_->abort();
        sockets::Raise(sockets::ErrTimedOut);
    }
    const auto failure = sockets::FailureOf(socket_->error(), socket_->errorString());
    // When FailureOf finds no failure number, the step still fails, as a refused connection.
    sockets::Raise(failure.number != 0 ? failure : sockets::Failure{sockets::ErrConnectionRefused, "Connection refused"});
}

void ClientSocket::Send(const QByteArray& text)
{
    // Once a client has been shed, sends go nowhere without failing until Connect clears shed_.
    if (shed_)
        return;
    if (socket_->state() != QAbstractSocket::ConnectedState)
        sockets::Raise(sockets::ErrNotConnected);
    socket_->write(text);
    if (!sockets::OverUnsentBound(*socket_))
        return;
    shed_ = true;
    // The unsent count is read before abort, because abort discards the write buffer.
    const auto failure = sockets::UnreadPeer(remoteHost_, remotePort_, socket_->bytesToWrite());
    events_.Post([this, failure] { emit ErrorEvent(index_, failure.number, failure.description); });
    socket_->abort();
}

QByteArray ClientSocket::Receive() { return socket_->readAll(); }

void ClientSocket::Close()
{
    // Connected: queued bytes are flushed before closing. Already closed or closing: nothing is
    // done.
    if (socket_->state() == QAbstractSocket::ConnectedState)
        socket_->disconnectFromHost();
    else if (socket_->state() != QAbstractSocket::UnconnectedState && socket_->state() != QAbstractSocket::ClosingState)
        socket_->abort(); // still connecting: nothing to send yet
}

void ClientSocket::Abort() { socket_->abort(); }

void ClientSocket::Release()
{
    // With released_ set, the stateChanged that abort causes posts nothing. Clear drops what was
    // already posted, and the report state starts over for the next Connect.
    released_ = true;
    events_.Clear();
    socket_->abort();
    reportedState_ = 0;
    openedSinceReport_ = false;
}

void ClientSocket::postState()
{
    if (released_)
        return;
    // Remembers that a non-closed state was seen. For example, if the client connects and the peer
    // closes before delivery, state 0 equals reportedState_ 0, but cycled still emits the closed
    // event.
    if (State() != 0)
        openedSinceReport_ = true;
    events_.Post([this] {
        // Several Qt states make one of ours, and handlers read the state as
        // it is now; but a connection that came and went before its events
        // were delivered still ends in a closed event.
        const int state = State();
        const bool cycled = state == 0 && openedSinceReport_;
        if (state == reportedState_ && !cycled)
            return;
        if (state == 0)
            openedSinceReport_ = false;
        reportedState_ = state;
        emit StateEvent(index_);
    });
}

void ClientSocket::postReceive()
{
    // receiveQueued_ merges a burst of readyRead signals into one posted event.
    if (released_ || receiveQueued_)
        return;
    receiveQueued_ = true;
    events_.Post([this] {
        // The flag is cleared before the check, so data arriving after this emit posts a new
        // event. The check skips the emit when Receive has already drained the data.
        receiveQueued_ = false;
        if (BytesToRead() > 0)
            emit ReceiveEvent(index_);
    });
}

void ClientSocket::onError()
{
    // A waiting Connect reports its failure to the caller instead.
    if (released_ || busy_)
        return;
    const auto failure = sockets::FailureOf(socket_->error(), socket_->errorString());
    // Number 0 means FailureOf found nothing to report.
    if (failure.number == 0)
        return;
    events_.Post([this, failure] { emit ErrorEvent(index_, failure.number, failure.description); });
}
