#include "sync/ConfinedFiles.h"

#include "platform/durability/DurableReplace.h"
#include "platform/durability/SyncThreads.h"
#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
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
    void release() { fd_ = -1; }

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
        rt::RaiseDiskFailure(errno, rt::PathBytes(real), rt::Missing::File);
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

// The new file of the target, made through `fill` under an unfinished
// name beside it (rt::PreparedFile): its rename replaces a plain file, and
// a link put there meanwhile is refused, never written through.
struct Replacement {
    std::shared_ptr<rt::PreparedFile> file;
    rt::Written written;
};

template <typename Fill>
Replacement prepare(const QString& path, Fill&& fill)
{
    auto file = std::make_shared<rt::PreparedFile>(ConfinedPath(path));
    rt::WrittenSoFar written;
    fill(file->fd(), [&](const char* bytes, qint64 size) {
        rt::WriteAll(file->fd(), bytes, size);
        written.Add(bytes, size);
    });
    return {std::move(file), written.Result()};
}

// The copy's bytes and time, on a sync thread: a log of hundreds of
// megabytes is read and written there, never on the loop. From the
// source's start, whoever read it before (pread: the descriptor's offset
// is not touched). 0, or the errno met.
int copyBytes(int in, int out, const struct timespec& modified, rt::Written& written)
{
    rt::WrittenSoFar so;
    static constexpr qint64 Chunk = 1 << 20;
    const std::unique_ptr<char[]> chunk(new char[Chunk]);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(in, chunk.get(), Chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, chunk.get() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return errno;
            if (w == 0)
                return ENOSPC;
            done += w;
        }
        so.Add(chunk.get(), n);
        at += n;
    }
    // The time is set after the last byte, or the write would renew it.
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    if (::futimens(out, times) != 0)
        return errno;
    written = so.Result();
    return 0;
}

// The new file is made under its unfinished name at once (a refused or
// missing folder fails the step); its bytes are copied, synced, read back
// and renamed on the sync threads, its folder synced through the
// durability point. `in` is the copy's own descriptor of the source.
void copyInBackground(int in, const struct stat& st, const QString& to, QObject* context, rt::Placed done)
{
    const auto source = std::make_shared<Descriptor>(in);
    const auto file = std::make_shared<rt::PreparedFile>(ConfinedPath(to));
    const auto written = std::make_shared<rt::Written>();
    const QByteArray path = rt::PathBytes(file->Path());
    rt::SyncPool().Run(
        rt::SyncThreads::Lane::Rewrites,
        [source, file, written, modified = st.st_mtim] { return copyBytes(source->get(), file->fd(), modified, *written); },
        context,
        [file, written, path, context, done = std::move(done)](int error) {
            if (error != 0) {
                const rt::DiskFailure failure = rt::DiskFailureOf(error, path);
                done({failure.number, "its copy could not be written: " + failure.words});
                return;
            }
            rt::PutInPlaceInBackground({path, file->fd(), *written, [f = file.get()] { return f->Rename(); }}, file,
                                       context, done);
        });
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
    const Replacement r = prepare(path, [&](int, auto&& write) { write(bytes.constData(), bytes.size()); });
    r.file->PutInPlace();
}

HeldFile::HeldFile(const QString& path) : path_(path), real_(ConfinedFile(path)), fd_(openToRead(path, st_)) {}

HeldFile::~HeldFile() { ::close(fd_); }

QDateTime HeldFile::Modified() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st_.st_mtim.tv_sec) * 1000 + st_.st_mtim.tv_nsec / 1000000);
}

bool HeldFile::StillNamed() const
{
    struct stat now;
    return ::lstat(rt::PathBytes(real_).constData(), &now) == 0 && now.st_dev == st_.st_dev && now.st_ino == st_.st_ino
        && now.st_size == st_.st_size && now.st_mtim.tv_sec == st_.st_mtim.tv_sec
        && now.st_mtim.tv_nsec == st_.st_mtim.tv_nsec;
}

void CopyConfinedFileInBackground(const QString& from, const QString& to, QObject* context, rt::Placed done)
{
    struct stat st;
    Descriptor in(openToRead(from, st));
    const int fd = in.get();
    in.release();
    copyInBackground(fd, st, to, context, std::move(done));
}

void CopyConfinedFileInBackground(const HeldFile& from, const QString& to, QObject* context, rt::Placed done)
{
    struct stat st;
    if (::fstat(from.fd(), &st) != 0)
        rt::Raise(rt::ErrDeviceIO);
    // Its own descriptor: the held file may be gone before the copy is.
    const int fd = ::fcntl(from.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        rt::RaiseDiskFailure(errno, rt::PathBytes(from.Path()), rt::Missing::File);
    copyInBackground(fd, st, to, context, std::move(done));
}
