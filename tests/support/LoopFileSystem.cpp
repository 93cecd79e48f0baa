#include "LoopFileSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>

namespace {

QByteArray systemError(const QByteArray& what) { return what + ": " + std::strerror(errno); }

} // namespace

LoopFileSystem::LoopFileSystem(const QString& folder, qint64 sizeBytes) : folder_(folder)
{
    // The backing tmpfs has room for the image and a little more, which
    // the filler takes.
    backing_ = std::make_unique<SmallFileSystem>(store_.path(), sizeBytes + 4 * 1024 * 1024);
    if (!backing_->mounted()) {
        why_ = backing_->why();
        return;
    }
    const QString image = store_.path() + "/ext2.img";
    if (!makeFileSystem(image, sizeBytes))
        return;
    const int loop = attach(image, device_);
    if (loop < 0)
        return;
    QDir().mkpath(folder);
    const QByteArray target = QFile::encodeName(folder);
    if (::mount(device_.constData(), target.constData(), "ext2", 0, "errors=continue") == 0) {
        unmounter_ = std::make_unique<Unmounter>(folder);
        growRootFolder();
    } else
        why_ = systemError("cannot mount " + device_ + " over " + target);
    ::close(loop);
}

bool LoopFileSystem::makeFileSystem(const QString& image, qint64 sizeBytes)
{
    const QString mkfs = QStandardPaths::findExecutable("mkfs.ext2", {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    if (mkfs.isEmpty()) {
        why_ = "no mkfs.ext2 to make a file system with";
        return false;
    }
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(sizeBytes)) {
        why_ = "cannot make " + QFile::encodeName(image) + ": " + file.errorString().toUtf8();
        return false;
    }
    file.close();
    // Without discarding, so that what mkfs wrote stays in the image.
    QProcess make;
    make.start(mkfs, {"-q", "-F", "-E", "nodiscard", image});
    if (!make.waitForFinished(60000) || make.exitCode() != 0) {
        why_ = "mkfs.ext2 failed: " + make.readAllStandardError();
        return false;
    }
    return backInodeTables(image);
}

// mkfs leaves most of the inode tables as holes in the image, so a new file's inode
// would fail its write-back too, and a dropped inode page reads back as
// zeros: a file system that needs mending ("Structure needs cleaning"), not
// a disk that failed to write files' data. Their blocks are written now, as they read.
bool LoopFileSystem::backInodeTables(const QString& image)
{
    const QString dumpe2fs = QStandardPaths::findExecutable("dumpe2fs", {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    QProcess dump;
    dump.start(dumpe2fs, {image});
    if (dumpe2fs.isEmpty() || !dump.waitForFinished(60000) || dump.exitCode() != 0) {
        why_ = "dumpe2fs cannot read the new file system: " + dump.readAllStandardError();
        return false;
    }
    const QString out = QString::fromLatin1(dump.readAllStandardOutput());
    const qint64 blockSize = QRegularExpression(R"(Block size:\s+(\d+))").match(out).captured(1).toLongLong();
    QFile file(image);
    if (blockSize <= 0 || !file.open(QIODevice::ReadWrite)) {
        why_ = "cannot write the inode tables of " + QFile::encodeName(image);
        return false;
    }
    QRegularExpressionMatchIterator tables = QRegularExpression(R"(Inode table at (\d+)-(\d+))").globalMatch(out);
    while (tables.hasNext()) {
        const QRegularExpressionMatch table = tables.next();
        const qint64 first = table.captured(1).toLongLong();
        const qint64 last = table.captured(2).toLongLong();
        // Written back as they read: the inodes mkfs made stay.
        file.seek(first * blockSize);
        const QByteArray blocks = file.read((last - first + 1) * blockSize);
        file.seek(first * blockSize);
        if (blocks.size() != (last - first + 1) * blockSize || file.write(blocks) != blocks.size()) {
            why_ = "cannot write the inode tables of " + QFile::encodeName(image);
            return false;
        }
    }
    return true;
}

// The root folder grown to room for many names, its blocks written: a
// folder block added while write-back fails would read back as zeros too.
void LoopFileSystem::growRootFolder()
{
    const QByteArray folder = QFile::encodeName(folder_);
    QStringList names;
    for (int i = 0; i < 2000; ++i) {
        names << folder_ + QStringLiteral("/room-for-a-name-%1-of-the-folder").arg(i, 4, 10, QLatin1Char('0'));
        QFile(names.last()).open(QIODevice::WriteOnly);
    }
    for (const QString& name : names)
        QFile::remove(name);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// A free loop device over the image, open: the kernel lets it go at its
// last close, so the mount must hold it before this descriptor goes.
int LoopFileSystem::attach(const QString& image, QByteArray& device)
{
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why_ = systemError("cannot open /dev/loop-control");
        return -1;
    }
    const int backing = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
    loop_config config{};
    config.fd = backing;
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    int loop = -1;
    // Another test may take the free device first: a few tries.
    for (int attempt = 0; attempt < 10 && loop < 0; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            why_ = systemError("no free loop device");
            break;
        }
        device = "/dev/loop" + QByteArray::number(number);
        loop = ::open(device.constData(), O_RDWR | O_CLOEXEC);
        if (loop < 0) {
            why_ = systemError("cannot open " + device);
            break;
        }
        if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
            why_ = systemError("cannot attach " + device);
            ::close(std::exchange(loop, -1));
        }
    }
    ::close(backing);
    ::close(control);
    return loop;
}

namespace {

void dropCleanPages(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

} // namespace

// Only the pages of this file system: the rest of the machine keeps its
// cache. The device's own pages hold the folders' and the files' entries.
void LoopFileSystem::writeBackAndDrop()
{
    const QByteArray folder = QFile::encodeName(folder_);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    QDirIterator files(folder_, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext())
        dropCleanPages(QFile::encodeName(files.next()));
    dropCleanPages(device_);
}
