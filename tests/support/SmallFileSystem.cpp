#include "SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const Filler = "zz-filler";

} // namespace

SmallFileSystem::SmallFileSystem(const QString& folder, qint64 sizeBytes) : folder_(folder)
{
    QDir().mkpath(folder);
    const QByteArray options = "size=" + QByteArray::number(sizeBytes);
    mounted_ = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
    if (!mounted_)
        why_ = "cannot mount a small file system over " + folder.toUtf8() + ": " + std::strerror(errno);
    else
        startUnmounter();
}

// A small process that unmounts the file system as soon as this test
// process lets go of a pipe to it: at the end of the test, and also when
// the test process is killed (a time-out), which runs no destructor.
void SmallFileSystem::startUnmounter()
{
    const QByteArray path = QFile::encodeName(folder_);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    unmounter_ = ::fork();
    if (unmounter_ == 0) {
        // Only the pipe kept: no other descriptor of the test (a socket a
        // peer waits to see closed, the output a runner reads to its end)
        // lives on in this process.
        ::dup2(ends[0], 0);
        ::close_range(1, ~0U, 0);
        char byte = 0;
        while (::read(0, &byte, 1) < 0 && errno == EINTR) {
        }
        // Lazy: a program still holding a file below it does not keep the
        // mount alive past the test.
        ::umount2(path.constData(), MNT_DETACH);
        ::_exit(0);
    }
    ::close(ends[0]);
    pipe_ = ends[1];
    if (unmounter_ < 0)
        ::close(std::exchange(pipe_, -1));
}

SmallFileSystem::~SmallFileSystem()
{
    if (!mounted_)
        return;
    if (unmounter_ < 0) {
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
        return;
    }
    // Waited for, so that a file system mounted again over the same folder
    // is never the one it unmounts.
    ::close(pipe_);
    while (::waitpid(unmounter_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool SmallFileSystem::fill()
{
    QFile f(folder_ + "/" + Filler);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(64 * 1024, '\0');
    while (f.write(block) == block.size() && f.flush()) {
    }
    f.close();
    // tmpfs counts in pages; a smaller block takes what a 64 KB one left.
    QFile tail(folder_ + "/" + Filler);
    if (tail.open(QIODevice::Append)) {
        const QByteArray byte(1, '\0');
        while (tail.write(byte) == 1 && tail.flush()) {
        }
    }
    return QFile::exists(folder_ + "/" + Filler);
}

void SmallFileSystem::freeUp()
{
    QFile::remove(folder_ + "/" + Filler);
}
