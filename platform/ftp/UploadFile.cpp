#include "platform/ftp/UploadFile.h"

#include "platform/runtime/DiskSync.h"
#include "platform/runtime/NoFollowFiles.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <utility>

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
int nameNameless(int fd, const QByteArray& name, const QByteArray& descriptors)
{
    if (::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    const QByteArray self = descriptors + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}
} // namespace

// The file while it arrives: nameless, or under its unfinished name until
// it takes its own.
struct UploadFile::Arriving {
    int fd = -1;
    QByteArray temp;
    bool named = false;
    ~Arriving()
    {
        if (!named && !temp.isEmpty())
            ::unlink(temp.constData());
        if (fd >= 0)
            ::close(fd);
    }
    // A name of its own first, then the one it replaces, swapped in one
    // step: 0, or the errno. On the thread that puts it in place.
    int Rename(const QByteArray& path, const QByteArray& descriptors)
    {
        for (int i = 0; i < 100 && temp.isEmpty(); ++i) {
            const QByteArray name = unfinishedName(path);
            if (const int error = nameNameless(fd, name, descriptors); error == 0)
                temp = name;
            else if (error != EEXIST)
                return error;
        }
        if (temp.isEmpty())
            return EEXIST;
        if (::rename(temp.constData(), path.constData()) != 0)
            return errno;
        named = true;
        return 0;
    }
};

void UploadFile::SetDescriptorFolderForTests(const QByteArray& folder) { descriptorFolder() = folder; }

bool UploadFile::Open()
{
    const QByteArray folder = path_.left(path_.lastIndexOf('/') + 1);
    // Nameless until complete, so a crash or a kill leaves nothing behind.
    // It can be named later only through the descriptor folder (most
    // programs may not link a descriptor itself): without one, and on a
    // file system without nameless files, it gets an unfinished name at once.
    file_ = std::make_shared<Arriving>();
    int fd = -1;
    int error = EOPNOTSUPP;
    if (::access(descriptorFolder().constData(), F_OK) == 0) {
        fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        error = errno;
    }
    for (int i = 0; i < 100 && fd < 0 && error != EACCES && error != ENOENT && error != ENOSPC; ++i) {
        file_->temp = unfinishedName(path_);
        fd = ::open(file_->temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
    }
    if (fd < 0) {
        fail(systemError(error));
        file_->temp.clear(); // a name tried, not made: perhaps another's
        file_.reset();
        return false;
    }
    // Marked in flight (NoFollowFiles.h) until it has its name.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // A replaced file keeps its permissions.
    struct stat existing {};
    if (::stat(path_.constData(), &existing) == 0)
        ::fchmod(fd, existing.st_mode & 07777);
    file_->fd = fd;
    return true;
}

bool UploadFile::Write(const QByteArray& bytes)
{
    if (!error_.isEmpty() || !file_ || file_->fd < 0)
        return false;
    const int fd = file_->fd;
    // Written straight through, so a full disk shows at this write with the
    // system's own reason.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? systemError(errno) : QStringLiteral("nothing written"));
            return false;
        }
        written_.Add(bytes.constData() + done, n);
        done += n;
    }
    const qint64 written = written_.Size();
    if (written - writtenBack_ >= WriteBackBytes) {
        ::sync_file_range(fd, writtenBack_, 0, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = written;
    }
    return true;
}

bool UploadFile::Commit(QObject* context, rt::Placed done)
{
    const std::shared_ptr<Arriving> file = std::exchange(file_, nullptr);
    if (!file || file->fd < 0 || !error_.isEmpty())
        return false;
    rt::PutInPlaceInBackground({path_, file->fd, written_.Result(),
                                [file = file.get(), path = path_, descriptors = descriptorFolder()] {
                                    return file->Rename(path, descriptors);
                                }},
                               file, context, std::move(done));
    return true;
}

void UploadFile::fail(const QString& why)
{
    if (error_.isEmpty())
        error_ = why;
}
