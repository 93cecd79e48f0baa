#include "platform/runtime/NoFollowFiles.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

namespace {
bool isLink(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A new file beside the target, made under a name nobody had: an existing
// name (a link put there included) is passed over for another.
int createBeside(const QString& path, QByteArray& made, mode_t mode)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        made = PathBytes(path) + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(made.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    RaiseCannotOpen(path);
}
} // namespace

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void RefuseLink(const QString& path)
{
    Raise(ErrPermissionDenied, PathBytes(path) + " is a symbolic link: refused");
}

bool IsSymbolicLink(const QString& path) { return isLink(PathBytes(path)); }

bool NameTaken(const QString& path)
{
    struct stat st {};
    return ::lstat(PathBytes(path).constData(), &st) == 0;
}

int OpenToWrite(const QString& path, int flags, mode_t mode)
{
    const QByteArray bytes = PathBytes(path);
    const int fd = ::open(bytes.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, mode);
    if (fd >= 0)
        return fd;
    // O_EXCL meets a link as an existing name, O_NOFOLLOW as a loop.
    if (errno == ELOOP || (errno == EEXIST && isLink(bytes)))
        RefuseLink(path);
    RaiseCannotOpen(path);
}

void WriteAll(int fd, const char* bytes, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Raise(ErrDiskFull);
        bytes += n;
        size -= n;
    }
}

void SetFileMode(const QString& path, mode_t mode)
{
    const QByteArray bytes = PathBytes(path);
    if (::fchmodat(AT_FDCWD, bytes.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0)
        return;
    if (isLink(bytes))
        RefuseLink(path);
    Raise(errno == ENOENT ? ErrFileNotFound : ErrPermissionDenied);
}

void ReplaceFile(const QString& path, const std::function<void(int fd)>& fill, std::optional<mode_t> mode)
{
    const QByteArray target = PathBytes(path);
    struct stat old {};
    const bool existed = ::lstat(target.constData(), &old) == 0;
    if (existed && S_ISLNK(old.st_mode))
        RefuseLink(path);
    if (existed && !mode)
        mode = old.st_mode & 07777;
    // Made private and given its rights before any byte is in it, so the
    // file is never readable with wider rights than it is meant to have.
    QByteArray made;
    const FileDescriptor out(createBeside(path, made, mode ? 0600 : 0666));
    try {
        if (mode && ::fchmod(out.get(), *mode) != 0)
            Raise(ErrPermissionDenied);
        fill(out.get());
        if (::fdatasync(out.get()) != 0)
            Raise(ErrDiskFull);
        // A link put there while the file was written is refused too.
        if (isLink(target))
            RefuseLink(path);
        if (::rename(made.constData(), target.constData()) != 0)
            Raise(ErrPermissionDenied);
    } catch (...) {
        ::unlink(made.constData());
        throw;
    }
}

} // namespace rt
