#include "platform/ftp/FtpServerSession.h"

#include "platform/ftp/FtpServer.h"
#include "platform/runtime/Paths.h"

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>

namespace {
// A client that sends a longer line is not speaking FTP.
constexpr qint64 MaxCommandLine = 1024;
// What a client sent that waits unread in its connection while a command
// is answered (a refused log-in's, an upload's): past this the network
// holds the rest.
constexpr qint64 ControlBufferBytes = 64 * 1024;
// A name in a log line is cut after this many bytes.
constexpr qsizetype MaxLoggedName = 100;
// Replies a client has left unread, beyond what the network holds: it sends
// commands without listening, and its replies would pile up here.
constexpr qint64 MaxUnreadReplies = 64 * 1024;
// How long a closing connection may take to deliver its last reply.
constexpr int LingerMs = 5000;
// At most this much of a data connection waits in memory: the rest of an
// upload, or bytes sent without a STOR to take them, stay in the network.
constexpr qint64 DataBufferBytes = 256 * 1024;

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
// Nor one a command line would take for an option ("-"), or that shows as
// nothing (blanks only).
bool isPlainFileName(const QByteArray& name)
{
    if (name.trimmed().isEmpty() || name == "." || name.contains("..") || name.contains('/') || name.contains('\\')
        || name.contains(':') || name.startsWith('-'))
        return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return false;
    }
    return true;
}

// The name in the root folder holds a plain file or nothing yet: a link
// put there would have the upload written wherever it leads. A name the
// file system can't look up (too long) is left to the write to refuse,
// with its own reason.
bool isStorableTarget(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 ? S_ISREG(st.st_mode) : errno != ELOOP;
}

// FTP verbs are three or four letters.
bool isVerb(const QByteArray& verb)
{
    if (verb.size() < 3 || verb.size() > 4)
        return false;
    for (char c : verb) {
        if (c < 'A' || c > 'Z')
            return false;
    }
    return true;
}

// Outside input shown in a log line: printable, one line, short.
QByteArray excerpt(const QByteArray& text)
{
    QByteArray shown = text.left(40);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
            c = '.';
    }
    return shown;
}

// A file name in a log line: plain names only reach it, but they may be
// as long as a command line.
QByteArray shownName(const QByteArray& name)
{
    return name.size() <= MaxLoggedName ? name : name.left(MaxLoggedName) + "...";
}

// The peer has closed or reset its side of the connection, as the system
// knows it, whether or not the event loop has seen that yet.
bool peerHasLeft(qintptr descriptor)
{
    pollfd p{int(descriptor), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
} // namespace

FtpServerSession::FtpServerSession(FtpServer& server, QTcpSocket* control)
    : QObject(&server), server_(server), control_(control), peerAddress_(control->peerAddress()),
      remoteAddress_(AddressText(control->peerAddress()))
{
    control_->setParent(this);
    // Each reply is one whole write. Without this the "226" that ends an
    // upload waits for the client's delayed acknowledgement of the "150"
    // (40 ms on Linux): a file sent costs that much more.
    control_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    control_->setReadBufferSize(ControlBufferBytes);
    idle_.setSingleShot(true);
    idle_.start(server_.limits_.idleTimeoutMs);
    connect(&idle_, &QTimer::timeout, this, [this] {
        reply(421, "Timeout, closing the connection");
        End();
    });
    // A client that never logs in must not keep its connection by talking.
    logInDeadline_.setSingleShot(true);
    logInDeadline_.start(server_.limits_.logInTimeoutMs);
    connect(&logInDeadline_, &QTimer::timeout, this, [this] {
        reply(421, "Log in in time, closing the connection");
        End();
    });
    connect(control_, &QTcpSocket::readyRead, this, &FtpServerSession::onControlData);
    connect(control_, &QTcpSocket::disconnected, this, &FtpServerSession::End);
    reply(220, server_.greeting_);
}

QHostAddress FtpServerSession::PeerAddress() const { return peerAddress_; }

FtpServerSession::~FtpServerSession() { unlist(); }

void FtpServerSession::unlist()
{
    // Once off the list the session no longer touches it, which may be gone with its server.
    if (listed_)
        server_.sessions_.removeOne(this);
    listed_ = false;
}

void FtpServerSession::End()
{
    if (ending_)
        return;
    ending_ = true;
    // An upload on its way to its name still counts against the limits
    // until it has its name or not: clients that leave while the disk
    // hangs would otherwise leave sessions behind without end.
    if (!committing_)
        unlist();
    // One on its way to its name may still take it: it is not said discarded.
    if (upload_ && !committing_)
        reportError(shownName(uploadName_) + " from " + remoteAddress_ + " discarded: the connection ended mid-upload");
    dropTransfer();
    control_->disconnect(this);
    // What is already written (a farewell) still leaves before the close:
    // the connection outlives the session until it is closed, for a while.
    control_->setParent(&server_);
    connect(control_, &QTcpSocket::disconnected, control_, &QObject::deleteLater);
    QTimer::singleShot(LingerMs, control_, &QObject::deleteLater);
    control_->disconnectFromHost();
    // The upload keeps the session until it has its name or not: its fate
    // is still said, as FileReceived or a line, to no one on the line.
    if (!committing_)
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
    // Until a refused log-in or an upload is answered the client's next
    // commands wait (in the network, once the connection's buffer is full).
    if (ending_ || holdsCommands())
        return;
    while (!ending_ && !holdsCommands()) {
        // Taken from the connection one line at a time: however many
        // commands a client sends ahead, only the one being answered is
        // here, the rest wait where they came.
        if (!buffer_.contains('\n') && buffer_.size() <= MaxCommandLine) {
            // Up to the line end, and one byte past the longest line at most.
            char chunk[MaxCommandLine + 2];
            const qint64 room = MaxCommandLine + 1 - buffer_.size();
            const qint64 taken = control_->readLine(chunk, room + 1); // leaves a byte for its '\0'
            if (taken > 0)
                buffer_.append(chunk, taken);
        }
        const qsizetype end = buffer_.indexOf('\n');
        if (end < 0)
            break;
        // Only a whole command is activity: a byte now and then keeps nothing.
        idle_.start(server_.limits_.idleTimeoutMs);
        QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const int space = int(line.indexOf(' '));
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        if (isVerb(verb)) {
            onCommand(verb, space < 0 ? QByteArray() : line.mid(space + 1));
        } else {
            // Once per connection: a client sending noise must not flood the log.
            if (!noiseReported_)
                reportError(remoteAddress_ + " sent what is not an FTP command: " + excerpt(line));
            noiseReported_ = true;
            reply(500, "Syntax error, command unrecognized");
        }
        if (!ending_ && control_->bytesToWrite() > MaxUnreadReplies) {
            reportError(remoteAddress_ + " sends commands without reading the replies; disconnected");
            End();
        }
    }
    // Left over: the start of a line too long to be a command.
    if (!ending_ && !holdsCommands() && buffer_.size() > MaxCommandLine) {
        reportError(remoteAddress_ + " sent a command line of more than " + QByteArray::number(MaxCommandLine)
                    + " bytes; disconnected");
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
        if (type == "I" || type == "A" || type == "L 8" || type == "A N") {
            binary_ = type == "I" || type == "L 8";
            reply(200, "Type set; files are stored as sent");
        } else {
            reply(504, "Type not supported");
        }
    } else if (verb == "MODE" || verb == "STRU") {
        const QByteArray mode = argument.toUpper();
        reply(mode == "S" || mode == "F" ? 200 : 504, mode == "S" || mode == "F" ? "OK" : "Not supported");
    } else if (verb == "ALLO") {
        // The size the client announces for its next file: what arrives in
        // binary short of it (or past it) was cut or changed on the way. (A
        // client sending text may change its line ends, and so its size.)
        bool ok = false;
        const qint64 size = argument.split(' ').value(0).toLongLong(&ok);
        announcedSize_ = ok && size >= 0 ? size : -1;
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
    LoginThrottle& throttle = server_.throttle_;
    const bool peer = server_.isPeer(control_->peerAddress());
    // Connections opened before the block began: not even a right password
    // gets in, or guessing on them would go on.
    if (throttle.IsBlocked(remoteAddress_, peer)) {
        reply(421, "Too many refused log-ins, try again later");
        End();
        return;
    }
    const FtpLogin login{user_, argument, remoteAddress_, throttle.InBurst(remoteAddress_)};
    loggedIn_ = server_.loginCheck_ && server_.loginCheck_(login);
    if (ending_)
        return;
    if (loggedIn_) {
        logInDeadline_.stop();
        reply(230, server_.welcome_);
        return;
    }
    user_ = QByteArray();
    const LoginThrottle::Refusal refusal = throttle.Refused(remoteAddress_, peer);
    if (refusal.blocked)
        failedLogins_ = FtpServer::MaxFailedLogins;
    refusing_ = true;
    QTimer::singleShot(refusal.delayMs, this, &FtpServerSession::onRefused);
}

void FtpServerSession::onRefused()
{
    refusing_ = false;
    if (ending_)
        return;
    reply(530, "Login incorrect");
    if (++failedLogins_ >= FtpServer::MaxFailedLogins)
        End();
    else
        onControlData();
}

void FtpServerSession::onPassive(bool extended)
{
    dropTransfer();
    // A server listening on every address takes IPv4 clients as IPv6 ones
    // (::ffff:a.b.c.d); no socket can listen on that form, only on a.b.c.d.
    bool isV4 = false;
    const quint32 v4 = control_->localAddress().toIPv4Address(&isV4);
    const QHostAddress local = isV4 ? QHostAddress(v4) : control_->localAddress();
    if (!extended && !isV4) {
        reply(522, "Use EPSV");
        return;
    }
    passive_ = new QTcpServer(this);
    if (!passive_->listen(local, 0)) {
        // Else a sender only sees its transfers fail, and this PC's log
        // would not say why nothing arrives.
        reportError("No data connection for " + remoteAddress_ + " could be opened on " + AddressText(local) + ": "
                    + passive_->errorString().toLocal8Bit());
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
    const QByteArray path = storedPath(name);
    if (!isStorableTarget(path)) {
        reportError(shownName(name) + " refused: in the receiving folder it is a link or no plain file");
        dropTransfer();
        reply(553, "File name not allowed");
        return;
    }
    upload_ = std::make_unique<UploadFile>(path);
    if (!upload_->Open()) {
        reportError(shownName(name) + " can't be written in the receiving folder: "
                    + upload_->ErrorString().toLocal8Bit());
        dropTransfer();
        reply(553, "Can't store the file");
        return;
    }
    uploadName_ = name;
    expectedSize_ = binary_ ? announcedSize_ : -1;
    announcedSize_ = -1;
    receivedSize_ = 0;
    reply(150, "Ready to receive");
    onData();
    if (data_ && data_->state() != QAbstractSocket::ConnectedState)
        onDataClosed();
}

void FtpServerSession::onData()
{
    if (!data_ || !upload_)
        return;
    const QByteArray bytes = data_->readAll();
    // An upload that moves is a client at work, not a silent one.
    if (!bytes.isEmpty())
        idle_.start(server_.limits_.idleTimeoutMs);
    receivedSize_ += bytes.size();
    // A failed write stays failed: the commit then refuses the file, and
    // the error says why.
    upload_->Write(bytes);
}

void FtpServerSession::onDataClosed()
{
    if (!upload_)
        return;
    onData();
    // A client killed or crashed mid-upload closes its data connection just
    // as one whose file is complete does, and its control connection goes
    // with it; a client still there keeps that open to hear the outcome.
    // The two connections' ends may reach here in either order, so this
    // catches most such clients, not all: a client that announced the
    // size (ALLO), as Orlaine's own does, is caught whatever the order.
    if (control_->state() != QAbstractSocket::ConnectedState || peerHasLeft(control_->socketDescriptor())) {
        End();
        return;
    }
    if (expectedSize_ >= 0 && receivedSize_ != expectedSize_) {
        reportError(shownName(uploadName_) + " from " + remoteAddress_ + " discarded: " + QByteArray::number(receivedSize_)
                    + " bytes arrived of the " + QByteArray::number(expectedSize_) + " announced");
        uploadAnswered(451, "File not stored: it did not arrive whole");
        return;
    }
    const QByteArray name = uploadName_;
    // Checked again: a link put there meanwhile is not replaced.
    if (!isStorableTarget(storedPath(name))) {
        reportError(shownName(name) + " refused: in the receiving folder it is a link or no plain file");
        uploadAnswered(451, "File not stored");
        return;
    }
    // The 226 tells the client it may forget the file: it leaves only once
    // the file is in place on disk, its folder synced, the loop serving
    // the other clients meanwhile.
    const bool committing = upload_->Commit(this, [this, name](const rt::PlaceFailure& failure) {
        committing_ = false;
        stored(name, failure.words);
        if (ending_) {
            unlist();
            deleteLater();
        }
    });
    if (!committing) {
        stored(name, upload_->ErrorString().toLocal8Bit());
        return;
    }
    committing_ = true;
    dropData();
    // The client waits for the disk now, but not beyond the idle time:
    // a disk that hangs keeps no connection open longer than a silent
    // client's. The upload goes on without it, and its fate is said all
    // the same (FileReceived, or a line).
    idle_.start(server_.limits_.idleTimeoutMs);
}

void FtpServerSession::stored(const QByteArray& name, const QByteArray& failure)
{
    if (!failure.isEmpty()) {
        reportError(shownName(name) + " could not be stored: " + failure);
        uploadAnswered(451, "File not stored");
        return;
    }
    uploadAnswered(226, "Transfer complete");
    emit server_.FileReceived(name);
}

void FtpServerSession::uploadAnswered(int code, const QByteArray& text)
{
    dropTransfer();
    reply(code, text);
    if (ending_)
        return;
    idle_.start(server_.limits_.idleTimeoutMs);
    // Queued: this may be answered while a command is being read, which
    // then goes on with the next one itself.
    QMetaObject::invokeMethod(this, &FtpServerSession::onControlData, Qt::QueuedConnection);
}

QByteArray FtpServerSession::storedPath(const QByteArray& name) const
{
    const QByteArray root = rt::PathBytes(server_.root_) + '/';
    // A name that is text in the file system's encoding replaces the file
    // of that name whatever its case. Other bytes (a name sent in another
    // code page) are kept as they came: read as text they would all turn
    // into the same replacement characters, and different names collide.
    if (rt::PathBytes(rt::PathFromBytes(name)) != name)
        return root + name;
    return rt::PathBytes(rt::ResolveAbsolute(root + name));
}

void FtpServerSession::dropTransfer()
{
    // An upload not yet complete is discarded, never left half-written.
    upload_.reset();
    uploadName_.clear();
    dropData();
}

void FtpServerSession::dropData()
{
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
