#pragma once
// What the baseline servers share: they listen on 127.0.0.1 on a port (and
// the ports after it, as many as the network manager listens on), cut each
// connection's bytes into frames (the body between STX and ETX, as both
// node protocols frame their messages) and hand each frame, in order, to
// handle(). A server with a record sink acknowledges as the programs do,
// only what is on disk: replies given to Reply() in a turn of the event
// loop are held, one continuation syncs the sink once for all of them and
// then sends them, in order per connection.
#include "RecordSink.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <memory>
#include <vector>

class QTcpSocket;

class FrameServer : public QObject {
    Q_OBJECT
public:
    static constexpr char STX = 2;
    static constexpr char ETX = 3;

    // records: where the server keeps its records; none for a server that
    // keeps nothing.
    explicit FrameServer(int ports, std::unique_ptr<RecordSink> records = nullptr, QObject* parent = nullptr);
    // Opens the record sink and listens on 127.0.0.1, basePort and the
    // ports after it.
    bool Listen(quint16 basePort);

protected:
    virtual void handle(QTcpSocket& socket, const QByteArray& body) = 0;
    RecordSink& records() { return *records_; }
    // Sends bytes on socket once the records written so far are synced;
    // when the sync fails they are dropped: not acknowledged.
    void Reply(QTcpSocket& socket, const QByteArray& bytes);

private:
    struct Held {
        QPointer<QTcpSocket> socket; // gone when its peer left meanwhile
        QByteArray bytes;
    };
    void accept(QTcpServer& server);
    void syncThenSend();

    std::vector<std::unique_ptr<QTcpServer>> servers_;
    std::unique_ptr<RecordSink> records_;
    std::vector<Held> held_;
};
