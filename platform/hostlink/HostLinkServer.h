#pragma once
// The host's end of the host link (docs/host-link.md), used by the host
// simulator and by tests: listens on <program folder>/Temp/<application>.dde,
// accepts any number of clients, answers INITIATE, ADVISE and UNADVISE in
// order, pushes item values as DATA, reports the clients' SETs and writes
// into their items with POKE.
#include "platform/hostlink/HostLinkCodec.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class HostLinkServer : public QObject {
    Q_OBJECT
public:
    // application: "ZEK1 Alarm Manager"; topic: "frmDDE". INITIATE with any
    // other topic is refused with NACK.
    HostLinkServer(const QByteArray& application, const QByteArray& topic, QObject* parent = nullptr);
    ~HostLinkServer() override;

    // Starts listening under the program folder (Temp is created when
    // missing), readable and writable by this user only. A socket file left
    // by a server that is gone is removed first; a live server there or a
    // file that is not a socket makes it fail. False with ErrorString().
    bool Listen(const QString& programFolder);
    // Stops listening and drops every client.
    void Close();
    QString SocketPath() const { return path_; }
    const QString& ErrorString() const { return error_; }

    // A new value of the host's item: DATA to every client advising it.
    // Every call sends, the same text again included: each write of the
    // host is a message of its own, and the receiving label decides what
    // counts as a change.
    void SetItem(const QByteArray& item, const QByteArray& value);
    QByteArray ItemValue(const QByteArray& item) const { return items_.value(item); }
    // Writes into the client's own item (POKE). False when there is no such
    // client or it has not INITIATEd.
    bool Poke(int connectionId, const QByteArray& item, const QByteArray& value);

    QList<int> ConnectionIds() const { return clients_.keys(); }
    QList<QByteArray> AdvisedItems(int connectionId) const;
    // The item a client named in its INITIATE (empty when it named none).
    QByteArray AnnouncedItem(int connectionId) const;
    // The value the client's last SET gave its item (empty when none yet).
    QByteArray ClientItem(int connectionId, const QByteArray& item) const;

signals:
    void ClientConnected(int connectionId);
    // A client opened its conversation naming the item it links to: a
    // network manager that found the host again and waits to be asked to link.
    void ClientAnnounced(int connectionId, const QByteArray& item);
    void ClientDisconnected(int connectionId);
    void ClientAdvised(int connectionId, const QByteArray& item);
    void ClientUnadvised(int connectionId, const QByteArray& item);
    void ClientSet(int connectionId, const QByteArray& item, const QByteArray& value);
    // A client broke the protocol; the line was answered NACK or, for SET
    // and endless lines, dropped (an endless line also drops the client).
    void ProtocolError(int connectionId, const QByteArray& description);

private:
    struct Client {
        QLocalSocket* socket = nullptr;
        hostlink::LineBuffer incoming;
        bool initiated = false;
        QByteArray announcedItem;
        QList<QByteArray> advised;
        QMap<QByteArray, QByteArray> items;
    };
    using Fields = QList<QByteArray>;

    bool clearStaleSocket();
    void accept();
    void readFrom(int id);
    void handleLine(int id, const QByteArray& line);
    void handleRequest(int id, const Fields& fields, const QByteArray& line);
    void drop(int id);
    void send(int id, const Fields& fields);

    QByteArray application_;
    QByteArray topic_;
    QLocalServer* listener_;
    QString path_;
    QString error_;
    int nextId_ = 1;
    QMap<int, Client> clients_;
    QMap<QByteArray, QByteArray> items_;
};
