#include "platform/ftp/FtpServerSession.h"

#include "platform/ftp/FtpServer.h"
#include "platform/runtime/Paths.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>

namespace {
// A client that sends a longer line is not speaking FTP.
constexpr qint64 MaxCommandLine = 1024;
// How long a closing connection may take to deliver its last reply.
constexpr int LingerMs = 5000;
// At most this much of an upload waits in memory: the rest stays with the
// client until the file has taken it.
constexpr qint64 DataBufferBytes = 256 * 1024;
// Received bytes the disk is asked to start writing, this many at a time.
constexpr qint64 WriteBackBytes = 2 * 1024 * 1024;

// Commands a client may give before it has logged in.
bool allowedBeforeLogIn(const QByteArray& verb)
{
    for (const char* v : {"USER", "PASS", "QUIT", "SYST", "FEAT", "NOOP"}) {
        if (verb == v)
            return true;
    }
    return false;
}

// A name stored in the root folder and nowhere else: no folder part, no
// way up, no drive, nothing a file system or a log could take otherwise.
bool isPlainFileName(const QByteArray& name)
{
    if (name.isEmpty() || name == "." || name.contains("..") || name.contains('/') || name.contains('\\')
        || name.contains(':'))
        return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return false;
    }
    return true;
}

QByteArray addressText(const QHostAddress& address)
{
    bool isV4 = false;
    const QHostAddress v4(address.toIPv4Address(&isV4));
    return (isV4 ? v4 : address).toString().toLatin1();
}
} // namespace

FtpServerSession::FtpServerSession(FtpServer& server, QTcpSocket* control)
    : QObject(&server), server_(server), control_(control), remoteAddress_(addressText(control->peerAddress()))
{
    control_->setParent(this);
    // Each reply is one whole write. Without this the "226" that ends an
    // upload waits for the client's delayed acknowledgement of the "150"
    // (40 ms on Linux): a file sent costs that much more.
    control_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    idle_.setSingleShot(true);
    idle_.start(FtpServer::IdleTimeoutMs);
    connect(&idle_, &QTimer::timeout, this, [this] {
        reply(421, "Timeout, closing the connection");
        End();
    });
    connect(control_, &QTcpSocket::readyRead, this, &FtpServerSession::onControlData);
    connect(control_, &QTcpSocket::disconnected, this, &FtpServerSession::End);
    reply(220, server_.greeting_);
}

FtpServerSession::~FtpServerSession()
{
    // An ended session is already off the list, which may be gone with its server.
    if (!ending_)
        server_.sessions_.removeOne(this);
}

void FtpServerSession::End()
{
    if (ending_)
        return;
    ending_ = true;
    server_.sessions_.removeOne(this);
    dropTransfer();
    control_->disconnect(this);
    // What is already written (a farewell) still leaves before the close:
    // the connection outlives the session until it is closed, for a while.
    control_->setParent(&server_);
    connect(control_, &QTcpSocket::disconnected, control_, &QObject::deleteLater);
    QTimer::singleShot(LingerMs, control_, &QObject::deleteLater);
    control_->disconnectFromHost();
    deleteLater();
}

void FtpServerSession::reply(int code, const QByteArray& text)
{
    if (!ending_)
        control_->write(QByteArray::number(code) + ' ' + text + "\r\n");
}

void FtpServerSession::reportError(const QByteArray& text) { emit server_.ErrorEvent(remoteAddress_, text); }

void FtpServerSession::onControlData()
{
    idle_.start(FtpServer::IdleTimeoutMs);
    buffer_ += control_->readAll();
    int end;
    while (!ending_ && (end = int(buffer_.indexOf('\n'))) >= 0) {
        QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const int space = int(line.indexOf(' '));
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        onCommand(verb, space < 0 ? QByteArray() : line.mid(space + 1));
    }
    if (!ending_ && buffer_.size() > MaxCommandLine) {
        reply(500, "Line too long");
        End();
    }
}

void FtpServerSession::onCommand(const QByteArray& verb, const QByteArray& argument)
{
    if (verb == "QUIT") {
        reply(221, server_.farewell_);
        End();
    } else if (verb == "USER") {
        onUser(argument);
    } else if (verb == "PASS") {
        onPass(argument);
    } else if (verb == "SYST") {
        reply(215, "UNIX Type: L8");
    } else if (verb == "FEAT") {
        control_->write("211-Features:\r\n EPSV\r\n PASV\r\n211 End\r\n");
    } else if (verb == "NOOP") {
        reply(200, "OK");
    } else if (!loggedIn_) {
        reply(allowedBeforeLogIn(verb) ? 503 : 530, "Please log in with USER and PASS");
    } else {
        onLoggedInCommand(verb, argument);
    }
}

void FtpServerSession::onLoggedInCommand(const QByteArray& verb, const QByteArray& argument)
{
    if (verb == "PWD" || verb == "XPWD") {
        reply(257, "\"/\" is the current folder");
    } else if (verb == "CWD" || verb == "XCWD") {
        if (argument == "/" || argument == ".")
            reply(250, "OK");
        else
            reply(550, "No such folder");
    } else if (verb == "TYPE") {
        const QByteArray type = argument.toUpper();
        if (type == "I" || type == "A" || type == "L 8" || type == "A N")
            reply(200, "Type set; files are stored as sent");
        else
            reply(504, "Type not supported");
    } else if (verb == "MODE" || verb == "STRU") {
        const QByteArray mode = argument.toUpper();
        reply(mode == "S" || mode == "F" ? 200 : 504, mode == "S" || mode == "F" ? "OK" : "Not supported");
    } else if (verb == "ALLO") {
        reply(202, "No storage allocation needed");
    } else if (verb == "PASV") {
        onPassive(false);
    } else if (verb == "EPSV") {
        onPassive(true);
    } else if (verb == "STOR") {
        onStor(argument);
    } else {
        // This server only receives: nothing may be read, listed, renamed
        // or deleted, and no data connection is made to another address.
        reply(502, "Command not implemented");
    }
}

void FtpServerSession::onUser(const QByteArray& argument)
{
    if (loggedIn_) {
        reply(530, "Already logged in");
        return;
    }
    user_ = argument;
    reply(331, "Password required");
}

void FtpServerSession::onPass(const QByteArray& argument)
{
    if (loggedIn_ || user_.isNull()) {
        reply(503, "Log in with USER first");
        return;
    }
    const FtpLogin login{user_, argument, remoteAddress_};
    loggedIn_ = server_.loginCheck_ && server_.loginCheck_(login);
    if (ending_)
        return;
    if (loggedIn_) {
        reply(230, server_.welcome_);
        return;
    }
    user_ = QByteArray();
    reply(530, "Login incorrect");
    if (++failedLogins_ >= FtpServer::MaxFailedLogins)
        End();
}

void FtpServerSession::onPassive(bool extended)
{
    dropTransfer();
    const QHostAddress local = control_->localAddress();
    bool isV4 = false;
    const quint32 v4 = local.toIPv4Address(&isV4);
    if (!extended && !isV4) {
        reply(522, "Use EPSV");
        return;
    }
    passive_ = new QTcpServer(this);
    if (!passive_->listen(local, 0)) {
        dropTransfer();
        reply(425, "Can't open a data connection");
        return;
    }
    connect(passive_, &QTcpServer::newConnection, this, &FtpServerSession::onDataConnection);
    const quint16 port = passive_->serverPort();
    if (extended) {
        reply(229, "Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)");
        return;
    }
    QByteArray numbers;
    for (int shift : {24, 16, 8, 0})
        numbers += QByteArray::number((v4 >> shift) & 0xFF) + ',';
    reply(227, "Entering Passive Mode (" + numbers + QByteArray::number(port >> 8) + ','
                   + QByteArray::number(port & 0xFF) + ")");
}

void FtpServerSession::onDataConnection()
{
    while (QTcpSocket* socket = passive_->nextPendingConnection()) {
        // Only the client itself may bring the data: a connection from any
        // other address could slip a file in under its log-in.
        if (data_ || !socket->peerAddress().isEqual(control_->peerAddress(), QHostAddress::ConvertV4MappedToIPv4)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        data_ = socket;
        data_->setReadBufferSize(DataBufferBytes);
        connect(data_, &QTcpSocket::readyRead, this, &FtpServerSession::onData);
        connect(data_, &QTcpSocket::disconnected, this, &FtpServerSession::onDataClosed);
        passive_->close();
    }
    onData();
}

void FtpServerSession::onStor(const QByteArray& name)
{
    if (!isPlainFileName(name)) {
        reply(553, "File name not allowed");
        return;
    }
    if (!passive_ || upload_) {
        reply(425, "Use PASV or EPSV first");
        return;
    }
    const QString path = rt::ResolveAbsolute(QFile::encodeName(server_.root_) + '/' + name);
    upload_ = std::make_unique<QSaveFile>(path);
    if (!upload_->open(QIODevice::WriteOnly)) {
        reportError(name + " can't be written in the receiving folder: " + upload_->errorString().toLatin1());
        dropTransfer();
        reply(553, "Can't store the file");
        return;
    }
    uploadName_ = name;
    writtenBack_ = 0;
    reply(150, "Ready to receive");
    onData();
    if (data_ && data_->state() != QAbstractSocket::ConnectedState)
        onDataClosed();
}

void FtpServerSession::onData()
{
    if (!data_ || !upload_)
        return;
    idle_.start(FtpServer::IdleTimeoutMs);
    const QByteArray bytes = data_->readAll();
    if (upload_->write(bytes) != bytes.size()) {
        upload_->cancelWriting();
        return;
    }
    // The file is flushed to disk before it is put in place and the client
    // told: writing it out as it comes leaves that flush little to wait for.
    if (upload_->pos() - writtenBack_ >= WriteBackBytes && upload_->flush()) {
        sync_file_range(upload_->handle(), writtenBack_, 0, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = upload_->pos();
    }
}

void FtpServerSession::onDataClosed()
{
    if (!upload_)
        return;
    onData();
    const QByteArray name = uploadName_;
    const bool stored = upload_->commit();
    const QString error = upload_->errorString();
    dropTransfer();
    if (!stored) {
        reportError(name + " could not be stored: " + error.toLatin1());
        reply(451, "File not stored");
        return;
    }
    reply(226, "Transfer complete");
    emit server_.FileReceived(name);
}

void FtpServerSession::dropTransfer()
{
    // An upload not yet complete is discarded, never left half-written.
    upload_.reset();
    uploadName_.clear();
    if (data_) {
        data_->disconnect(this);
        data_->abort();
        data_->deleteLater();
        data_ = nullptr;
    }
    if (passive_) {
        passive_->close();
        passive_->deleteLater();
        passive_ = nullptr;
    }
}
