#pragma once
// A file being received, under a path given as the file system's bytes
// (a name sent in another code page stays those bytes, not text that
// replaced them). It is written beside its place without a name (or under
// an unfinished one, NoFollowFiles.h, where the file system has no nameless
// files or no /proc to name one through), handed to the disk as it comes,
// and takes its name only once it is complete and on disk; whatever is not
// committed is removed, or never had a name.
#include <QByteArray>
#include <QString>

class UploadFile {
public:
    explicit UploadFile(const QByteArray& path) : path_(path) {}
    ~UploadFile();
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    bool Open();
    // False once a write has failed; every later write and the commit fail too.
    bool Write(const QByteArray& bytes);
    // Flushed, on disk and in place (replacing the file of that path).
    bool Commit();
    // Why the open, a write or the commit failed: the system's reason
    // ("No space left on device").
    const QString& ErrorString() const { return error_; }

    // For tests: the folder of the process's descriptors ("/proc/self/fd/"),
    // one that is missing as where /proc is not mounted.
    static void SetDescriptorFolderForTests(const QByteArray& folder);

private:
    void fail(const QString& why);

    QByteArray path_;
    QByteArray temp_; // its unfinished name, once it has one
    int fd_ = -1;
    qint64 written_ = 0;
    qint64 writtenBack_ = 0;
    QString error_;
};
