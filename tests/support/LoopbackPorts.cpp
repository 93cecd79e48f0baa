#include "support/LoopbackPorts.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

#include <deque>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int FirstPort = 20000;
constexpr int LastPort = 32767; // the kernel's outgoing ports start above
constexpr int Attempts = 200;
constexpr size_t HeldReservations = 64;

// Lock files of the ports this process handed out last; the oldest go, so
// a long --gtest_repeat runs out of neither ports nor file descriptors.
std::deque<int>& reservations()
{
    static std::deque<int> held;
    return held;
}

bool reserve(int port)
{
    const QString folder = QDir::tempPath() + "/zek1-test-ports";
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder + '/' + QString::number(port));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // Also refused for a port this process holds already: flock locks
    // belong to the open file, not the process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    auto& held = reservations();
    held.push_back(fd);
    if (held.size() > HeldReservations) {
        ::close(held.front());
        held.pop_front();
    }
    return true;
}

bool bindable(int first, int count, const QHostAddress& address)
{
    for (int port = first; port < first + count; ++port) {
        QTcpServer probe;
        if (!probe.listen(address, quint16(port)))
            return false;
    }
    return true;
}

} // namespace

quint16 FreeLoopbackPorts(int count, const QHostAddress& address)
{
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const int first = QRandomGenerator::global()->bounded(FirstPort, LastPort - count + 2);
        bool reserved = true;
        for (int port = first; port < first + count && reserved; ++port)
            reserved = reserve(port);
        if (reserved && bindable(first, count, address))
            return quint16(first);
    }
    return 0;
}

quint16 FreeLoopbackPort(const QString& address)
{
    return FreeLoopbackPorts(1, QHostAddress(address));
}
