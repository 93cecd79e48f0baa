#pragma once
// UDP socket component: open on a local port, send one datagram to an
// address and port, Receive and Error events, close. Events come through
// DeferredEvents, never from inside a call the program made.
//
// The socket shares its port (a module simulator or a second program on the
// same PC may listen on it too) and may send to broadcast addresses. A
// datagram that is byte for byte one this socket sent lately is its own
// broadcast coming back and raises no event.
#include "platform/sockets/DeferredEvents.h"

#include <QByteArray>
#include <QObject>
#include <deque>

class QUdpSocket;

class UdpSocket : public QObject {
    Q_OBJECT
public:
    explicit UdpSocket(QObject* parent = nullptr);
    ~UdpSocket() override;

    // False (with an Error event) when the port cannot be taken.
    bool Open(quint16 localPort);
    bool IsOpen() const;
    // Drops any event not yet delivered.
    void Close();
    // False (with an Error event) when the datagram could not leave.
    bool Send(const QByteArray& text, const QByteArray& address, quint16 port);

signals:
    void ReceiveEvent(const QByteArray& text, const QByteArray& senderAddress);
    void ErrorEvent(const QByteArray& description);

private:
    void readPending();
    void postError(const QString& description);
    bool isOwnEcho(const QByteArray& text);

    QUdpSocket* socket_;
    DeferredEvents events_;
    // What was sent lately; a retry schedule sends at most a dozen.
    std::deque<QByteArray> sent_;
};
