#include "platform/runtime/KeptOpenFile.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

KeptOpenFile::~KeptOpenFile() { close(); }

void KeptOpenFile::Append(const QByteArray& name, const QByteArray& bytes)
{
    if (fd_ < 0 || name != name_ || !stillNamesOpenFile())
        open(name);
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    const ssize_t written = ::write(fd_, bytes.constData(), size_t(bytes.size()));
    if (written != bytes.size()) {
        // A full disk may take part of the bytes: the reader would meet half
        // a record, and the next record glued to it, so that part goes.
        if (written > 0 && end >= 0) {
            [[maybe_unused]] const int undone = ::ftruncate(fd_, end); // the step fails either way
        }
        close(); // the next record tries the file afresh
        Raise(ErrDiskFull);
    }
}

void KeptOpenFile::Release(const QByteArray& name)
{
    if (name == name_)
        close();
}

bool KeptOpenFile::stillNamesOpenFile() const
{
    struct stat named {};
    return ::stat(path_.constData(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
}

void KeptOpenFile::open(const QByteArray& name)
{
    close();
    const QString path = ResolveAbsolute(name);
    const QByteArray bytes = PathBytes(path);
    const int fd = ::open(bytes.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        RaiseCannotOpen(path);
    struct stat opened {};
    ::fstat(fd, &opened);
    fd_ = fd;
    name_ = name;
    path_ = bytes;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
}

void KeptOpenFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    name_.clear();
    path_.clear();
}

} // namespace rt
