#include "SimulatedNode.h"

#include "ToolText.h"
#include "platform/runtime/Format.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace pxonode {

namespace {
constexpr int ConnectWaitMs = 5000;

QByteArray shown(const QByteArray& bytes) { return tooltext::EscapeBytes(bytes, "\\"); }
} // namespace

SimulatedNode::SimulatedNode(const QByteArray& address, QObject* parent) : QObject(parent), address_(address) {}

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
    connect(link_, &QTcpSocket::readyRead, this, &SimulatedNode::onServerBytes);
    QTcpSocket* socket = link_;
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        onServerBytes();
        tooltext::EmitLine("CLOSED " + address_);
        socket->deleteLater();
    });
    tooltext::EmitLine("CONNECTED " + address_);
    return true;
}

void SimulatedNode::Disconnect()
{
    if (link_)
        link_->disconnectFromHost();
}

bool SimulatedNode::Connected() const { return link_ && link_->state() == QAbstractSocket::ConnectedState; }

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

void SimulatedNode::onServerBytes()
{
    if (!link_)
        return;
    for (const QByteArray& frame : linkFrames_.Feed(link_->readAll()))
        tooltext::EmitLine((pxo::FrameType(frame) == "ACK" ? "ACK " : "RECEIVED ") + address_ + ' ' + shown(frame));
}

bool SimulatedNode::Listen(quint16 port, AnswerMode mode)
{
    mode_ = mode;
    listener_ = new QTcpServer(this);
    if (!listener_->listen(QHostAddress(QString::fromLatin1(address_)), port)) {
        tooltext::EmitLine("ERROR " + address_ + " cannot listen: " + listener_->errorString().toUtf8());
        return false;
    }
    connect(listener_, &QTcpServer::newConnection, this, &SimulatedNode::onCommandConnection);
    return true;
}

// Tandrel's output frames: each is shown and, when accepting, answered on
// the same connection with its own identifier.
void SimulatedNode::onCommandConnection()
{
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        auto frames = std::make_shared<pxo::FrameAssembler>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, frames] {
            for (const QByteArray& frame : frames->Feed(socket->readAll())) {
                tooltext::EmitLine("FRAME " + address_ + ' ' + shown(frame));
                if (mode_ == AnswerMode::Silent)
                    continue;
                QByteArray answer = pxo::STX + frame.mid(1, 10);
                answer += pxo::FrameType(frame) == "IR?" ? "IRX" + QByteArray(128, '0') : QByteArray("ACK");
                socket->write(answer + pxo::ETX);
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

QByteArray OnzFrame(qint32 id, qint32 f2, qint32 f3, qint32 f4, qint32 f6)
{
    QByteArray fields = "ONZ000";
    for (const qint32 f : {f2, f3, f4, 0, f6})
        fields += rt::Format(f, "000");
    return pxo::MakeNewMessage(fields, id);
}

} // namespace pxonode
