/*
 * Binds a Unix socket to the path and closes it without listening, so the file stays but nothing
 * accepts on it; the result is whether the bind worked, which fails when the path already exists.
 */
#include "support/DeadSocket.h"

#include <QByteArray>
#include <QFile>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool LeaveDeadSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, name.constData(), sizeof address.sun_path);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}
