#include "sync/ConfinedFiles.h"

#include "platform/runtime/DiskSync.h"
#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void refuse(const QString& path, const char* why)
{
    rt::Raise(rt::ErrPermissionDenied, rt::PathBytes(path) + ' ' + why + ": refused");
}

// The path with every link resolved; empty when some part is missing.
QString realPath(const QString& path)
{
    char buffer[PATH_MAX];
    return ::realpath(rt::PathBytes(path).constData(), buffer) ? rt::PathFromBytes(buffer) : QString();
}

// The real path the name stands for, its folder resolved and checked
// against the real program folder; the name itself is not resolved.
QString realName(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = realPath(info.absolutePath());
    if (folder.isEmpty())
        rt::Raise(rt::ErrPathNotFound, rt::PathBytes(path) + ": its folder does not exist");
    const QString root = realPath(rt::ProgramFolder());
    if (root.isEmpty() || (folder != root && !folder.startsWith(root + '/')))
        refuse(path, "lies outside the program folder");
    return folder + '/' + info.fileName();
}

// What is there under the name: 0 when nothing is.
mode_t typeOf(const QString& real)
{
    struct stat st;
    return ::lstat(rt::PathBytes(real).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

void refuseUnlessPlain(const QString& path, mode_t type)
{
    if (type == S_IFLNK)
        refuse(path, "is a link");
    if (type != S_IFREG)
        refuse(path, "is not a plain file");
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opened without following a link and without waiting on a pipe; a plain
// file, or the step fails.
int openToRead(const QString& path, struct stat& st)
{
    const QString real = ConfinedFile(path);
    const int fd = ::open(rt::PathBytes(real).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            refuse(path, "is a link");
        const int error = errno;
        rt::ReportForeignOwner(error, rt::PathBytes(real));
        rt::Raise(error == ENOENT ? rt::ErrFileNotFound : rt::ErrPermissionDenied);
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse(path, "is not a plain file");
    }
    return fd;
}

// Hands the file's bytes to `take`, a chunk at a time.
template <typename Take>
void readAll(int fd, Take&& take)
{
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            rt::Raise(rt::ErrDeviceIO);
        if (n == 0)
            return;
        take(chunk, qint64(n));
    }
}

// Whether a file is synced before it takes the name.
enum class Synced { Yes, No };

// Writes through `fill` into a new file beside the target and renames it
// over the target: rename replaces whatever has the name, a link included,
// and never writes where a link leads.
template <typename Fill>
void replaceWith(const QString& path, Synced synced, Fill&& fill)
{
    const QString real = ConfinedPath(path);
    struct stat old;
    const bool existed = ::lstat(rt::PathBytes(real).constData(), &old) == 0;
    QByteArray part;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
        part = rt::PathBytes(real) + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        rt::ReportForeignOwner(errno, part);
        rt::Raise(rt::ErrPermissionDenied);
    }
    const Descriptor out(fd);
    try {
        if (existed)
            ::fchmod(fd, old.st_mode & 07777);
        fill(fd);
        if (const int error = synced == Synced::Yes ? rt::Disk().SyncData(fd) : 0)
            rt::RaiseWriteFailure(error);
        if (::rename(part.constData(), rt::PathBytes(real).constData()) != 0)
            rt::RaiseWriteFailure(errno);
    } catch (...) {
        ::unlink(part.constData());
        throw;
    }
}

} // namespace

QString ConfinedFile(const QString& path)
{
    const QString real = realName(path);
    const mode_t type = typeOf(real);
    if (type == 0)
        rt::Raise(rt::ErrFileNotFound, rt::PathBytes(path) + ": file not found");
    refuseUnlessPlain(path, type);
    return real;
}

QString ConfinedPath(const QString& path)
{
    const QString real = realName(path);
    const mode_t type = typeOf(real);
    if (type != 0)
        refuseUnlessPlain(path, type);
    return real;
}

bool IsRefused(const QString& path)
{
    try {
        ConfinedFile(path);
        return false;
    } catch (const rt::RuntimeError& e) {
        return e.number() == rt::ErrPermissionDenied;
    }
}

bool IsLink(const QString& path) { return typeOf(path) == S_IFLNK; }

QByteArray ReadConfinedFile(const QString& path, qint64 maxSize)
{
    struct stat st;
    const Descriptor in(openToRead(path, st));
    const QByteArray tooLarge = rt::PathBytes(path) + " is larger than " + QByteArray::number(maxSize) + " bytes: not read";
    if (st.st_size > maxSize)
        rt::Raise(rt::ErrBadRecord, tooLarge);
    QByteArray bytes;
    bytes.reserve(st.st_size);
    readAll(in.get(), [&](const char* chunk, qint64 n) {
        // It may grow while it is read.
        if (bytes.size() + n > maxSize)
            rt::Raise(rt::ErrBadRecord, tooLarge);
        bytes.append(chunk, n);
    });
    return bytes;
}

void WriteConfinedFile(const QString& path, const QByteArray& bytes)
{
    replaceWith(path, Synced::No, [&](int fd) { rt::WriteAll(fd, bytes.constData(), bytes.size()); });
}

void CopyConfinedFile(const QString& from, const QString& to)
{
    struct stat st;
    const Descriptor in(openToRead(from, st));
    replaceWith(to, Synced::Yes, [&](int fd) {
        readAll(in.get(), [&](const char* chunk, qint64 n) { rt::WriteAll(fd, chunk, n); });
        // The time is set after the last byte, or the write would renew it.
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        if (::futimens(fd, times) != 0)
            rt::RaiseWriteFailure(errno);
    });
}
