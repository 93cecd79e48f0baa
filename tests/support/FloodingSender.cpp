/*
 * Drives one blocking connection to a server from its own thread. The constructor connects and
 * starts run, which sends head, the blocks and tail in order, then reads until the awaited text
 * and publishes the outcome in atomics. The destructor waits for run before closing the socket.
 */
#include "support/FloodingSender.h"

#include "support/Ipv4Address.h"

#include <sys/socket.h>
#include <unistd.h>

FloodingSender::FloodingSender(const QByteArray& fromAddress, quint16 port, const QByteArray& head,
                               const QByteArray& block, int blocks, const QByteArray& tail, const QByteArray& awaited)
    : fd_(::socket(AF_INET, SOCK_STREAM, 0))
{
    const sockaddr_in from = Ipv4Address(fromAddress, 0);
    const sockaddr_in to = Ipv4Address("127.0.0.1", port);
    // Without these timeouts, a server that stops reading or never answers would hold run, and so
    // the destructor, forever.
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
    // Joined before closing, so run never uses a closed descriptor; the join can wait out the 60 s
    // timeouts.
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
}

bool FloodingSender::sendAll(const QByteArray& bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        // Zero or an error, including a timeout, ends the sending.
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
    // The answer builds up across reads, so awaited text split over two reads is still found.
    while (ok && !answer.contains(awaited)) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        ok = n > 0;
        answer.append(buffer, n > 0 ? n : 0);
    }
    // answered_ is set before ended_, so once Ended reads true, Answered is final.
    answered_ = ok;
    ended_ = true;
}
