#include "Unmounter.h"

#include <QFile>
#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

Unmounter::Unmounter(const QString& folder) : folder_(QFile::encodeName(folder))
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    child_ = ::fork();
    if (child_ == 0) {
        // Only the pipe kept: no other descriptor of the test (a socket a
        // peer waits to see closed, the output a runner reads to its end)
        // lives on in this process.
        ::dup2(ends[0], 0);
        ::close_range(1, ~0U, 0);
        char byte = 0;
        while (::read(0, &byte, 1) < 0 && errno == EINTR) {
        }
        ::umount2(folder_.constData(), MNT_DETACH);
        ::_exit(0);
    }
    ::close(ends[0]);
    pipe_ = ends[1];
    if (child_ < 0)
        ::close(std::exchange(pipe_, -1));
}

Unmounter::~Unmounter()
{
    if (child_ < 0) {
        ::umount2(folder_.constData(), MNT_DETACH);
        return;
    }
    ::close(pipe_);
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
}
