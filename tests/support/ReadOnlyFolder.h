#pragma once
// A folder made read-only for a while, as by a file system that remounted
// itself read-only after errors: the folder is bind-mounted over itself
// and the bind remounted read-only, so making or writing a file below it
// fails with EROFS. Mounting needs privileges (the tests run as root);
// where it is refused, `mounted()` is false and `why()` says so, and a
// test skips. The mount goes with the object, however the test ends.
#include <QByteArray>
#include <QString>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder);
    ~ReadOnlyFolder() { MakeWritable(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool mounted() const { return mounted_; }
    const QByteArray& why() const { return why_; }
    // Takes the mount away: the folder is writable again. Lazily, so a
    // program still holding something below it keeps no mount alive.
    void MakeWritable();

private:
    QByteArray folder_;
    bool mounted_ = false;
    QByteArray why_;
};
