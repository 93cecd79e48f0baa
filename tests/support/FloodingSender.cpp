#include "support/FloodingSender.h"

#include <QFile>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
sockaddr_in ipv4(const QByteArray& address, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.constData(), &a.sin_addr);
    return a;
}
} // namespace

FloodingSender::FloodingSender(const QByteArray& fromAddress, quint16 port, const QByteArray& head,
                               const QByteArray& block, int blocks, const QByteArray& tail, const QByteArray& awaited)
    : fd_(::socket(AF_INET, SOCK_STREAM, 0))
{
    const sockaddr_in from = ipv4(fromAddress, 0);
    const sockaddr_in to = ipv4("127.0.0.1", port);
    const timeval wait{60, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    connected_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0
        && connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (connected_)
        thread_ = std::thread([=, this] { run(head, block, blocks, tail, awaited); });
    else
        ended_ = true;
}

FloodingSender::~FloodingSender()
{
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
}

bool FloodingSender::sendAll(const QByteArray& bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

void FloodingSender::run(const QByteArray& head, const QByteArray& block, int blocks, const QByteArray& tail,
                         const QByteArray& awaited)
{
    bool ok = sendAll(head);
    for (int i = 0; ok && i < blocks; ++i)
        ok = sendAll(block);
    ok = ok && sendAll(tail);
    QByteArray answer;
    char buffer[512];
    while (ok && !answer.contains(awaited)) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        ok = n > 0;
        answer.append(buffer, n > 0 ? n : 0);
    }
    answered_ = ok;
    ended_ = true;
}

qint64 ProcessResidentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
