/*
 * Runs a misbehaving FTP server on the event loop. The control listener follows the script: it
 * floods a greeting, repeats an unfinished one each tick, or answers commands and names a data
 * port. Data connections are read only TrickleBytes per tick. The timer drives both the endless
 * greeting lines and the draining of data sockets, whose bytes are counted in taken_.
 */
#include "support/StallingFtpServer.h"

#include <sys/socket.h>

namespace {
// At a 100 ms interval, for example, this drains a data connection at about 160 KB per second.
constexpr qint64 TrickleBytes = 16 * 1024;
} // namespace

StallingFtpServer::StallingFtpServer(Script script, int intervalMs, const QHostAddress& address, quint16 port)
    : script_(script)
{
    control_.listen(address, port);
    // Port 0 takes any free port; EPSV replies name it from serverPort().
    data_.listen(address, 0);
    // Accepted data connections take this receive buffer: the client's
    // bytes wait on its side, not in the network.
    const int small = 4096;
    ::setsockopt(int(data_.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    connect(&control_, &QTcpServer::newConnection, this, &StallingFtpServer::onConnection);
    connect(&data_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = data_.nextPendingConnection()) {
            // Capping the read buffer makes Qt stop reading once 16 KB wait, so the rest stays
            // with the client until a tick reads it.
            socket->setReadBufferSize(TrickleBytes);
            dataSockets_ << socket;
        }
    });
    connect(&tick_, &QTimer::timeout, this, &StallingFtpServer::onTick);
    tick_.start(intervalMs);
}

void StallingFtpServer::onConnection()
{
    while (QTcpSocket* client = control_.nextPendingConnection()) {
        clients_ << client;
        // The flood sends 5000 "220-" continuation lines and never a final "220 " line; no command
        // handler is connected in this case.
        if (script_ == Script::FloodedGreeting) {
            for (int i = 0; i < 5000; ++i)
                client->write("220-Welcome, and more to come\r\n");
        } else if (script_ == Script::TrickleData) {
            client->write("220 Ready\r\n");
            connect(client, &QTcpSocket::readyRead, this, [this, client] {
                while (client->canReadLine())
                    onCommand(client, client->readLine().trimmed());
            });
        }
    }
}

void StallingFtpServer::onCommand(QTcpSocket* client, const QByteArray& line)
{
    // Only the first four characters matter, uppercased, so "user bob" is handled as USER; an
    // unknown verb gets 200.
    const QByteArray verb = line.left(4).toUpper();
    if (verb == "USER")
        client->write("331 Password\r\n");
    else if (verb == "PASS")
        client->write("230 Logged in\r\n");
    else if (verb == "EPSV")
        client->write("229 Extended Passive Mode (|||" + QByteArray::number(data_.serverPort()) + "|)\r\n");
    else if (verb == "STOR")
        client->write("150 Go on\r\n");
    else if (verb == "QUIT")
        client->write("221 Bye\r\n");
    else
        client->write("200 OK\r\n");
}

// Each tick runs the EndlessGreeting lines for every script and reads at most TrickleBytes from
// each data socket.
void StallingFtpServer::onTick()
{
    if (script_ == Script::EndlessGreeting) {
        for (QTcpSocket* client : clients_) {
            if (client)
                client->write("220-Still getting ready\r\n");
        }
    }
    for (QTcpSocket* socket : dataSockets_) {
        if (socket)
            taken_ += socket->read(TrickleBytes).size();
    }
}
