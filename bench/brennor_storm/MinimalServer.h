#pragma once
// The fair baseline: the least a server must do for each event under the
// contract Brennor keeps. It listens on two ports as Brennor does; for each
// frame it unscrambles and splits the body, appends the event's host record
// to a file with one write, and only then replies "ACK" with the node and
// message identifier (a poll gets "PAK"). Frames are handled as Brennor
// handles them: every frame of a receive in turn, each reply handed to the
// system at once, the event loop running after each receive. It keeps no
// registry, queue, statistics or host link.
#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTemporaryDir>

class QTcpSocket;

class MinimalServer : public QObject {
    Q_OBJECT
public:
    explicit MinimalServer(QObject* parent = nullptr);
    ~MinimalServer() override;
    // Listens on 127.0.0.1, basePort and basePort + 1.
    bool Listen(quint16 basePort);

private:
    void accept(QTcpServer& server);
    void handle(QTcpSocket& socket, const QByteArray& body);

    QTcpServer servers_[2];
    QTemporaryDir folder_;
    int records_ = -1; // the records file, open for appending
};
