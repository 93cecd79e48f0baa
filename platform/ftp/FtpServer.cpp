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

namespace {
// How often ended bursts of refused log-ins are summed up.
constexpr int SweepMs = 10'000;
} // namespace

FtpServer::FtpServer(QObject* parent)
    : QObject(parent), listener_(new QTcpServer(this)),
      throttle_([this](const QByteArray& address, const QByteArray& text) { emit ErrorEvent(address, text); })
{
    connect(listener_, &QTcpServer::newConnection, this, &FtpServer::onNewConnection);
    sweep_.setInterval(SweepMs);
    connect(&sweep_, &QTimer::timeout, this, [this] { throttle_.Sweep(); });
}

FtpServer::~FtpServer()
{
    Stop();
    // Those still storing a file go with the server (a session leaves the list as it goes).
    while (!sessions_.isEmpty())
        delete sessions_.first();
}

void FtpServer::SetReplyTexts(const QByteArray& greeting, const QByteArray& farewell, const QByteArray& welcome)
{
    greeting_ = greeting;
    farewell_ = farewell;
    welcome_ = welcome;
}

void FtpServer::SetLimits(const FtpServerLimits& limits)
{
    limits_ = limits;
    throttle_.SetLimits(limits.logIns);
}

void FtpServer::Start(const QString& rootFolder, quint16 port, const QHostAddress& address)
{
    if (listener_->isListening())
        sockets::Raise(sockets::ErrAddressInUse);
    root_ = rootFolder;
    if (!listener_->listen(address, port))
        sockets::Raise(sockets::FailureOf(listener_->serverError(), listener_->errorString()));
    sweep_.start();
}

void FtpServer::Stop()
{
    listener_->close();
    sweep_.stop();
    throttle_.ReportAll();
    // Ending a session takes it off the list, unless it is still storing
    // a file: it stays there, counted, until the file has its name or not.
    const QList<FtpServerSession*> sessions = sessions_;
    for (FtpServerSession* session : sessions)
        session->End();
}

bool FtpServer::IsListening() const { return listener_->isListening(); }

quint16 FtpServer::ServerPort() const { return listener_->serverPort(); }

void FtpServer::onNewConnection()
{
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        const QHostAddress from = socket->peerAddress();
        const QByteArray address = AddressText(from);
        const bool peer = isPeer(from);
        // Already logged once, when its block began.
        if (throttle_.IsBlocked(address, peer)) {
            turnAway(socket, "421 Too many refused log-ins, try again later");
            continue;
        }
        // Sessions whose client is gone while its upload is still on its way
        // to its name count as open ones: clients that leave while the disk
        // hangs would otherwise pile up without end. A site PC is let in
        // while fewer are connected than the limit, whatever uploads of
        // others still wait: a hung disk keeps none of the site's PCs out,
        // and each PC's own waiting uploads count against its share.
        qsizetype fromThere = 0, inAll = 0, connected = 0;
        for (const FtpServerSession* session : std::as_const(sessions_)) {
            fromThere += session->PeerAddress().isEqual(from, QHostAddress::ConvertV4MappedToIPv4) ? 1 : 0;
            ++inAll;
            connected += session->Ended() ? 0 : 1;
        }
        // One PC opening connections without end takes only its own share,
        // so the others still get in; the site's PCs always find one free.
        const qsizetype open = peer ? connected : inAll;
        if (open >= (peer ? MaxSessions : MaxSessions - PeerSessions) || fromThere >= MaxSessionsPerAddress) {
            emit ErrorEvent(address, address + " turned away: " + QByteArray::number(fromThere)
                                         + " of its connections and " + QByteArray::number(open)
                                         + " in all are open already");
            turnAway(socket, "421 Too many connections, try again later");
            continue;
        }
        sessions_.append(new FtpServerSession(*this, socket));
    }
}

bool FtpServer::isPeer(const QHostAddress& address) const
{
    for (const QHostAddress& peer : peers_) {
        if (peer.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}

void FtpServer::turnAway(QTcpSocket* socket, const QByteArray& reply)
{
    socket->write(reply + "\r\n");
    socket->disconnectFromHost();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}
