#include "common/SingleInstanceLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A copy that ends removes its file; a copy that opened the file just
// before may then hold one that is no longer there, so it tries again.
constexpr int Tries = 3;
// A lock file is a few short lines; more is not read.
constexpr int MaxContent = 4096;

// The lock this process holds, for an end that runs no destructor.
SingleInstanceLock* held = nullptr;

QByteArray systemError(int error) { return QByteArray(std::strerror(error)); }

QByteArray readContent(int fd)
{
    QByteArray content(MaxContent, '\0');
    const ssize_t got = ::pread(fd, content.data(), content.size(), 0);
    content.truncate(got > 0 ? got : 0);
    return content;
}

bool isFileAtPath(int fd, const QByteArray& path)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino;
}

// Replaces the content, for a second copy to read. It is not synced: a
// start must not wait for the disk, nor end when its syncs fail, and a
// file a power cut leaves empty or garbled is taken over anyway. 0, or why
// not.
int writeContent(int fd, const QByteArray& content)
{
    if (::ftruncate(fd, 0) != 0)
        return errno;
    for (qsizetype done = 0; done < content.size();) {
        const ssize_t wrote = ::pwrite(fd, content.constData() + done, content.size() - done, done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : ENOSPC;
        done += wrote;
    }
    return 0;
}

// Opens the file, made when missing. The link is never followed: a link
// planted there must not lead the program to empty another file. Sets
// `made` when this call made it.
int openLockFile(const QByteArray& path, bool& made)
{
    for (int attempt = 0; attempt < Tries; ++attempt) {
        made = true;
        int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        made = false;
        fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Removed between the two opens by the copy that held it.
    }
    return -1;
}
} // namespace

SingleInstanceLock::Claim SingleInstanceLock::Take(const QString& path, const QByteArray& programName)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray content = QByteArray::number(QCoreApplication::applicationPid()) + '\n' + programName + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
    Claim claim;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        bool made = false;
        const int fd = openLockFile(name, made);
        if (fd < 0) {
            claim.errorNumber = errno;
            claim.error = systemError(errno);
            return claim;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                claim.holder = HolderNamedIn(readContent(fd));
            else
                claim.error = systemError(claim.errorNumber = errno);
            claim.heldElsewhere = claim.error.isEmpty();
            ::close(fd);
            return claim;
        }
        if (!isFileAtPath(fd, name)) {
            ::close(fd);
            continue;
        }
        claim.tookOver = !made;
        claim.leftOver = claim.tookOver ? readContent(fd) : QByteArray();
        if (const int error = writeContent(fd, content); error != 0) {
            ::unlink(name.constData());
            ::close(fd);
            claim.errorNumber = error;
            claim.error = systemError(error);
            return claim;
        }
        claim.lock.reset(new SingleInstanceLock(fd, path));
        return claim;
    }
    claim.error = "replaced again at every try";
    claim.errorNumber = EAGAIN;
    return claim;
}

SingleInstanceLock::SingleInstanceLock(int fd, const QString& path) : fd_(fd), path_(path) { held = this; }

SingleInstanceLock::~SingleInstanceLock()
{
    if (held == this)
        held = nullptr;
    removeFile();
    ::close(fd_);
}

void SingleInstanceLock::RemoveHeldFile()
{
    if (held)
        held->removeFile();
}

void SingleInstanceLock::removeFile() const
{
    const QByteArray name = QFile::encodeName(path_);
    // Only the file still held: one put in its place is another copy's.
    if (isFileAtPath(fd_, name))
        ::unlink(name.constData());
}

qint64 SingleInstanceLock::HolderNamedIn(const QByteArray& content)
{
    const qsizetype end = content.indexOf('\n');
    bool number = false;
    const qint64 pid = (end < 0 ? content : content.first(end)).trimmed().toLongLong(&number);
    return number && pid > 0 ? pid : 0;
}
