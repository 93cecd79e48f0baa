#pragma once
// TCP server component: listens on one port and keeps the connections it
// accepted. Everything runs on the event-loop thread and no call waits for
// the network. Events come through DeferredEvents: never from inside a call.
//
// The connection list is safe to walk by index (1 to Count) or with a
// range-for while handlers pump the event loop: new connections are only
// appended, and a connection that has closed stays listed (State 0) until
// the event loop is idle again with no event of this server undelivered
// and no unread bytes on it. Only then is it dropped and deleted, so a
// ServerConnection pointer a handler holds stays valid while it runs.
// (Idle is when the application's event loop waits for events; a handler
// that opens a modal window mid-walk lets that happen.)
#include "platform/durability/Stake.h"
#include "platform/sockets/DeferredEvents.h"
#include "platform/sockets/SocketErrors.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;
class ServerSocket;

class ServerConnection : public QObject {
    Q_OBJECT
public:
    // A free value of the program (the node number text of the last good frame).
    QByteArray Ref;

    // Dotted address and port of the peer, kept after the connection closes.
    const QByteArray& RemoteAddress() const { return remoteAddress_; }
    int RemotePort() const { return remotePort_; }
    // 2 connected, 3 closing (sending what was queued), 0 closed.
    int State() const;
    // Received bytes not yet read.
    qint64 PendingBytes() const;
    // All pending data (empty when none).
    QByteArray Receive();
    // Sends the text (what the system cannot take at once stays queued);
    // fails with 10057 when not connected. A peer that leaves more than
    // sockets::MaxUnsentBytes unread is not being served: its connection
    // is aborted with one Error event (10055, naming the peer), and what
    // is sent to it afterwards goes nowhere without failing.
    // Behind a text held by SendWhenDurable, the text waits its turn; the
    // same text as the last one held is not held twice.
    void Send(const QByteArray& text);
    // The same, for an answer of which only the latest counts (a poll's):
    // held, it takes the place of the last text held when that is of the
    // same kind, so that a peer polling through a slow disk gets one
    // answer, not one per poll.
    void SendLatest(const QByteArray& text, const QByteArray& kind);
    // Sends the reply to a frame once its stake (what the frame wrote,
    // gathered by an rt::StakeCollector) is safe: an acknowledgement never
    // leaves before what it acknowledges could survive a power cut (the
    // rule is at the top of rt/DurabilityPoint.h). When the stake is lost
    // the reply is dropped, so the peer sends its frame again. Replies
    // leave in their order: what is sent on the connection after it
    // leaves after it. The same reply already waiting (to a repeat) leaves
    // once, for both. A connection holds at most MostHeld texts: past it,
    // it is shed as a peer that reads nothing is.
    void SendWhenDurable(const QByteArray& text, rt::Stake stake);
    static constexpr int MostHeld = 256;
    // Sends what is queued (held replies once their sync is done), then
    // closes; the closed State event follows.
    void Close();
    // Closes at once, dropping what was queued either way (a connection
    // shed to keep the program's handles); the closed State event follows.
    void Abort();

    // When the connection was accepted and when bytes last came in on it
    // (the clock's monotonic milliseconds).
    qint64 AcceptedMs() const { return acceptedMs_; }
    qint64 LastReceivedMs() const { return lastReceivedMs_; }
    // The program has taken a valid frame from it: a peer that speaks the
    // protocol, past the first-frame deadline.
    bool Framed() const { return framed_; }
    void MarkFramed() { framed_ = true; }
    // The program knows the peer it speaks for (a node of its own): counted
    // towards no limit per address, and closed to make room only after
    // every connection that is no known peer's. Known implies framed.
    bool Known() const { return known_; }
    // A known peer the program was set up with, not one that only its own
    // frames made known (a stranger can name any free node): never closed
    // to make room. Kept implies known.
    bool Kept() const { return kept_; }
    // Known, and kept when `kept`; a connection once kept stays kept.
    void MarkKnown(bool kept)
    {
        known_ = framed_ = true;
        kept_ = kept_ || kept;
    }

private:
    friend class ServerSocket;
    ServerConnection(QTcpSocket* socket, ServerSocket& server);
    void onReadyRead();
    void write(const QByteArray& text);
    void hold(const QByteArray& text, const QByteArray& kind);
    void waitForSync();
    void sendHeld();
    void shed(const sockets::Failure& failure);

    // Texts waiting for their frames' stakes, and those sent after them;
    // durable: waits for its stake, dropped when the stake is lost.
    struct Held {
        QByteArray text;
        bool durable = false;
        rt::Stake stake;
        QByteArray kind; // of an answer that only its latest counts
    };
    QList<Held> held_;
    bool waiting_ = false; // for the point's next batch
    bool closeAfterHeld_ = false;

    QTcpSocket* socket_;
    ServerSocket& server_;
    QByteArray remoteAddress_;
    int remotePort_ = 0;
    int reportedState_ = -1; // the state the last State event told
    bool receiveQueued_ = false;
    bool shed_ = false; // aborted for reading nothing
    qint64 acceptedMs_ = 0;
    qint64 lastReceivedMs_ = 0;
    bool framed_ = false;
    bool known_ = false;
    bool kept_ = false;
};

class ServerConnections {
public:
    int Count() const { return int(list_.size()); }
    // 1-based; fails with "Subscript out of range" outside 1 to Count.
    ServerConnection* Item(int j) const;

    // Walks the connections listed when the walk began, by position.
    class Iterator {
    public:
        Iterator(const QList<ServerConnection*>* list, qsizetype i) : list_(list), i_(i) {}
        ServerConnection* operator*() const { return list_->at(i_); }
        Iterator& operator++()
        {
            ++i_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return i_ != other.i_; }

    private:
        const QList<ServerConnection*>* list_;
        qsizetype i_;
    };
    Iterator begin() const { return {&list_, 0}; }
    Iterator end() const { return {&list_, list_.size()}; }

private:
    friend class ServerSocket;
    QList<ServerConnection*> list_;
};

class ServerSocket : public QObject {
    Q_OBJECT
public:
    // How long the listener stops taking connections when the system has
    // no handle left for one: the waiting connections stay queued by the
    // system meanwhile, and the program does not spin on them.
    static constexpr int OutOfHandlesPauseMs = 500;

    // index: the component's place in its control array, passed with every event.
    explicit ServerSocket(int index = 0, QObject* parent = nullptr);
    ~ServerSocket() override;

    int Index() const { return index_; }

    // Starts accepting on the port (0 picks a free one) and the address
    // (dotted text; empty for every IPv4 address of the machine). Fails the
    // calling step with the socket error number (10048 port taken, ...).
    void Listen(int port, const QByteArray& address = QByteArray());
    // The port listened on; 0 when not listening.
    int LocalPort() const;

    const ServerConnections& Connections() const { return connections_; }

    // At most this many received bytes are held per connection (0: no
    // limit); the rest waits in the system's buffers, and a sender that
    // sends faster than the program reads is slowed down by TCP itself,
    // not taken into the program's memory. Applies to connections accepted
    // from then on.
    void SetReadBufferSize(qint64 bytes) { readBufferSize_ = bytes; }

signals:
    // A connection was just accepted: sent at once, before any other event
    // of it and before the next connection is taken, so that a limit on
    // connections can shed one before more handles go. The handler must
    // not let events run.
    void Accepted(int index, ServerConnection* connection);
    // A connection was accepted, or its state changed (read State()).
    void StateEvent(int index, ServerConnection* connection);
    // Data is waiting on the connection.
    void ReceiveEvent(int index, ServerConnection* connection);
    // A network error on the connection; connection is nullptr for a
    // failure of the listener itself (for example 10024, out of handles:
    // reported once, then the listener pauses and tries again until it
    // takes a connection).
    void ErrorEvent(int index, ServerConnection* connection, int number, const QByteArray& description);

private:
    friend class ServerConnection;
    void accept();
    void acceptFailed(QAbstractSocket::SocketError error);
    void watch(ServerConnection* connection);
    void postState(ServerConnection* connection);
    void postReceive(ServerConnection* connection);
    void postError(ServerConnection* connection, int number, const QByteArray& description);
    void dropClosed();
    void dropClosedWhenIdle();
    bool idleHooked_ = false;
    bool outOfHandles_ = false; // reported; cleared by the next connection taken

    int index_;
    qint64 readBufferSize_ = 0;
    QTcpServer* listener_;
    ServerConnections connections_;
    DeferredEvents events_;
};
