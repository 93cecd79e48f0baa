#include "platform/ftp/FtpServer.h"

#include "platform/ftp/FtpServerSession.h"
#include "platform/sockets/SocketErrors.h"

#include <QTcpServer>
#include <QTcpSocket>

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
        if (sessions_.size() >= MaxSessions) {
            socket->write("421 Too many connections, try again later\r\n");
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        sessions_.append(new FtpServerSession(*this, socket));
    }
}
