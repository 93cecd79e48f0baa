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
    // what the folder held is hidden until the unmount.
    SmallFileSystem(const QString& folder, qint64 sizeBytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const QByteArray& why() const { return why_; }
    // Writes one file of zeros that takes every free byte, so the next
    // write fails; removing it (`freeUp`) makes room again.
    bool fill();
    void freeUp();

private:
    QString folder_;
    bool mounted_ = false;
    QByteArray why_;
    std::unique_ptr<Unmounter> unmounter_;
};
