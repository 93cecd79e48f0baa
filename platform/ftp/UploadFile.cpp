#include "platform/ftp/UploadFile.h"

#include "platform/runtime/DiskSync.h"
#include "platform/runtime/NoFollowFiles.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Received bytes the disk is asked to start writing, this many at a time:
// the flush before the file takes its name then has little left to wait for.
constexpr qint64 WriteBackBytes = 2 * 1024 * 1024;

QByteArray& descriptorFolder()
{
    static QByteArray folder = "/proc/self/fd/";
    return folder;
}

// The system's reason for the error number.
QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// An unfinished name beside the target (NoFollowFiles.h): no reader of the
// folder takes it for a received file, and a cleanup knows it by its mark.
QByteArray unfinishedName(const QByteArray& path)
{
    return path + rt::UnfinishedMark + QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

// A name for the nameless file of fd: by the descriptor itself where this
// program may (it needs to read any folder), else through the process's
// descriptor folder. 0, or the errno.
int nameNameless(int fd, const QByteArray& name)
{
    if (::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    const QByteArray self = descriptorFolder() + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}
} // namespace

void UploadFile::SetDescriptorFolderForTests(const QByteArray& folder) { descriptorFolder() = folder; }

UploadFile::~UploadFile()
{
    if (fd_ >= 0) {
        if (!temp_.isEmpty())
            ::unlink(temp_.constData());
        ::close(fd_);
    }
}

bool UploadFile::Open()
{
    const QByteArray folder = path_.left(path_.lastIndexOf('/') + 1);
    // Nameless until complete, so a crash or a kill leaves nothing behind.
    // It can be named later only through the descriptor folder (most
    // programs may not link a descriptor itself): without one, and on a
    // file system without nameless files, it gets an unfinished name at once.
    int fd = -1;
    int error = EOPNOTSUPP;
    if (::access(descriptorFolder().constData(), F_OK) == 0) {
        fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        error = errno;
    }
    for (int i = 0; i < 100 && fd < 0 && error != EACCES && error != ENOENT && error != ENOSPC; ++i) {
        temp_ = unfinishedName(path_);
        fd = ::open(temp_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
    }
    if (fd < 0) {
        fail(systemError(error));
        temp_.clear();
        return false;
    }
    // Marked in flight (NoFollowFiles.h) until it has its name.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // A replaced file keeps its permissions.
    struct stat existing {};
    if (::stat(path_.constData(), &existing) == 0)
        ::fchmod(fd, existing.st_mode & 07777);
    fd_ = fd;
    return true;
}

bool UploadFile::Write(const QByteArray& bytes)
{
    if (!error_.isEmpty() || fd_ < 0)
        return false;
    // Written straight through, so a full disk shows at this write with the
    // system's own reason.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? systemError(errno) : QStringLiteral("nothing written"));
            return false;
        }
        done += n;
        written_ += n;
    }
    if (written_ - writtenBack_ >= WriteBackBytes) {
        ::sync_file_range(fd_, writtenBack_, 0, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = written_;
    }
    return true;
}

bool UploadFile::Commit()
{
    if (fd_ < 0)
        return false;
    // A full disk may show first when the data goes to the disk.
    if (error_.isEmpty()) {
        if (const int error = rt::Disk().SyncData(fd_); error != 0)
            fail(systemError(error));
    }
    // A name of its own first: the one it replaces is swapped in one step.
    for (int i = 0; i < 100 && error_.isEmpty() && temp_.isEmpty(); ++i) {
        const QByteArray name = unfinishedName(path_);
        if (const int error = nameNameless(fd_, name); error == 0)
            temp_ = name;
        else if (error != EEXIST)
            fail(systemError(error));
    }
    if (error_.isEmpty() && ::rename(temp_.constData(), path_.constData()) != 0)
        fail(systemError(errno));
    if (!error_.isEmpty() && !temp_.isEmpty())
        ::unlink(temp_.constData());
    ::close(fd_);
    fd_ = -1;
    return error_.isEmpty();
}

void UploadFile::fail(const QString& why)
{
    if (error_.isEmpty())
        error_ = why;
}
