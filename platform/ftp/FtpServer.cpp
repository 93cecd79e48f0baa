#include "platform/ftp/FtpServer.h"

#include "platform/ftp/FtpServerSession.h"
#include "platform/sockets/SocketErrors.h"

#include <QTcpServer>
#include <QTcpSocket>

QByteArray AddressText(const QHostAddress& address)
{
    bool isV4 = false;
    const QHostAddress v4(address.toIPv4Address(&isV4));
    return (isV4 ? v4 : address).toString().toLatin1();
}

FtpServer::FtpServer(QObject* parent) : QObject(parent), listener_(new QTcpServer(this))
{
    connect(listener_, &QTcpServer::newConnection, this, &FtpServer::onNewConnection);
}

FtpServer::~FtpServer() { Stop(); }

void FtpServer::SetReplyTexts(const QByteArray& greeting, const QByteArray& farewell, const QByteArray& welcome)
{
    greeting_ = greeting;
    farewell_ = farewell;
    welcome_ = welcome;
}

void FtpServer::Start(const QString& rootFolder, quint16 port, const QHostAddress& address)
{
    if (listener_->isListening())
        sockets::Raise(sockets::ErrAddressInUse);
    root_ = rootFolder;
    if (!listener_->listen(address, port))
        sockets::Raise(sockets::FailureOf(listener_->serverError(), listener_->errorString()));
}

void FtpServer::Stop()
{
    listener_->close();
    // Ending a session takes it off the list.
    while (!sessions_.isEmpty())
        sessions_.first()->End();
}

bool FtpServer::IsListening() const { return listener_->isListening(); }

quint16 FtpServer::ServerPort() const { return listener_->serverPort(); }

void FtpServer::onNewConnection()
{
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        const QHostAddress from = socket->peerAddress();
        qsizetype fromThere = 0;
        for (const FtpServerSession* session : std::as_const(sessions_))
            fromThere += session->PeerAddress().isEqual(from, QHostAddress::ConvertV4MappedToIPv4) ? 1 : 0;
        // One PC opening connections without end takes only its own share,
        // so the others still get in.
        if (sessions_.size() >= MaxSessions || fromThere >= MaxSessionsPerAddress) {
            const QByteArray address = AddressText(from);
            emit ErrorEvent(address, address + " turned away: " + QByteArray::number(fromThere)
                                         + " of its connections and " + QByteArray::number(sessions_.size())
                                         + " in all are open already");
            socket->write("421 Too many connections, try again later\r\n");
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        sessions_.append(new FtpServerSession(*this, socket));
    }
}
