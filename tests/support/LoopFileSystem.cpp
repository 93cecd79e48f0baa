#include "LoopFileSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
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
    if (::mount(device_.constData(), target.constData(), "ext2", 0, "errors=continue") == 0)
        unmounter_ = std::make_unique<Unmounter>(folder);
    else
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
    QProcess make;
    make.start(mkfs, {"-q", "-F", image});
    if (!make.waitForFinished(60000) || make.exitCode() != 0) {
        why_ = "mkfs.ext2 failed: " + make.readAllStandardError();
        return false;
    }
    return true;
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
