/*
 * Simulates one node from two sides. As a client, it binds the node's own address, connects out,
 * sends raw bytes, and reports each complete frame the server returns. As a server, it accepts
 * connections on the same address, reassembles frames per connection, logs them and, in Accept
 * mode, answers each one after the configured delay. SetAnswer switches the serving side between
 * an open listener, a closed port and a hung port. Listen must run before SetAnswer can succeed.
 * Every event becomes one EmitLine line that starts with a word such as CONNECTED, SENT, FRAME or
 * ANSWERED, followed by the node's address.
 */
#include "SimulatedNode.h"

#include "ToolText.h"
#include "platform/runtime/Format.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pxonode {

namespace {
// Upper bound in milliseconds for both the outgoing connect and the filler connection that hang()
// makes.
constexpr int ConnectWaitMs = 5000;

// Bytes as they appear in log lines, escaped by tooltext::EscapeBytes with a backslash.
QByteArray shown(const QByteArray& bytes) { return tooltext::EscapeBytes(bytes, "\\"); }
// Exact length of flags_: SetFlags pads or cuts to it, and an IRS frame supplies this many bytes
// from offset 14.
constexpr int Flags = 128;
} // namespace

// Any other word, including a different case, gives nullopt so the caller can reject it.
std::optional<AnswerMode> AnswerModeOf(const QByteArray& name)
{
    if (name == "accept")
        return AnswerMode::Accept;
    if (name == "silent")
        return AnswerMode::Silent;
    if (name == "refuse")
        return AnswerMode::Refuse;
    if (name == "hang")
        return AnswerMode::Hang;
    return std::nullopt;
}

SimulatedNode::SimulatedNode(const QByteArray& address, QObject* parent) : QObject(parent), address_(address) {}

// Binding port 0 on the node's address lets the kernel pick the local port while the server sees
// the connection come from that address. On either failure the new socket stays in link_
// unconnected, so Connected() reports false.
bool SimulatedNode::Connect(const QHostAddress& server, quint16 port)
{
    Disconnect();
    link_ = new QTcpSocket(this);
    if (!link_->bind(QHostAddress(QString::fromLatin1(address_)), 0)) {
        tooltext::EmitLine("ERROR " + address_ + " cannot use the address: " + link_->errorString().toUtf8());
        return false;
    }
    link_->connectToHost(server, port);
    if (!link_->waitForConnected(ConnectWaitMs)) {
        tooltext::EmitLine("ERROR " + address_ + " cannot connect: " + link_->errorString().toUtf8());
        return false;
    }
    // The readyRead handler is attached only after a successful connect.
    connect(link_, &QTcpSocket::readyRead, this, &SimulatedNode::onServerBytes);
    // The lambda captures this socket rather than link_, so after a later Connect replaces link_
    // the old socket still reports CLOSED and deletes itself.
    QTcpSocket* socket = link_;
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // Reads out any bytes still buffered before the close is reported.
        onServerBytes();
        tooltext::EmitLine("CLOSED " + address_);
        socket->deleteLater();
    });
    tooltext::EmitLine("CONNECTED " + address_);
    return true;
}

// Only starts the close; the CLOSED line and the socket's deletion come from the disconnected
// handler set up in Connect.
void SimulatedNode::Disconnect()
{
    if (link_)
        link_->disconnectFromHost();
}

bool SimulatedNode::Connected() const { return link_ && link_->state() == QAbstractSocket::ConnectedState; }

// Writes and flushes at once, then logs the exact bytes; nothing is framed or checked here.
void SimulatedNode::SendRaw(const QByteArray& bytes)
{
    if (!Connected()) {
        tooltext::EmitLine("ERROR " + address_ + " is not connected");
        return;
    }
    link_->write(bytes);
    link_->flush();
    tooltext::EmitLine("SENT " + address_ + ' ' + shown(bytes));
}

// A read may hold part of a frame or several frames; linkFrames_ keeps a partial frame between
// calls and returns only complete ones.
void SimulatedNode::onServerBytes()
{
    if (!link_)
        return;
    for (const QByteArray& frame : linkFrames_.Feed(link_->readAll()))
        tooltext::EmitLine((pxo::FrameType(frame) == "ACK" ? "ACK " : "RECEIVED ") + address_ + ' ' + shown(frame));
}

// The port is stored first because SetAnswer and hang() open on port_, including on later mode
// changes.
bool SimulatedNode::Listen(quint16 port, AnswerMode mode)
{
    port_ = port;
    listener_ = new QTcpServer(this);
    connect(listener_, &QTcpServer::newConnection, this, &SimulatedNode::onCommandConnection);
    return SetAnswer(mode);
}

bool SimulatedNode::SetAnswer(AnswerMode mode)
{
    // mode_ is set before the listener check, so even a failing call changes how later frames are
    // answered.
    mode_ = mode;
    if (!listener_) {
        tooltext::EmitLine("ERROR " + address_ + " serves no port (--listen)");
        return false;
    }
    // Any earlier hang is undone first, so its socket releases the port before it is listened on
    // or hung again.
    stopHanging();
    if (mode == AnswerMode::Refuse || mode == AnswerMode::Hang) {
        // Both modes close the Qt listener; Refuse leaves the port closed so connects are refused,
        // while Hang rebinds it through hang().
        listener_->close();
        return mode == AnswerMode::Refuse || hang();
    }
    // Switching between Accept and Silent keeps the listener already open.
    if (listener_->isListening())
        return true;
    if (!listener_->listen(QHostAddress(QString::fromLatin1(address_)), port_)) {
        tooltext::EmitLine("ERROR " + address_ + " cannot listen: " + listener_->errorString().toUtf8());
        return false;
    }
    return true;
}

// A listening socket with a queue of one place that is never accepted
// from, filled by a connection of the node's own: the kernel then leaves
// every further connect unanswered.
bool SimulatedNode::hang()
{
    hangFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port_);
    ::inet_pton(AF_INET, address_.constData(), &where.sin_addr);
    // SO_REUSEADDR lets this bind take the port the Qt listener has just closed.
    const int yes = 1;
    ::setsockopt(hangFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // On failure, stopHanging closes the descriptor and resets hangFd_ to -1.
    if (::bind(hangFd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(hangFd_, 0) != 0) {
        tooltext::EmitLine("ERROR " + address_ + " cannot hang its port");
        stopHanging();
        return false;
    }
    // hang() succeeds only if the filler connects within ConnectWaitMs.
    filler_ = new QTcpSocket(this);
    filler_->connectToHost(QHostAddress(QString::fromLatin1(address_)), port_);
    return filler_->waitForConnected(ConnectWaitMs);
}

// Does nothing when no hang is active; abort drops the filler at once, without a graceful close.
void SimulatedNode::stopHanging()
{
    if (filler_) {
        filler_->abort();
        filler_->deleteLater();
        filler_ = nullptr;
    }
    if (hangFd_ >= 0) {
        ::close(hangFd_);
        hangFd_ = -1;
    }
}

// Short input is padded on the right with '0' and long input is cut, so flags_ always has Flags
// bytes; for example, "101" becomes "101" followed by 125 zeros.
void SimulatedNode::SetFlags(const QByteArray& flags)
{
    flags_ = flags.leftJustified(Flags, '0', true);
}

// Tandrel's frames on the node's port: each is shown; "!!R" resets the node
// and gets no answer; in accept mode every other frame is answered on the
// same connection with its own identifier: "IRX" and the flags for "IR?",
// "ACK" for the rest, "IRS" taking its flags first.
void SimulatedNode::onCommandConnection()
{
    // Each accepted connection gets its own FrameAssembler, shared with its readyRead lambda so
    // that it lives as long as that connection.
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        auto frames = std::make_shared<pxo::FrameAssembler>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, frames] {
            for (const QByteArray& frame : frames->Feed(socket->readAll()))
                onCommandFrame(socket, frame);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// ONS and IRS frames are reported before the mode check, so they are shown in Silent mode too.
void SimulatedNode::onCommandFrame(QTcpSocket* socket, const QByteArray& frame)
{
    tooltext::EmitLine("FRAME " + address_ + ' ' + shown(frame));
    const QByteArray type = pxo::FrameType(frame);
    if (type == "!!R") {
        tooltext::EmitLine("RESET " + address_);
        return;
    }
    if (type == "ONS") {
        const qint32 p1 = pxo::FieldValue(frame, 15);
        // The output is p1 modulo 128 with 0 shown as 128, and "on" means p1 is at least 128: p1 =
        // 130 gives output 2 on, 128 gives 128 on, and 5 gives 5 off.
        QByteArray line = "SWITCH " + address_ + " output " + QByteArray::number(p1 % 128 == 0 ? 128 : p1 % 128)
            + (p1 >= 128 ? " on" : " off");
        // Then five 5-byte fields from offset 17, each printed as a number.
        for (int field = 0; field < 5; ++field)
            line += ' ' + QByteArray::number(frame.mid(17 + 5 * field, 5).toInt());
        tooltext::EmitLine(line);
    }
    if (type == "IRS") {
        // A frame shorter than offset 14 plus Flags bytes yields fewer bytes, which SetFlags pads
        // with '0'.
        SetFlags(frame.mid(14, Flags));
        tooltext::EmitLine("FLAGS " + address_ + ' ' + flags_);
    }
    if (mode_ != AnswerMode::Accept)
        return;
    // Bytes 1 through 10 of the incoming frame are copied between STX and ETX ahead of the
    // answer's type.
    const QByteArray answer = pxo::STX + frame.mid(1, 10) + (type == "IR?" ? "IRX" + flags_ : QByteArray("ACK")) + pxo::ETX;
    // The QPointer goes null if the socket is deleted after a disconnect, so the delayed answer
    // can skip it; the state check also skips a socket that is closing.
    QPointer<QTcpSocket> target(socket);
    QTimer::singleShot(delayMs_, this, [this, target, answer] {
        if (!target || target->state() != QAbstractSocket::ConnectedState)
            return;
        target->write(answer);
        tooltext::EmitLine("ANSWERED " + address_ + ' ' + shown(answer));
    });
}

// f2, f3, f4, a fixed 0 and f6 follow "ONZ000", each formatted with "000"; f2 = 7, f3 = 12, f4 =
// 0, f6 = 3 gives "ONZ000007012000000003", which MakeNewMessage combines with id.
QByteArray OnzFrame(qint32 id, qint32 f2, qint32 f3, qint32 f4, qint32 f6)
{
    QByteArray fields = "ONZ000";
    for (const qint32 f : {f2, f3, f4, 0, f6})
        fields += rt::Format(f, "000");
    return pxo::MakeNewMessage(fields, id);
}

} // namespace pxonode
