#pragma once
// A file that records are appended to one after another, kept open between
// them: each record costs one check that the name still leads to the open
// file and one write, instead of an open, a write and a close. When the name
// leads elsewhere (the file was taken, deleted, moved or replaced behind the
// program's back) it is opened afresh, so a record never lands in a file
// that is no longer the one named. What is written reaches the disk through
// the durability point (DurabilityPoint.h).
#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace rt {

class KeptOpenFile {
public:
    KeptOpenFile() = default;
    ~KeptOpenFile();
    KeptOpenFile(const KeptOpenFile&) = delete;
    KeptOpenFile& operator=(const KeptOpenFile&) = delete;

    // Appends bytes, with one write, to the file of that full name (found
    // whatever its case, created when missing): all of them or, failing
    // the step as AppendToFile does, none.
    void Append(const QByteArray& name, const QByteArray& bytes);
    // Closes the file when it is the one of that name.
    void Release(const QByteArray& name);

private:
    bool stillNamesOpenFile() const;
    void open(const QByteArray& name);
    void close();

    int fd_ = -1;
    QByteArray name_; // as the callers give it
    QByteArray path_; // resolved, in the file system's bytes
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool created_ = false; // empty when opened, and not yet written to
};

} // namespace rt
