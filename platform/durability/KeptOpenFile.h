#pragma once
// A file that records are appended to one after another, kept open between
// them: each record costs one check that the name still leads to the open
// file and one write, instead of an open, a write and a close. When the name
// leads elsewhere (the file was taken, deleted, moved or replaced behind the
// program's back) it is opened afresh, so a record never lands in a file
// that is no longer the one named. The file is expected to end where the
// last record written on it ended: one that grew otherwise (another
// process appended to it) takes no more records, which could share a line
// with bytes the program did not write. What is written reaches the disk
// through the durability point (DurabilityPoint.h).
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
    // the step as AppendToFile does, none. False, with nothing written and
    // the file closed, when the open file grew by bytes not written here.
    // A write that fails, or is cut short, fails the step with the error
    // it met (RaiseWriteFailure): Disk full only for no room.
    bool Append(const QByteArray& name, const QByteArray& bytes);
    // Closes the file of that name, open here, when a sync of it failed
    // (DurabilityPoint::Lost): true then, and its records go to another
    // file.
    bool Retire(const QByteArray& name);
    // The same for the file open here, whatever its name: the name it was
    // given, or empty when it is not retired.
    QByteArray RetireFailed();
    // Closes the file when it is the one of that name; true when it grew
    // by bytes not written here since it was opened.
    bool Release(const QByteArray& name);
    // True while the file of that name is open here and the name still
    // leads to it: a regular file, and no link, is at the name.
    bool Holds(const QByteArray& name) const;

private:
    // 0 once all of the bytes are written, else the error met; `written`:
    // how many went in.
    int writeWhole(const QByteArray& bytes, qint64& written) const;
    bool stillNamesOpenFile(off_t* size = nullptr) const;
    bool grewOtherwise() const;
    void open(const QByteArray& name);
    void close();

    int fd_ = -1;
    QByteArray name_; // as the callers give it
    QByteArray path_; // resolved, in the file system's bytes
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool created_ = false; // empty when opened, and not yet written to
    off_t end_ = 0;        // where the last record written on it ended
};

} // namespace rt
