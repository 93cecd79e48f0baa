#include "platform/durability/KeptOpenFile.h"

#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

KeptOpenFile::~KeptOpenFile() { close(); }

bool KeptOpenFile::Append(const QByteArray& name, const QByteArray& bytes)
{
    off_t size = 0;
    const bool kept = fd_ >= 0 && name == name_ && stillNamesOpenFile(&size);
    if (kept && size != end_) { // grew by bytes not written here
        close();
        return false;
    }
    if (!kept)
        open(name);
    qint64 written = 0;
    if (const int error = writeWhole(bytes, written)) {
        Durability().WriteFailed(path_, error);
        // A record cut short would be read as a damaged one and hold up
        // the whole file: it is taken back.
        if (written > 0)
            (void)::ftruncate(fd_, ::lseek(fd_, 0, SEEK_CUR) - written);
        close(); // the next record tries the file afresh
        RaiseWriteFailure(error);
    }
    // Where the record landed: past bytes another process appended just
    // before it, which the next record finds, as the file then ends
    // elsewhere than expected.
    Durability().Written(fd_, path_, created_, ::lseek(fd_, 0, SEEK_CUR) - written, bytes);
    end_ += written;
    created_ = false;
    return true;
}

int KeptOpenFile::writeWhole(const QByteArray& bytes, qint64& written) const
{
    // A write cut short says nothing of why: the next one, of the rest,
    // meets the error itself (no room, or a failing device), which the
    // operator is told rather than a guess.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        written += n;
    }
    return 0;
}

bool KeptOpenFile::Retire(const QByteArray& name)
{
    if (fd_ < 0 || name != name_ || !Durability().Lost(fd_))
        return false;
    close();
    return true;
}

QByteArray KeptOpenFile::RetireFailed()
{
    const QByteArray name = name_;
    return Retire(name) ? name : QByteArray();
}

bool KeptOpenFile::Release(const QByteArray& name)
{
    if (name != name_)
        return false;
    const bool grew = fd_ >= 0 && grewOtherwise();
    close();
    return grew;
}

bool KeptOpenFile::grewOtherwise() const
{
    struct stat opened {};
    return ::fstat(fd_, &opened) == 0 && opened.st_size != end_;
}

bool KeptOpenFile::Holds(const QByteArray& name) const { return fd_ >= 0 && name == name_ && stillNamesOpenFile(); }

bool KeptOpenFile::stillNamesOpenFile(off_t* size) const
{
    // A link put in the file's place is not followed: the name is opened
    // afresh, and refused. The name's own look gives the open file's length
    // too, so no second look is needed for bytes another process appended.
    struct stat named {};
    if (::lstat(path_.constData(), &named) != 0 || named.st_dev != device_ || named.st_ino != inode_)
        return false;
    if (size)
        *size = named.st_size;
    return true;
}

void KeptOpenFile::open(const QByteArray& name)
{
    close();
    const QString path = ResolveAbsolute(name);
    const QByteArray bytes = PathBytes(path);
    int fd = -1;
    try {
        fd = OpenToWrite(path, O_APPEND | O_CREAT);
    } catch (const RuntimeError& e) {
        // Records are held back as by a write that fails: said once an
        // episode, on standard error too, not only per record.
        Durability().OpenFailed(bytes, e);
        throw;
    }
    struct stat opened {};
    ::fstat(fd, &opened);
    fd_ = fd;
    name_ = name;
    path_ = bytes;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    // An empty file may be new (or one whose first record the disk
    // refused): its folder is synced with its first record.
    created_ = opened.st_size == 0;
    end_ = opened.st_size;
}

void KeptOpenFile::close()
{
    if (fd_ >= 0)
        Durability().Close(fd_); // after the sync of what was written on it
    fd_ = -1;
    name_.clear();
    path_.clear();
}

} // namespace rt
