#include "platform/ftp/UploadFile.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Received bytes the disk is asked to start writing, this many at a time:
// the flush before the file takes its name then has little left to wait for.
constexpr qint64 WriteBackBytes = 2 * 1024 * 1024;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Hidden, and no name a reader of the folder looks for.
QByteArray hiddenName(const QByteArray& folder)
{
    return folder + ".upload-" + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".part";
}
} // namespace

UploadFile::~UploadFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
        if (!temp_.isEmpty())
            ::unlink(temp_.constData());
    }
}

bool UploadFile::Open()
{
    const QByteArray folder = path_.left(path_.lastIndexOf('/') + 1);
    // Nameless until complete, so a crash or a kill leaves nothing behind;
    // a file system without nameless files gets a hidden name at once.
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    for (int i = 0; i < 100 && fd < 0 && errno != EACCES && errno != ENOENT && errno != ENOSPC; ++i) {
        temp_ = hiddenName(folder);
        fd = ::open(temp_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        fail(systemError());
        return false;
    }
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
            fail(n < 0 ? systemError() : QStringLiteral("nothing written"));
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
    if (error_.isEmpty() && ::fsync(fd_) != 0)
        fail(systemError());
    // A name of its own first: the one it replaces is swapped in one step.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
    for (int i = 0; i < 100 && error_.isEmpty() && temp_.isEmpty(); ++i) {
        const QByteArray name = hiddenName(path_.left(path_.lastIndexOf('/') + 1));
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
            temp_ = name;
        else if (errno != EEXIST)
            fail(systemError());
    }
    ::close(fd_);
    fd_ = -1;
    if (error_.isEmpty() && ::rename(temp_.constData(), path_.constData()) != 0)
        fail(systemError());
    if (error_.isEmpty())
        return true;
    if (!temp_.isEmpty())
        ::unlink(temp_.constData());
    return false;
}

void UploadFile::fail(const QString& why)
{
    if (error_.isEmpty())
        error_ = why;
}
