#pragma once
// A small ext2 file system over a loop device, mounted over a folder, its
// backing file on a small tmpfs of its own: a program below the folder
// writes into the page cache as on any disk, and while the tmpfs is full
// (`fill`) every write-back of those pages fails with EIO, as on a disk
// that fails. Only files' data fails so: the file system's own tables and
// the root folder's blocks are written before. Mounted with errors=continue, so that the errors do not
// turn it read-only. Needs privileges, loop devices and mkfs.ext2 (the
// tests run as root); where any is missing or refused, `mounted()` is
// false and `why()` says so, and a test skips. It is unmounted, and the
// loop device let go, when it goes and when the test process is killed.
#include "support/SmallFileSystem.h"
#include "support/Unmounter.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class LoopFileSystem {
public:
    // `sizeBytes` of ext2 over `folder` (created when missing); what the
    // folder held is hidden until the unmount.
    LoopFileSystem(const QString& folder, qint64 sizeBytes);

    bool mounted() const { return unmounter_ != nullptr; }
    const QByteArray& why() const { return why_; }
    // The backing store full: write-back fails until `freeUp`.
    bool fill() { return backing_->fill(); }
    void freeUp() { backing_->freeUp(); }
    // Writes back what is dirty (in vain while full) and drops the clean
    // pages, as memory pressure or a power cut would: a page whose write-back
    // failed counts as clean, so what it held is read from the disk again.
    void writeBackAndDrop();

private:
    bool makeFileSystem(const QString& image, qint64 sizeBytes);
    bool backInodeTables(const QString& image);
    void growRootFolder();
    int attach(const QString& image, QByteArray& device);

    QString folder_;
    QByteArray device_;
    QTemporaryDir store_;
    std::unique_ptr<SmallFileSystem> backing_;
    // After the backing store: it goes first.
    std::unique_ptr<Unmounter> unmounter_;
    QByteArray why_;
};
