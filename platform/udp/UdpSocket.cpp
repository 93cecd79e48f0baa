/*
 * Wraps a QUdpSocket bound to a shared IPv4 port and turns datagrams and failures into
 * ReceiveEvent and ErrorEvent signals posted through events_, never emitted inside a caller's
 * call. Send remembers up to 32 recent texts in sent_, and readPending drops a datagram matching
 * one of them and consumes that entry. Close empties both the pending events and that memory.
 */
#include "platform/udp/UdpSocket.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>
#include <algorithm>

namespace {
constexpr size_t RememberedSends = 32;
}

UdpSocket::UdpSocket(QObject* parent) : QObject(parent), socket_(new QUdpSocket(this)), events_(this)
{
    connect(socket_, &QUdpSocket::readyRead, this, &UdpSocket::readPending);
}

UdpSocket::~UdpSocket() = default;

bool UdpSocket::Open(quint16 localPort)
{
    Close();
    if (socket_->bind(QHostAddress::AnyIPv4, localPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        // Multicast loopback is off; own datagrams that still arrive are dropped by isOwnEcho.
        socket_->setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(0));
        return true;
    }
    postError(socket_->errorString());
    return false;
}

bool UdpSocket::IsOpen() const { return socket_->state() == QAbstractSocket::BoundState; }

void UdpSocket::Close()
{
    socket_->close();
    events_.Clear();
    sent_.clear();
}

bool UdpSocket::Send(const QByteArray& text, const QByteArray& address, quint16 port)
{
    const QHostAddress to(QString::fromLatin1(address));
    if (to.isNull()) {
        postError("Invalid address " + QString::fromLatin1(address));
        return false;
    }
    // Remembered before the write, so an echo arriving at once is recognised; the 33rd text pushes
    // out the oldest.
    sent_.push_back(text);
    if (sent_.size() > RememberedSends)
        sent_.pop_front();
    if (socket_->writeDatagram(text, to, port) == text.size())
        return true;
    postError(socket_->errorString());
    return false;
}

bool UdpSocket::isOwnEcho(const QByteArray& text)
{
    const auto found = std::find(sent_.begin(), sent_.end(), text);
    if (found == sent_.end())
        return false;
    // Erasing only one match: two identical sends absorb two identical echoes, and a third arrival
    // raises an event.
    sent_.erase(found);
    return true;
}

void UdpSocket::readPending()
{
    while (socket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_->receiveDatagram();
        if (!datagram.isValid() || isOwnEcho(datagram.data()))
            continue;
        QHostAddress sender = datagram.senderAddress();
        bool mapped = false;
        const quint32 v4 = sender.toIPv4Address(&mapped);
        if (mapped)
            sender = QHostAddress(v4);
        const QByteArray text = datagram.data();
        const QByteArray from = sender.toString().toLatin1();
        events_.Post([this, text, from] { emit ReceiveEvent(text, from); });
    }
}

void UdpSocket::postError(const QString& description)
{
    const QByteArray text = description.toLatin1();
    events_.Post([this, text] { emit ErrorEvent(text); });
}
