#pragma once
// TCP client component. Connect returns at once (with Timeout 0) and the
// outcome arrives as State events; Send queues, and the bytes leave while
// the event loop runs. Events come through DeferredEvents: never from
// inside a call, and each carries the client's index in its control array.
//
// States: 0 closed (free for reuse), 1 connecting, 2 connected, 3 closing.
// Every close, abort or close by the peer ends in a State event for 0.
#include "platform/sockets/DeferredEvents.h"

#include <QByteArray>
#include <QObject>

class QTcpSocket;

class ClientSocket : public QObject {
    Q_OBJECT
public:
    explicit ClientSocket(int index = 0, QObject* parent = nullptr);
    ~ClientSocket() override;

    int Index() const { return index_; }

    // Start-up switch: send each text at once rather than gathering small
    // writes (TCP no-delay). Takes effect from the next connection.
    bool NoDelay = false;
    // Milliseconds that Connect may wait for the outcome. 0: Connect returns
    // at once. Above 0: Connect lets pending events run until the client is
    // connected, has failed or the time is up, and fails the calling step
    // with the error number (10060 for the time) instead of an Error event.
    int Timeout = 0;
    // Yes while a waiting Connect is still in progress: the client then
    // does not yet serve its address.
    bool Busy() const { return busy_; }
    // Gives the client up: drops any connection at once and raises no
    // further events until the next Connect.
    void Release();

    // Fails with 10056 when the client is not closed.
    void Connect(const QByteArray& address, int port);
    // The address given to the current or last Connect, as given.
    const QByteArray& RemoteHost() const { return remoteHost_; }
    int RemotePort() const { return remotePort_; }
    int State() const;
    qint64 BytesToRead() const;
    qint64 BytesToSend() const;
    // Queues the text; fails with 10057 when not connected. A peer that
    // leaves more than sockets::MaxUnsentBytes unread is dropped as on a
    // server connection: one Error event (10055, naming the peer), and
    // until the next Connect what is sent goes nowhere without failing.
    void Send(const QByteArray& text);
    // All data received and not yet read (empty when none).
    QByteArray Receive();
    // Sends what is queued, then closes. Harmless on a closed client.
    void Close();
    // Closes at once, dropping what is queued.
    void Abort();

signals:
    void StateEvent(int index);
    void ReceiveEvent(int index);
    void ErrorEvent(int index, int number, const QByteArray& description);

private:
    void watch();
    void postState();
    void postReceive();
    void onError();
    void waitForOutcome();

    int index_;
    QTcpSocket* socket_;
    DeferredEvents events_;
    QByteArray remoteHost_;
    int remotePort_ = 0;
    int reportedState_ = 0;
    bool openedSinceReport_ = false;
    bool receiveQueued_ = false;
    bool shed_ = false; // aborted for reading nothing
    bool busy_ = false;
    bool released_ = false;
};
