/*
 * Creates raw IPv4 POSIX sockets with SO_REUSEADDR and SO_REUSEPORT so that a listening socket and
 * an outgoing connection can bind the same local address and port; the descriptors are then handed
 * to Qt. Failures return -1 with the failing step and the system error text in error, closing any
 * socket already made.
 */
#include "SharedPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvnmodule {

namespace {

constexpr int Backlog = 8;

// Reads errno, so it must run before any other call can change it.
QByteArray reason(const char* what) { return QByteArray(what) + ": " + std::strerror(errno); }

int fail(int fd, const char* what, QByteArray& error)
{
    error = reason(what);
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool toAddress(const QByteArray& address, int port, sockaddr_in& out)
{
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(quint16(port));
    // Only valid dotted IPv4 text gives 1; host names such as localhost are refused.
    return ::inet_pton(AF_INET, address.constData(), &out.sin_addr) == 1;
}

// A socket whose port another socket of ours may use at the same time.
int sharingSocket(const QByteArray& address, int port, QByteArray& error)
{
    sockaddr_in local;
    if (!toAddress(address, port, local)) {
        error = "not a dotted IPv4 address: " + address;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return fail(fd, "socket", error);
    const int on = 1;
    // Both options go on every socket made here, which is what lets two of them share a port;
    // binding port 0 gets a free one.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        return fail(fd, "setsockopt", error);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return fail(fd, "bind", error);
    return fd;
}

} // namespace

int ListenSharing(const QByteArray& address, int port, QByteArray& error)
{
    const int fd = sharingSocket(address, port, error);
    if (fd < 0)
        return -1;
    if (::listen(fd, Backlog) != 0)
        return fail(fd, "listen", error);
    return fd;
}

int ConnectFrom(const QByteArray& address, int localPort, const QByteArray& host, int port, int waitMs,
                QByteArray& error)
{
    sockaddr_in remote;
    if (!toAddress(host, port, remote)) {
        error = "not a dotted IPv4 address: " + host;
        return -1;
    }
    const int fd = sharingSocket(address, localPort, error);
    if (fd < 0)
        return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The socket is non-blocking, so connect returns EINPROGRESS and poll bounds the wait to
    // waitMs.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)
        return fail(fd, "connect", error);
    pollfd waiting{fd, POLLOUT, 0};
    // A timeout (0) and a poll error (-1) are both reported as a timed-out connect.
    if (::poll(&waiting, 1, waitMs) != 1) {
        errno = ETIMEDOUT;
        return fail(fd, "connect", error);
    }
    int result = 0;
    socklen_t length = sizeof result;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
    // Writability only shows the attempt ended; SO_ERROR holds its outcome, such as a refused
    // connection.
    if (result != 0) {
        errno = result;
        return fail(fd, "connect", error);
    }
    // The descriptor is returned still in non-blocking mode.
    return fd;
}

int LocalPortOf(int fd)
{
    sockaddr_in local;
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

} // namespace kvnmodule
