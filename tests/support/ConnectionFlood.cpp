/*
 * Opens many non-blocking loopback connections and drives them with poll: Open starts them, Send
 * writes once on each as it becomes writable, and Await reads until each has seen a given byte.
 * All three share the descriptor list fds_, which the destructor closes. Send and Await each take
 * one deadline for all connections together. Two free helpers lower a child's handle limit and
 * read a process's CPU time from /proc.
 */
#include "support/ConnectionFlood.h"

#include <QDeadlineTimer>
#include <QFile>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

ConnectionFlood::ConnectionFlood()
{
    rlimit limit{};
    // The limit is raised only when the soft limit is below the hard one, and a failure to raise
    // it is ignored, so Open may then stop early.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

ConnectionFlood::~ConnectionFlood()
{
    for (int fd : fds_)
        close(fd);
}

void ConnectionFlood::Open(const QByteArray& fromAddress, quint16 port, int count)
{
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, fromAddress.constData(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // At the first socket the system refuses, no more are opened; Size tells how many were.
        if (fd < 0)
            return;
        fds_.push_back(fd);
        // A connection whose bind fails is kept but never connected. A non-blocking connect
        // returns before the handshake ends and its result is not checked; Send's poll shows when
        // it is up.
        if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0)
            connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
}

int ConnectionFlood::Send(const std::function<QByteArray(int)>& bytes, int waitMs)
{
    std::vector<pollfd> waiting;
    // index[k] keeps each waiting entry's position in fds_, so bytes(i) still gets the
    // connection's own number after other entries are erased.
    std::vector<int> index;
    for (size_t i = 0; i < fds_.size(); ++i) {
        waiting.push_back({fds_[i], POLLOUT, 0});
        index.push_back(int(i));
    }
    int sent = 0;
    const QDeadlineTimer deadline(waitMs);
    while (!waiting.empty() && !deadline.hasExpired()) {
        if (poll(waiting.data(), waiting.size(), int(deadline.remainingTime())) <= 0)
            break;
        // Walked from the end so that erasing entry k leaves the entries still to visit where they
        // were.
        for (size_t k = waiting.size(); k-- > 0;) {
            if (waiting[k].revents == 0)
                continue;
            // Only a plain POLLOUT gets bytes; any other event, such as an error or hang-up, drops
            // the connection unsent. A connection counts as sent only when one send took the whole
            // text.
            if (waiting[k].revents == POLLOUT) {
                const QByteArray text = bytes(index[k]);
                sent += send(waiting[k].fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL) == text.size() ? 1 : 0;
            }
            waiting.erase(waiting.begin() + qsizetype(k));
            index.erase(index.begin() + qsizetype(k));
        }
    }
    return sent;
}

int ConnectionFlood::Await(char byte, int waitMs)
{
    std::vector<pollfd> waiting;
    for (int fd : fds_)
        waiting.push_back({fd, POLLIN, 0});
    int heard = 0;
    const QDeadlineTimer deadline(waitMs);
    while (!waiting.empty() && !deadline.hasExpired()) {
        if (poll(waiting.data(), waiting.size(), int(deadline.remainingTime())) <= 0)
            break;
        for (size_t k = waiting.size(); k-- > 0;) {
            if (waiting[k].revents == 0)
                continue;
            char bytes[512];
            const ssize_t got = recv(waiting[k].fd, bytes, sizeof bytes, 0);
            // Each read is searched on its own, which is enough to find a single byte.
            const bool received = got > 0 && std::memchr(bytes, byte, size_t(got));
            heard += received ? 1 : 0;
            // A connection stays while it gets bytes without the awaited one, and leaves once the
            // byte is seen or at end of stream or error.
            if (received || got <= 0)
                waiting.erase(waiting.begin() + qsizetype(k));
        }
    }
    return heard;
}

void LimitHandles(QProcess& process, int handles)
{
    // The modifier runs in the child before the program starts, so only the child's soft and hard
    // limits change.
    process.setChildProcessModifier([handles] {
        const rlimit limit{rlim_t(handles), rlim_t(handles)};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
}

double ProcessCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing bracket: state is field 3,
    // user time 14 and system time 15, in clock ticks.
    const QByteArrayList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Field 15 is index 12 after the bracket, so at least 13 fields are needed.
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}
