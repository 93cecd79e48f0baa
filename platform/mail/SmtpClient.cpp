#include "platform/mail/SmtpClient.h"

#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QFile>
#include <QHostInfo>
#include <QLocale>
#include <QSslConfiguration>
#include <QSslSocket>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace smtp {

namespace {

constexpr char PasswordMask[] = "********";
constexpr int QpLineLength = 76;
constexpr qsizetype MaxHeaderLine = 998;
// 42 bytes are 56 in base64: with "=?windows-1252?B?" and "?=" the 75
// characters an encoded word may have.
constexpr qsizetype EncodedWordBytes = 42;
// The most of one reply, all its lines, that is kept while it comes: far
// beyond what a server says (a reply line is at most 512 bytes), small
// enough that a server talking without end cannot fill the memory.
constexpr qsizetype MaxReplyLength = 64 * 1024;

// Printable ASCII only: a header may carry it as it is.
bool isPlain(const QByteArray& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

// The Subject header line. A text with other bytes, or too long for one
// header line (998 bytes at most), goes as encoded words of at most 75
// characters, one to a folded line, so whatever the host's text holds the
// server gets a header it can take.
QByteArray subjectLine(const QByteArray& text)
{
    const QByteArray name = "Subject: ";
    if (isPlain(text) && name.size() + text.size() <= MaxHeaderLine)
        return name + text + "\r\n";
    QByteArray flat = text;
    flat.replace('\r', ' ').replace('\n', ' ');
    QByteArrayList words;
    for (qsizetype i = 0; i < flat.size(); i += EncodedWordBytes)
        words << "=?windows-1252?B?" + flat.mid(i, EncodedWordBytes).toBase64() + "?=";
    return name + words.join("\r\n ") + "\r\n";
}

// Quoted-printable with CR LF line ends, so 8-bit texts and long lines
// pass every relay unchanged.
QByteArray quotedPrintable(const QByteArray& text)
{
    QByteArray out, line;
    auto flush = [&](bool hard) {
        if (hard && !line.isEmpty() && (line.endsWith(' ') || line.endsWith('\t'))) {
            const char last = line.back();
            line.chop(1);
            line += '=' + QByteArray::number(static_cast<unsigned char>(last), 16).toUpper().rightJustified(2, '0');
        }
        out += line + (hard ? "\r\n" : "=\r\n");
        line.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r')
                ++i;
            flush(true);
            continue;
        }
        const bool plain = (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
        const QByteArray piece = plain ? QByteArray(1, char(c))
                                       : '=' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        if (line.size() + piece.size() > QpLineLength - 1)
            flush(false);
        line += piece;
    }
    if (!line.isEmpty())
        flush(true);
    return out;
}

QByteArray readFile(const QString& path)
{
    try {
        return rt::ReadWholeFile(path);
    } catch (const rt::RuntimeError&) {
        throw Error::FileUnreadable;
    }
}

QByteArray textPart(const char* subtype, const QByteArray& content)
{
    return QByteArray("Content-Type: text/") + subtype + "; charset=windows-1252\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quotedPrintable(content);
}

// An attachment can be a report of many megabytes: the lines are written
// into one buffer of their final size, not grown and copied piece by piece.
QByteArray base64Lines(const QByteArray& data)
{
    const QByteArray all = data.toBase64();
    QByteArray out;
    out.reserve(all.size() + (all.size() / QpLineLength + 1) * 2);
    for (qsizetype i = 0; i < all.size(); i += QpLineLength)
        out.append(QByteArrayView(all).sliced(i, std::min<qsizetype>(QpLineLength, all.size() - i))).append("\r\n");
    return out;
}

// Stuffed in place: the message is the caller's to give up.
QByteArray dotStuffed(QByteArray message)
{
    if (message.startsWith('.'))
        message.prepend('.');
    if (message.contains("\r\n."))
        message.replace("\r\n.", "\r\n..");
    if (!message.endsWith("\r\n"))
        message += "\r\n";
    return message += ".\r\n";
}

QByteArray angle(const QByteArray& address) { return '<' + address + '>'; }

// A reply that refuses what was asked, as opposed to one that makes no sense.
bool isRefusal(int code) { return IsTemporary(code) || IsPermanent(code); }

} // namespace

QByteArrayList SplitAddresses(const QByteArray& list)
{
    QByteArrayList out;
    QByteArray normal = list;
    for (const QByteArray& part : normal.replace(';', ',').split(','))
        if (const QByteArray a = part.trimmed(); !a.isEmpty())
            out << a;
    return out;
}

QByteArray BuildMime(const Message& m, const QDateTime& date)
{
    const int offset = date.offsetFromUtc() / 60;
    const QByteArray zone = (offset < 0 ? "-" : "+") + QByteArray::number(std::abs(offset) / 60).rightJustified(2, '0')
                            + QByteArray::number(std::abs(offset) % 60).rightJustified(2, '0');
    QByteArray head = "Date: " + QLocale::c().toString(date, "ddd, dd MMM yyyy hh:mm:ss ").toLatin1() + zone + "\r\n";
    if (!m.From.isEmpty())
        head += "From: " + m.From + "\r\n";
    head += "To: " + SplitAddresses(m.To).join(", ") + "\r\n";
    if (!SplitAddresses(m.Cc).isEmpty())
        head += "Cc: " + SplitAddresses(m.Cc).join(", ") + "\r\n";
    head += subjectLine(m.Subject) + "MIME-Version: 1.0\r\n";

    QByteArray body;
    if (!m.HtmlBody.isEmpty())
        body = textPart("html", m.HtmlBody);
    else if (!m.HtmlFile.isEmpty())
        body = textPart("html", readFile(m.HtmlFile));
    else if (!m.TextBody.isEmpty())
        body = textPart("plain", m.TextBody);
    else if (!m.TextFile.isEmpty())
        body = textPart("plain", readFile(m.TextFile));
    if (m.AttachmentFile.isEmpty())
        return head + body;

    const QByteArray boundary = "=_Maivel_" + QByteArray::number(date.toSecsSinceEpoch(), 16) + "_part";
    const QByteArray name = QFile::encodeName(m.AttachmentFile.section('/', -1));
    QByteArray mime = head + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n"
           + "--" + boundary + "\r\n" + body
           + "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name + "\"\r\n"
           + "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
    const QByteArray attachment = base64Lines(readFile(m.AttachmentFile));
    const QByteArray end = "--" + boundary + "--\r\n";
    // Room for the end and the final dot, so neither copies the message.
    mime.reserve(mime.size() + attachment.size() + end.size() + 3);
    return mime.append(attachment).append(end);
}

SmtpClient::SmtpClient(QObject* parent) : QObject(parent)
{
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        fail(TimedOut, "no " + awaited_ + " within " + QByteArray::number(timeout_.interval() / 1000.0) + " s");
    });
}

SmtpClient::~SmtpClient() = default;

void SmtpClient::LogIn(const Login& login)
{
    dropSocket();
    login_ = login;
    state_ = Connecting;
    step_ = Step::Greeting;
    lineBuffer_.clear();
    replyText_.clear();
    socket_ = std::make_unique<QSslSocket>();
    QSslSocket* s = socket_.get();
    if (!login.trustedCaFile.isEmpty()) {
        QSslConfiguration config = s->sslConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(login.trustedCaFile));
        s->setSslConfiguration(config);
    }
    connect(s, &QSslSocket::connected, this, [this] { await(login_.deadlines.replyMs, "greeting from the server"); });
    connect(s, &QSslSocket::readyRead, this, &SmtpClient::onReadyRead);
    connect(s, &QSslSocket::bytesWritten, this, &SmtpClient::onBodyProgress);
    connect(s, &QSslSocket::encryptedBytesWritten, this, &SmtpClient::onBodyProgress);
    connect(s, &QSslSocket::encrypted, this, [this] {
        step_ = Step::EhloTls;
        command("EHLO " + QHostInfo::localHostName().toLatin1());
    });
    connect(s, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        const QByteArray text = socket_ ? socket_->errorString().toLocal8Bit() : QByteArray();
        if (state_ == Connected || step_ == Step::Idle) {
            dropSocket(); // the server went away between steps; the next log-in finds state 0
            return;
        }
        if (step_ == Step::Handshake || e == QAbstractSocket::SslHandshakeFailedError)
            fail(TlsFailed, text);
        else
            fail(e == QAbstractSocket::ConnectionRefusedError ? ConnectionRefused : NetworkFailure, text);
    });
    await(login.deadlines.connectMs, "connection to the server");
    s->connectToHost(QString::fromLatin1(login.server), login.port);
}

void SmtpClient::Send(const Message& message)
{
    acceptedRecipients_ = 0;
    refusedRecipients_.clear();
    refusedAt_ = Refused::Nothing;
    if (state_ != Connected) {
        emit Finished(NotConnected, "not logged in");
        return;
    }
    recipients_ = SplitAddresses(message.To) + SplitAddresses(message.Cc) + SplitAddresses(message.Bcc);
    if (recipients_.isEmpty()) {
        emit Finished(NoRecipient, "no recipient");
        return;
    }
    try {
        body_ = dotStuffed(BuildMime(message, QDateTime::currentDateTime()));
    } catch (Error e) {
        emit Finished(e, "a body or attachment file cannot be read");
        return;
    }
    state_ = Busy;
    step_ = Step::MailFrom;
    command("MAIL FROM:" + angle(message.From));
}

void SmtpClient::LogOut()
{
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState && state_ == Connected) {
        trace("Sent: ", "QUIT\r\n");
        socket_->write("QUIT\r\n");
        socket_->disconnectFromHost(); // leaves once the QUIT has gone
    }
    dropSocket();
}

void SmtpClient::dropSocket()
{
    timeout_.stop();
    state_ = NotConnectedState;
    step_ = Step::Idle;
    if (!socket_)
        return;
    socket_->disconnect(this);
    // A socket closing in the background ends on its own; deleted later,
    // never inside one of its own signals.
    QSslSocket* s = socket_.release();
    connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
    if (s->state() == QAbstractSocket::UnconnectedState)
        s->deleteLater();
    else if (s->state() != QAbstractSocket::ClosingState)
        s->abort();
    QTimer::singleShot(login_.deadlines.connectMs, s, &QObject::deleteLater);
}

void SmtpClient::command(const QByteArray& line, const QByteArray& shown)
{
    const QByteArray visible = shown.isEmpty() ? line : shown;
    trace("Sent: ", visible + "\r\n");
    socket_->write(line + "\r\n");
    await(login_.deadlines.replyMs, "answer to " + visible.left(visible.indexOf(' ')));
}

void SmtpClient::await(int ms, const QByteArray& what)
{
    awaited_ = what;
    timeout_.start(ms);
}

// A server that reads a large message slowly is waited for as long as it
// keeps taking it; the wait for its answer starts once all of it is out.
void SmtpClient::onBodyProgress()
{
    if (step_ != Step::Body || !socket_)
        return;
    if (socket_->bytesToWrite() + socket_->encryptedBytesToWrite() > 0)
        await(login_.deadlines.dataBlockMs, "part of the message taken by the server");
    else
        await(login_.deadlines.finalDotMs, "answer to the message's final dot");
}

void SmtpClient::onReadyRead()
{
    const QByteArray data = socket_->readAll();
    trace("Recv: ", data);
    lineBuffer_ += data;
    qsizetype start = 0, end;
    while (socket_ && step_ != Step::Handshake && (end = lineBuffer_.indexOf('\n', start)) >= 0) {
        const QByteArray line = lineBuffer_.mid(start, end - start).trimmed();
        start = end + 1;
        replyText_ += line.mid(4) + ' ';
        if (replyText_.size() > MaxReplyLength)
            break;
        if (line.size() >= 4 && line[3] == '-')
            continue; // more lines of the same reply
        bool ok = false;
        const int code = line.left(3).toInt(&ok);
        const QByteArray text = replyText_.trimmed();
        replyText_.clear();
        onReply(ok ? code : 0, ok ? text : line);
    }
    if (step_ == Step::Handshake) {
        // Whatever came in the clear after the go-ahead for TLS can only
        // have been put there by someone in between: none of it is read.
        lineBuffer_.clear();
        replyText_.clear();
        return;
    }
    lineBuffer_.remove(0, start);
    if (!socket_ || replyText_.size() + lineBuffer_.size() <= MaxReplyLength)
        return;
    // Between steps nobody waits for an answer: the next log-in finds state 0.
    if (step_ == Step::Idle)
        dropSocket();
    else
        fail(NetworkFailure, "the server's reply runs past " + QByteArray::number(MaxReplyLength) + " bytes");
}

void SmtpClient::onReply(int code, const QByteArray& text)
{
    const auto expect = [&](int wanted) {
        if (code / 100 == wanted / 100)
            return true;
        if (step_ == Step::RcptTo || step_ == Step::MailFrom || step_ == Step::Data || step_ == Step::Body) {
            // The transaction failed; the log-in stands for the next message.
            const Refused at = !isRefusal(code) ? Refused::Nothing
                               : step_ == Step::MailFrom ? Refused::Sender
                                                         : Refused::Message;
            resetTransaction(at, code ? code : NetworkFailure, text);
            return false;
        }
        fail(code ? code : NetworkFailure, text);
        return false;
    };
    switch (step_) {
    case Step::Greeting:
        if (expect(220)) {
            step_ = Step::Ehlo;
            command("EHLO " + QHostInfo::localHostName().toLatin1());
        }
        break;
    case Step::Ehlo:
    case Step::EhloTls:
        if (expect(250)) {
            extensions_ = text.toUpper();
            afterEhlo();
        }
        break;
    case Step::StartTls:
        if (expect(220)) {
            step_ = Step::Handshake;
            await(login_.deadlines.replyMs, "TLS handshake");
            socket_->setPeerVerifyName(QString::fromLatin1(login_.server));
            socket_->startClientEncryption();
        }
        break;
    case Step::Auth:
    case Step::AuthUser:
    case Step::AuthPassword:
        if (code == 334 && step_ == Step::AuthUser) {
            step_ = Step::AuthPassword;
            command(login_.password.toBase64(), PasswordMask);
        } else if (code == 334 && step_ == Step::Auth) {
            step_ = Step::AuthUser;
            command(login_.user.toBase64());
        } else if (expect(235)) {
            succeed(Connected);
        }
        break;
    case Step::MailFrom:
        if (expect(250))
            nextRecipient();
        break;
    case Step::RcptTo:
        // One recipient refused is no reason to keep the message from the others.
        if (code / 100 == 2)
            ++acceptedRecipients_;
        else if (isRefusal(code))
            refusedRecipients_ << RecipientRefusal{recipient_, code, text};
        else if (!expect(250))
            break;
        nextRecipient();
        break;
    case Step::Data:
        if (code == 354) {
            step_ = Step::Body;
            trace("Sent: ", body_);
            socket_->write(std::exchange(body_, {})); // the socket holds what is still to go
            onBodyProgress();
        } else {
            expect(354);
        }
        break;
    case Step::Body:
        if (expect(250))
            succeed(Connected);
        break;
    case Step::Reset:
        // The refusal that ended the transaction was kept while RSET ran.
        timeout_.stop();
        state_ = Connected;
        step_ = Step::Idle;
        emit Finished(refusedCode_, refusedText_);
        break;
    case Step::Handshake:
    case Step::Idle:
        break;
    }
}

void SmtpClient::afterEhlo()
{
    if (login_.explicitTls && !socket_->isEncrypted()) {
        if (!extensions_.contains("STARTTLS")) {
            fail(TlsUnavailable, "the server offers no STARTTLS");
            return;
        }
        step_ = Step::StartTls;
        command("STARTTLS");
        return;
    }
    if (login_.authenticate)
        startAuth();
    else
        succeed(Connected);
}

void SmtpClient::startAuth()
{
    const qsizetype at = extensions_.indexOf("AUTH");
    const QByteArray mechanisms = at < 0 ? QByteArray() : extensions_.mid(at);
    if (mechanisms.contains("PLAIN")) {
        step_ = Step::AuthPassword;
        const QByteArray token = ('\0' + login_.user + '\0' + login_.password).toBase64();
        command("AUTH PLAIN " + token, QByteArray("AUTH PLAIN ") + PasswordMask);
    } else if (mechanisms.contains("LOGIN")) {
        step_ = Step::Auth;
        command("AUTH LOGIN");
    } else {
        fail(AuthUnavailable, "the server offers neither AUTH PLAIN nor AUTH LOGIN");
    }
}

void SmtpClient::nextRecipient()
{
    if (!recipients_.isEmpty()) {
        step_ = Step::RcptTo;
        recipient_ = recipients_.takeFirst();
        command("RCPT TO:" + angle(recipient_));
        return;
    }
    if (acceptedRecipients_ > 0) {
        step_ = Step::Data;
        command("DATA");
        return;
    }
    // Nobody to send to: the send fails with a temporary refusal when there
    // is one, as the message may still go later.
    const auto temporary = std::find_if(refusedRecipients_.cbegin(), refusedRecipients_.cend(),
                                        [](const RecipientRefusal& r) { return IsTemporary(r.code); });
    const RecipientRefusal& first = temporary != refusedRecipients_.cend() ? *temporary : refusedRecipients_.first();
    resetTransaction(Refused::Recipients, first.code, first.text);
}

void SmtpClient::resetTransaction(Refused at, int code, const QByteArray& text)
{
    refusedAt_ = at;
    refusedCode_ = code;
    refusedText_ = text;
    step_ = Step::Reset;
    command("RSET");
}

void SmtpClient::succeed(State state)
{
    timeout_.stop();
    state_ = state;
    step_ = Step::Idle;
    emit Finished(NoError, {});
}

void SmtpClient::fail(int error, const QByteArray& text)
{
    const bool connected = socket_ && socket_->state() == QAbstractSocket::ConnectedState;
    if (connected && step_ != Step::Handshake) {
        trace("Sent: ", "QUIT\r\n");
        socket_->write("QUIT\r\n");
    }
    dropSocket();
    emit Finished(error, text);
}

void SmtpClient::SetTrace(const QString& path)
{
    if (path != tracePath_)
        traceFailed_ = false;
    tracePath_ = path;
}

void SmtpClient::trace(const char* prefix, const QByteArray& bytes)
{
    if (tracePath_.isEmpty())
        return;
    try {
        const rt::FileDescriptor file(rt::OpenToWrite(tracePath_, O_APPEND | O_CREAT, S_IRUSR | S_IWUSR));
        // A trace made before it was kept private is made so now.
        ::fchmod(file.get(), S_IRUSR | S_IWUSR);
        const QByteArray line = "\r\n" + QByteArray(prefix) + bytes;
        rt::WriteAll(file.get(), line.constData(), line.size());
    } catch (const rt::RuntimeError& e) {
        // The trace is an aid: one that can't be written, or whose name is
        // a link, is left as it is and the mail goes on; said once.
        if (!traceFailed_) {
            traceFailed_ = true;
            emit TraceFailed(QFile::encodeName(tracePath_) + ": " + QByteArray::number(e.number()) + " "
                             + e.description());
        }
    }
}

} // namespace smtp
