#pragma once
// A small tmpfs mounted over a folder, so a program below it meets a full
// disk: writes fail with ENOSPC while reading, listing and deleting go on.
// Mounting needs privileges (the tests run as root); where the mount is
// refused, `mounted()` is false and `why()` says so, and a test skips.
// It is unmounted when it goes, a failed assertion's return included, and
// when the test process is killed.
#include "support/Unmounter.h"

#include <QByteArray>
#include <QString>
#include <memory>

class SmallFileSystem {
public:
    // Mounts `sizeBytes` of tmpfs over `folder` (created when missing);
    // what the folder held is hidden until the unmount. With `inodes`, it
    // holds that many files and folders at most, its own folder among them.
    SmallFileSystem(const QString& folder, qint64 sizeBytes, qint64 inodes = 0);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const QByteArray& why() const { return why_; }
    // Writes one file of zeros that takes every free byte, so the next
    // write fails; removing it (`freeUp`) makes room again.
    bool fill();
    // Makes empty files until no file can be made (open fails with ENOSPC)
    // while there is room for bytes: a new file is refused, an open one
    // still grows. `freeUp` removes them too.
    bool fillNames();
    void freeUp();

private:
    QString folder_;
    bool mounted_ = false;
    QByteArray why_;
    int names_ = 0; // the files fillNames made
    std::unique_ptr<Unmounter> unmounter_;
};
