/*
 * Forwards each accepted client to the SMTP server on serverPort_ and splits both directions into
 * lines, so that one armed Fault can fire at its point. accept() builds a Conversation and its
 * server socket. fromClient() and clientLine() pass the client's lines on, and fromServer() passes
 * replies back and notes where the message body starts. play() and answerMore() send the fault's
 * answer in the server's place. Every handler holds a reference into conversations_, and the
 * closing flag stops later events from acting on a conversation that has ended.
 */
#include "SmtpFaultProxy.h"

#include <QTcpSocket>
#include <algorithm>

namespace {
// The client is fed a long answer only as fast as it takes it, so a client
// that stops reading does not make the proxy buffer without end.
constexpr qint64 AnswerBacklog = 1 << 20;
} // namespace

// Each timer tick gives every conversation perTick() bytes of allowance, and the read buffer cap
// keeps the socket from taking more than that, so the rest waits with the client. For example, 500
// bytes/s gives 50 bytes every 100 ms. A rate of 0 stops the timer and lifts the cap.
void SmtpFaultProxy::readClientsAt(qint64 bytesPerSecond)
{
    clientRate_ = bytesPerSecond;
    if (clientRate_ > 0)
        throttle_.start(ThrottleTickMs);
    else
        throttle_.stop();
    // What waits is read at the new pace from now on.
    for (Conversation& c : conversations_) {
        c.client->setReadBufferSize(perTick());
        if (!c.closing)
            fromClient(c);
    }
}

SmtpFaultProxy::SmtpFaultProxy(quint16 serverPort) : serverPort_(serverPort)
{
    listener_.listen(QHostAddress::LocalHost, 0);
    port_ = listener_.serverPort();
    QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this] { accept(); });
    QObject::connect(&throttle_, &QTimer::timeout, &listener_, [this] {
        for (Conversation& c : conversations_) {
            c.allowance = perTick();
            if (!c.closing)
                fromClient(c);
        }
    });
}

void SmtpFaultProxy::setListening(bool on)
{
    if (!on)
        listener_.close();
    else if (!listener_.isListening())
        listener_.listen(QHostAddress::LocalHost, port_);
}

SmtpFaultProxy::~SmtpFaultProxy()
{
    // The sockets die with the listener, after the conversations their
    // handlers point at.
    for (Conversation& c : conversations_) {
        QObject::disconnect(c.client, nullptr, nullptr, nullptr);
        if (c.server)
            QObject::disconnect(c.server, nullptr, nullptr, nullptr);
    }
}

void SmtpFaultProxy::accept()
{
    while (QTcpSocket* client = listener_.nextPendingConnection()) {
        // std::list keeps each Conversation at one address as more are added, which the handlers
        // rely on when they capture &c.
        Conversation& c = conversations_.emplace_back();
        c.client = client;
        client->setReadBufferSize(perTick());
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, &c] { fromClient(c); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [this, &c] {
            // Counts only the answer bytes that had left the socket: 3000 written with 1000 still
            // queued gives 2000.
            if (c.playing && !c.closing)
                answeredWhenClientLeft_ = c.answered - c.client->bytesToWrite();
            close(c);
        });
        // A Connect fault leaves c.server null, so fromClient discards whatever the client then
        // sends.
        if (const auto fault = take(Fault::At::Connect)) {
            play(c, *fault);
            continue;
        }
        c.server = new QTcpSocket(client);
        QObject::connect(c.server, &QTcpSocket::readyRead, c.server, [this, &c] { fromServer(c); });
        QObject::connect(c.server, &QTcpSocket::disconnected, c.server, [this, &c] { close(c); });
        QObject::connect(c.server, &QTcpSocket::errorOccurred, c.server, [this, &c] {
            if (c.server->state() == QAbstractSocket::UnconnectedState)
                close(c);
        });
        c.server->connectToHost(QHostAddress::LocalHost, serverPort_);
    }
}

std::optional<SmtpFaultProxy::Fault> SmtpFaultProxy::take(Fault::At at, const QByteArray& line)
{
    // Connect and MidBody match on the point alone, while Command and Reply also need the line to
    // start with the fault's command.
    if (!armed_ || armed_->at != at)
        return std::nullopt;
    if ((at == Fault::At::Command || at == Fault::At::Reply) && !line.startsWith(armed_->command))
        return std::nullopt;
    std::optional<Fault> fault = armed_;
    if (!keepArmed_)
        armed_.reset();
    fired_ = true;
    return fault;
}

void SmtpFaultProxy::fromClient(Conversation& c)
{
    if (clientRate_ > 0) {
        const QByteArray data = c.client->read(c.allowance);
        c.allowance -= data.size();
        c.fromClient += data;
    } else {
        c.fromClient += c.client->readAll();
    }
    if (!c.server) {
        c.fromClient.clear(); // nothing behind a server played by the proxy
        return;
    }
    qsizetype end;
    // Only whole lines are judged, and a partial line waits in fromClient for its newline. The
    // loop stops at STARTTLS or once a fault has closed the conversation.
    while (!c.closing && !c.encrypted && (end = c.fromClient.indexOf('\n')) >= 0) {
        const QByteArray line = c.fromClient.left(end + 1);
        c.fromClient.remove(0, end + 1);
        if (!clientLine(c, line))
            return;
    }
    if (c.encrypted) {
        c.server->write(c.fromClient);
        c.fromClient.clear();
    }
}

// Passes one line on to the server unless a fault stops it there.
bool SmtpFaultProxy::clientLine(Conversation& c, const QByteArray& line)
{
    if (c.inBody) {
        // The server gets half of the body's first line, for example 20 of 40 bytes, and then no
        // more.
        if (const auto fault = take(Fault::At::MidBody)) {
            c.server->write(line.left(line.size() / 2));
            play(c, *fault);
            return false;
        }
        if (line == ".\r\n") {
            c.inBody = false;
            // The final dot still reaches the server, but the server's answer to it is swallowed
            // and replaced.
            if (const auto fault = take(Fault::At::Reply, line)) {
                c.playing = fault;
                c.replaceNextReply = true;
            }
        }
        c.server->write(line);
        return true;
    }
    // The line is swallowed, and the false return stops handling the lines buffered behind it for
    // now.
    if (const auto fault = take(Fault::At::Command, line)) {
        play(c, *fault);
        return false;
    }
    if (const auto fault = take(Fault::At::Reply, line)) {
        c.playing = fault;
        c.replaceNextReply = true;
    }
    c.server->write(line);
    // What follows is TLS, passed as it comes.
    c.encrypted = line.startsWith("STARTTLS");
    return true;
}

void SmtpFaultProxy::fromServer(Conversation& c)
{
    const QByteArray data = c.server->readAll();
    if (!c.replaceNextReply)
        c.client->write(data);
    if (c.encrypted && !c.replaceNextReply)
        return;
    c.fromServer += data;
    qsizetype end;
    while ((end = c.fromServer.indexOf('\n')) >= 0) {
        const QByteArray line = c.fromServer.left(end + 1);
        c.fromServer.remove(0, end + 1);
        // The message follows the server's go-ahead.
        if (line.startsWith("354"))
            c.inBody = true;
        // A line ends its reply unless its fourth byte is '-': "250-SIZE" continues the reply,
        // while "250 OK" ends it.
        const bool last = line.size() < 4 || line[3] != '-';
        if (c.replaceNextReply && last) {
            c.replaceNextReply = false;
            c.fromServer.clear();
            play(c, *c.playing);
            return;
        }
    }
}

void SmtpFaultProxy::play(Conversation& c, const Fault& fault)
{
    c.playing = fault;
    c.answered = 0;
    if (fault.answerBytes > 0)
        QObject::connect(c.client, &QTcpSocket::bytesWritten, c.client, [this, &c] { answerMore(c); });
    answerMore(c);
}

void SmtpFaultProxy::answerMore(Conversation& c)
{
    if (c.closing || !c.playing)
        return;
    const Fault& f = *c.playing;
    // With answer "X\r\n" and answerBytes 10, the loop writes 3, 3 and 3 bytes, then 1 byte to
    // reach 10. Writing pauses while 1 MiB waits unsent and resumes on bytesWritten.
    const qint64 total = std::max<qint64>(f.answerBytes, f.answer.size());
    while (!f.answer.isEmpty() && c.answered < total && c.client->bytesToWrite() < AnswerBacklog) {
        const QByteArray piece = f.answer.left(total - c.answered);
        c.client->write(piece);
        c.answered += piece.size();
    }
    // An empty answer gives a total of 0, so a cutAt fault closes the conversation at once.
    if (c.answered >= total && f.cut)
        close(c);
}

void SmtpFaultProxy::close(Conversation& c)
{
    // This makes close idempotent. The entry stays in the list, marked so that later reads and
    // answers skip it.
    if (c.closing)
        return;
    c.closing = true;
    // Each end gets what was already written to it, then the close.
    if (c.server)
        c.server->disconnectFromHost();
    c.client->disconnectFromHost();
}
