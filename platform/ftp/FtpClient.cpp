#include "platform/ftp/FtpClient.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sockets/SocketErrors.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 ChunkSize = 64 * 1024;
// A server that sends a longer line is not speaking FTP.
constexpr qint64 MaxReplyLine = 8 * 1024;
constexpr qint64 TraceLimit = 10'000'000;

// A text with a line break would let a name or password end the command
// early and smuggle in another.
bool sendable(const QByteArray& text) { return !text.contains('\r') && !text.contains('\n') && !text.contains('\0'); }

// "229 Entering Extended Passive Mode (|||6446|)"
int epsvPort(const QByteArray& text)
{
    const auto m = QRegularExpression(R"(\(\|\|\|(\d+)\|\))").match(QString::fromLatin1(text));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// "227 Entering Passive Mode (127,0,0,1,25,46)"; the address part is not
// used: data goes to the server the client talks to, never elsewhere.
int pasvPort(const QByteArray& text)
{
    const auto m = QRegularExpression(R"((\d+),(\d+),(\d+),(\d+),(\d+),(\d+))").match(QString::fromLatin1(text));
    return m.hasMatch() ? m.captured(5).toInt() * 256 + m.captured(6).toInt() : -1;
}
} // namespace

FtpClient::FtpClient(QObject* parent) : QObject(parent), control_(nullptr)
{
    silence_.setSingleShot(true);
    connect(&silence_, &QTimer::timeout, this, [this] { fail(sockets::ErrTimedOut, "Connection timed out", true); });
    newControl();
}

// A connection that failed at once (an unreachable network or PC, a name
// that does not resolve) fails inside connectToHost, and the abort of that
// moment leaves the socket holding its descriptor: the next bind is refused
// and the next connection fails on it, so every log-in after one to a PC
// that cannot be reached failed too, whatever PC it was for. Each log-in
// therefore has a socket of its own.
void FtpClient::newControl()
{
    if (control_) {
        control_->disconnect(this);
        control_->abort();
        control_->deleteLater();
    }
    control_ = new QTcpSocket(this);
    connect(control_, &QTcpSocket::readyRead, this, &FtpClient::onControlData);
    connect(control_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (step_ == Step::None)
            return;
        if (step_ == Step::Quit) {
            dropAll();
            succeed(NotConnected);
            return;
        }
        const sockets::Failure f = sockets::FailureOf(error, control_->errorString());
        fail(f.number ? f.number : sockets::ErrNotConnected, f.number ? f.description : "Connection closed by the server",
             true);
    });
}

FtpClient::~FtpClient() = default;

void FtpClient::SetTrace(const QString& file) { traceFile_ = file; }

void FtpClient::Login(const QByteArray& host, const QByteArray& user, const QByteArray& password)
{
    if (state_ != NotConnected) {
        fail(sockets::ErrAlreadyConnected, "Socket is already connected", false);
        return;
    }
    host_ = host;
    if (!sendable(user) || !sendable(password)) {
        fail(rt::ErrBadFileName, "Bad file name or number", false);
        return;
    }
    user_ = user;
    password_ = password;
    buffer_.clear();
    replyLines_.clear();
    linesThisStep_ = 0;
    setState(InProgress);
    step_ = Step::Greeting;
    progress();
    newControl();
    if (!LocalAddress.isNull())
        control_->bind(LocalAddress);
    control_->connectToHost(QString::fromLatin1(host), Port);
}

void FtpClient::Upload(const QByteArray& remoteName, const QString& localPath)
{
    if (state_ != LoggedIn) {
        fail(sockets::ErrNotConnected, "Socket is not connected", false);
        return;
    }
    if (!sendable(remoteName) || remoteName.isEmpty()) {
        fail(rt::ErrBadFileName, "Bad file name or number", false);
        return;
    }
    // A link is not followed: the file sent is the one named, never one
    // that a link put in its place leads to.
    const int fd = ::open(rt::PathBytes(localPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const bool plain = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!plain || !file_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const bool refused = (fd < 0 && errno == ELOOP) || (fd >= 0 && !plain);
        if (fd >= 0)
            ::close(fd);
        if (refused)
            fail(rt::ErrPermissionDenied, "Not a plain file: " + rt::PathBytes(localPath), false);
        else
            fail(rt::ErrFileNotFound, "File not found", false);
        return;
    }
    remoteName_ = remoteName;
    fileSent_ = false;
    setState(InProgress);
    // The size lets the server tell a file cut short from a whole one; a
    // server that does not use it answers all the same.
    step_ = Step::Allo;
    send("ALLO " + QByteArray::number(file_.size()));
}

void FtpClient::Logout()
{
    if (control_->state() != QAbstractSocket::ConnectedState) {
        dropAll();
        succeed(NotConnected);
        return;
    }
    dropData();
    setState(InProgress);
    step_ = Step::Quit;
    send("QUIT");
}

void FtpClient::Close()
{
    finishPending_ = false;
    dropAll();
    step_ = Step::None;
    setState(NotConnected);
}

void FtpClient::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit StateEvent();
}

void FtpClient::send(const QByteArray& command)
{
    trace(">>", command.startsWith("PASS ") ? QByteArray("PASS ********") : command);
    linesThisStep_ = 0;
    progress();
    control_->write(command + "\r\n");
}

void FtpClient::trace(const char* marker, const QByteArray& line)
{
    if (traceFile_.isEmpty())
        return;
    try {
        rt::EnsureParentFolder(traceFile_);
        rt::KeepNewerPart(traceFile_, TraceLimit);
        const QDateTime now = rt::clock().Now();
        rt::AppendToFile(traceFile_, rt::Format(now, "dd:mm:yy hh:mm:ss") + ' ' + marker + ' '
                                         + rt::EscapeControls(line) + "\r\n");
    } catch (const rt::RuntimeError&) {
        // A trace that can't be written must not stop a transfer.
    }
}

void FtpClient::progress()
{
    silence_.start(Timeout);
}

void FtpClient::onControlData()
{
    // Lines that come do not put the deadline off: a server that keeps
    // talking without ever completing its reply would hold the client.
    buffer_ += control_->readAll();
    int end;
    while ((end = int(buffer_.indexOf('\n'))) >= 0) {
        QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        trace("<<", line);
        if (step_ != Step::None && ++linesThisStep_ > MaxReplyLines) {
            fail(sockets::ErrInvalidArgument, "Not an FTP reply: more than " + QByteArray::number(MaxReplyLines) + " lines",
                 true);
            return;
        }
        // A reply of several lines ends with the line "NNN text" that repeats
        // the code of its first line "NNN-text".
        if (replyLines_.isEmpty() && line.size() >= 4 && line[3] == '-') {
            replyLines_ = line.left(3);
            continue;
        }
        if (!replyLines_.isEmpty() && !(line.startsWith(replyLines_) && (line.size() == 3 || line[3] == ' ')))
            continue;
        replyLines_.clear();
        bool ok = false;
        const int code = line.left(3).toInt(&ok);
        if (!ok) {
            fail(sockets::ErrInvalidArgument, "Not an FTP reply: " + line.left(80), true);
            return;
        }
        onReply(code, line.mid(4));
        if (!control_->isOpen())
            return;
    }
    if (buffer_.size() > MaxReplyLine)
        fail(sockets::ErrInvalidArgument, "Not an FTP reply: line too long", true);
}

void FtpClient::onReply(int code, const QByteArray& text)
{
    switch (step_) {
    case Step::Greeting:
    case Step::User:
    case Step::Pass:
    case Step::Type: onLoginReply(code, text); break;
    case Step::Allo:
    case Step::Epsv:
    case Step::Pasv:
    case Step::DataConnect:
    case Step::Stor:
    case Step::Sending:
    case Step::StorDone: onUploadReply(code, text); break;
    case Step::Quit:
        dropAll();
        succeed(NotConnected);
        break;
    case Step::None: break; // a late or unasked reply
    }
}

void FtpClient::onLoginReply(int code, const QByteArray& text)
{
    if (code >= 100 && code < 200)
        return;
    if (step_ == Step::Greeting && code == 220) {
        step_ = Step::User;
        send("USER " + user_);
    } else if (step_ == Step::User && code == 331) {
        step_ = Step::Pass;
        send("PASS " + password_);
    } else if ((step_ == Step::User || step_ == Step::Pass) && code == 230) {
        step_ = Step::Type;
        send("TYPE I");
    } else if (step_ == Step::Type && code == 200) {
        succeed(LoggedIn);
    } else {
        fail(code, text, true);
    }
}

void FtpClient::onUploadReply(int code, const QByteArray& text)
{
    if (step_ == Step::Allo) {
        step_ = Step::Epsv;
        send("EPSV");
    } else if (step_ == Step::Epsv && code == 229 && epsvPort(text) > 0) {
        step_ = Step::DataConnect;
        openDataConnection(quint16(epsvPort(text)));
    } else if (step_ == Step::Epsv && code >= 500) {
        step_ = Step::Pasv; // an older server: plain passive mode
        send("PASV");
    } else if (step_ == Step::Pasv && code == 227 && pasvPort(text) > 0) {
        step_ = Step::DataConnect;
        openDataConnection(quint16(pasvPort(text)));
    } else if (step_ == Step::Stor && (code == 125 || code == 150)) {
        step_ = Step::Sending;
        sendMore();
    } else if ((step_ == Step::Sending || step_ == Step::StorDone) && (code == 226 || code == 250) && fileSent_) {
        dropData();
        file_.close();
        succeed(LoggedIn);
    } else {
        // Anything else, a confirmation before all bytes left included,
        // means the file did not arrive whole.
        dropData();
        file_.close();
        fail(code, text, false);
        if (control_->state() == QAbstractSocket::ConnectedState)
            setState(LoggedIn);
    }
}

void FtpClient::openDataConnection(quint16 port)
{
    dropData();
    data_ = new QTcpSocket(this);
    connect(data_, &QTcpSocket::connected, this, [this] {
        step_ = Step::Stor;
        send("STOR " + remoteName_);
    });
    connect(data_, &QTcpSocket::bytesWritten, this, [this] {
        progress();
        sendMore();
    });
    connect(data_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError && fileSent_)
            return;
        const sockets::Failure f = sockets::FailureOf(error, data_->errorString());
        dropData();
        file_.close();
        fail(f.number ? f.number : sockets::ErrNotConnected, f.number ? f.description : "Data connection closed", false);
        if (control_->state() == QAbstractSocket::ConnectedState)
            setState(LoggedIn);
    });
    if (!LocalAddress.isNull())
        data_->bind(LocalAddress);
    data_->connectToHost(control_->peerAddress(), port);
}

void FtpClient::sendMore()
{
    if (step_ != Step::Sending || !data_ || data_->bytesToWrite() > 0)
        return;
    if (!file_.atEnd()) {
        const QByteArray chunk = file_.read(ChunkSize);
        if (!chunk.isEmpty()) {
            data_->write(chunk);
            return;
        }
    }
    // All bytes handed over: closing the data connection tells the server
    // the file is complete; its reply then says whether it arrived.
    fileSent_ = true;
    step_ = Step::StorDone;
    data_->disconnectFromHost();
}

void FtpClient::fail(int number, const QByteArray& text, bool dropConnection)
{
    if (dropConnection) {
        dropAll();
        setState(NotConnected);
    }
    step_ = Step::None;
    silence_.stop();
    emit ErrorEvent(number, text);
    finishLater(false);
}

void FtpClient::succeed(State state)
{
    step_ = Step::None;
    silence_.stop();
    setState(state);
    finishLater(true);
}

void FtpClient::finishLater(bool ok)
{
    finishPending_ = true;
    QTimer::singleShot(0, this, [this, ok] {
        if (!finishPending_)
            return;
        finishPending_ = false;
        emit Finished(ok);
    });
}

void FtpClient::dropData()
{
    if (!data_)
        return;
    data_->disconnect(this);
    data_->abort();
    data_->deleteLater();
    data_ = nullptr;
}

void FtpClient::dropAll()
{
    silence_.stop();
    dropData();
    file_.close();
    control_->abort();
}
