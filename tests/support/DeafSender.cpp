/*
 * Runs a peer that only sends. ConnectDeaf makes each connection, and DeafSender's thread loops:
 * it connects and sends a repeated frame until its time runs out or the destructor sets stop_. It
 * counts connections, program-ended connections and bytes in atomics that the test reads
 * meanwhile.
 */
#include "support/DeafSender.h"

#include "support/Ipv4Address.h"

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

int ConnectDeaf(const QByteArray& fromAddress, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // Set before connecting, so that the window offered to the program is small from the start.
    const int smallest = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    // Sends give up now and then, so that the sender sees its time run out.
    const timeval wait{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    // Port 0 lets the system choose the local port.
    const sockaddr_in from = Ipv4Address(fromAddress, 0);
    const sockaddr_in to = Ipv4Address("127.0.0.1", port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0
        || connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// thread_ is the last member, so the atomics are initialised before the thread starts using them.
DeafSender::DeafSender(const QByteArray& fromAddress, quint16 port, const QByteArray& frame, int durationMs)
    : thread_([=, this] { run(fromAddress, port, frame, durationMs); })
{
}

DeafSender::~DeafSender()
{
    // A send in progress can hold the thread for up to its one-second timeout before it sees
    // stop_.
    stop_ = true;
    thread_.join();
}

void DeafSender::run(QByteArray fromAddress, quint16 port, QByteArray frame, int durationMs)
{
    // Frames in blocks of about 64 kB: one send call each.
    QByteArray block;
    // Only whole frames are added, so each block ends on a frame boundary.
    while (block.size() < 64 * 1024)
        block += frame;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    const auto timeLeft = [&] { return !stop_ && std::chrono::steady_clock::now() < end; };
    while (timeLeft()) {
        const int fd = ConnectDeaf(fromAddress, port);
        if (fd < 0) {
            // While the program refuses connections, the thread tries again every 100 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        ++connections_;
        for (qsizetype done = 0; timeLeft();) {
            const ssize_t n = send(fd, block.constData() + done, size_t(block.size() - done), MSG_NOSIGNAL);
            // EAGAIN here is the send timeout running out because the program is not reading, and
            // the send is tried again.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0) {
                ++closed_;
                break;
            }
            sent_ += n;
            // The offset wraps within the block, so a partial send resumes mid-frame and the
            // stream stays an unbroken run of frames.
            done = (done + n) % block.size();
        }
        // A connection ended by the time running out is closed without counting in closed_.
        close(fd);
    }
    ended_ = true;
}
