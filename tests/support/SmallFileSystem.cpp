/*
 * Mounts a tmpfs of a given size, optionally with an inode limit, over a folder. Filler files then
 * use up its bytes or its names, and freeUp deletes them. The Unmounter exists only after a
 * successful mount, so the unmount goes with this object.
 */
#include "SmallFileSystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <sys/mount.h>

namespace {

const char* const Filler = "zz-filler";

} // namespace

SmallFileSystem::SmallFileSystem(const QString& folder, qint64 sizeBytes, qint64 inodes) : folder_(folder)
{
    QDir().mkpath(folder);
    QByteArray options = "size=" + QByteArray::number(sizeBytes);
    // nr_inodes is passed only for a positive count; otherwise the size is the only limit.
    if (inodes > 0)
        options += ",nr_inodes=" + QByteArray::number(inodes);
    mounted_ = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
    if (!mounted_)
        why_ = "cannot mount a small file system over " + folder.toUtf8() + ": " + std::strerror(errno);
    else
        unmounter_ = std::make_unique<Unmounter>(folder);
}

SmallFileSystem::~SmallFileSystem() = default;

bool SmallFileSystem::fill()
{
    QFile f(folder_ + "/" + Filler);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(64 * 1024, '\0');
    // Writes 64 KB blocks until a write comes up short or a flush fails, that is, until the disk
    // is full.
    while (f.write(block) == block.size() && f.flush()) {
    }
    f.close();
    // tmpfs counts in pages; a smaller block takes what a 64 KB one left.
    QFile tail(folder_ + "/" + Filler);
    if (tail.open(QIODevice::Append)) {
        const QByteArray byte(1, '\0');
        // Single bytes then take the room that was too small for a whole block.
        while (tail.write(byte) == 1 && tail.flush()) {
        }
    }
    // Success means only that the filler exists, even if no byte fitted.
    return QFile::exists(folder_ + "/" + Filler);
}

bool SmallFileSystem::fillNames()
{
    // names_ carries on from earlier calls, so new names follow the old ones; the loop ends at the
    // first failed open, and only ENOSPC counts as success.
    for (;; ++names_) {
        const QByteArray name = QFile::encodeName(folder_ + "/" + Filler + "-" + QString::number(names_));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return errno == ENOSPC;
        ::close(fd);
    }
}

void SmallFileSystem::freeUp()
{
    QFile::remove(folder_ + "/" + Filler);
    // Removes the numbered fillers from names_-1 down to 0, leaving names_ at 0.
    for (; names_ > 0; --names_)
        QFile::remove(folder_ + "/" + Filler + "-" + QString::number(names_ - 1));
}
