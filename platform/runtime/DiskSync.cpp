/*
 * Implements the system disk: syncs of files and folders and three ways to read back bytes a file
 * holds. Each read opens the file again through /proc, so a file its writer opened to append only
 * can still be read. The three reads differ in how far they may wait: InMemory never waits, InFile
 * may wait, and OnDisk reads past the system's memory.
 */
#include "platform/runtime/DiskSync.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace rt {

namespace {

// Turns a call's 0 or -1 into 0 or the errno it set.
int outcome(int result) { return result == 0 ? 0 : errno; }

// Opened afresh, by /proc, to read a file its writer opened to append only.
int openToRead(int fd, int flags)
{
    // The new descriptor is the reader's own, so closing it leaves the writer's open.
    return ::open(("/proc/self/fd/" + QByteArray::number(fd)).constData(), O_RDONLY | O_CLOEXEC | flags);
}

DiskSync*& installed()
{
    static DiskSync* disk = nullptr;
    return disk;
}

} // namespace

int DiskSync::SyncData(int fd) { return outcome(::fdatasync(fd)); }

int DiskSync::SyncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = outcome(::fsync(fd));
    ::close(fd);
    return error;
}

DiskRead DiskSync::InMemory(int fd, qint64 offset, qint64 size)
{
    const int reader = openToRead(fd, 0);
    if (reader < 0)
        return {DiskRead::Outcome::Failed, {}, errno};
    QByteArray bytes(size, Qt::Uninitialized);
    iovec into{bytes.data(), size_t(size)};
    // With RWF_NOWAIT the read fails instead of waiting when a part is not in memory; that
    // failure, or a short read, is Failed.
    const ssize_t got = ::preadv2(reader, &into, 1, offset, RWF_NOWAIT);
    const int error = got < 0 ? errno : 0;
    ::close(reader);
    // Checked before the size, since a file system that refuses RWF_NOWAIT gives this error and no
    // bytes.
    if (error == EOPNOTSUPP)
        return {DiskRead::Outcome::NotDirectly, {}, error};
    if (got != size)
        return {DiskRead::Outcome::Failed, {}, error};
    return {DiskRead::Outcome::Read, bytes, 0};
}

DiskRead DiskSync::InFile(int fd, qint64 offset, qint64 size)
{
    const int reader = openToRead(fd, 0);
    if (reader < 0)
        return {DiskRead::Outcome::Failed, {}, errno};
    QByteArray bytes(size, Qt::Uninitialized);
    const ssize_t got = ::pread(reader, bytes.data(), size_t(size), offset);
    const int error = got < 0 ? errno : 0;
    ::close(reader);
    if (got < 0)
        return {DiskRead::Outcome::Failed, {}, error};
    // A read that reaches the end of the file returns fewer bytes, kept as they are.
    bytes.truncate(got);
    return {DiskRead::Outcome::Read, bytes, 0};
}

DiskRead DiskSync::OnDisk(int fd, qint64 offset, qint64 size)
{
    // Direct reads go in whole blocks, into memory aligned to them; 4 KB
    // covers every block size in use.
    constexpr qint64 Block = 4096;
    // For example, offset 5000 and size 100 give start 4096 and length 4096, one block that holds
    // all 100 bytes.
    const qint64 start = offset / Block * Block;
    const qint64 length = (offset + size + Block - 1) / Block * Block - start;
    const int reader = openToRead(fd, O_DIRECT);
    if (reader < 0) {
        // No direct reads here (EINVAL), or no /proc to open the file by.
        const int error = errno;
        // Any other error to open the file is a failed read.
        return {error == EINVAL || error == ENOENT ? DiskRead::Outcome::NotDirectly : DiskRead::Outcome::Failed, {}, error};
    }
    void* blocks = nullptr;
    ssize_t got = -1;
    // posix_memalign returns its error number itself; on failure no read is made and got stays -1.
    int error = ::posix_memalign(&blocks, Block, size_t(length));
    if (error == 0) {
        got = ::pread(reader, blocks, size_t(length), start);
        error = got < 0 ? errno : 0;
    }
    ::close(reader);
    DiskRead read{DiskRead::Outcome::Failed, {}, error};
    if (got >= 0) // a file that ends sooner on the disk gives back less
        read = {DiskRead::Outcome::Read,
                QByteArray(static_cast<const char*>(blocks) + (offset - start),
                           std::clamp<qint64>(got - (offset - start), 0, size)),
                0};
    std::free(blocks);
    return read;
}

DiskSync& Disk()
{
    // Allocated once and never deleted.
    static DiskSync* const system = new DiskSync;
    return installed() ? *installed() : *system;
}

void SetDisk(DiskSync* disk) { installed() = disk; }

QByteArray FolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // "/a" and a name with no slash both give "/"; "a/b" gives "a".
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

} // namespace rt
