/*
 * Runs the system's fdatasync and folder fsync, reporting 0 or the errno, and picks the DiskSync
 * in use: the one SetDisk installed, else a system one made once and never freed.
 */
#include "platform/durability/DiskSync.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace rt {

namespace {

// Reads errno only when the call returned nonzero.
int outcome(int result) { return result == 0 ? 0 : errno; }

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
        return errno == ENOENT ? 0 : errno;
    // The descriptor is closed whatever fsync returned.
    const int error = outcome(::fsync(fd));
    ::close(fd);
    return error;
}

DiskSync& Disk()
{
    static DiskSync* const system = new DiskSync;
    return installed() ? *installed() : *system;
}

void SetDisk(DiskSync* disk) { installed() = disk; }

} // namespace rt
