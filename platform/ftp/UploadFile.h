#pragma once
// A file being received, under a path given as the file system's bytes
// (a name sent in another code page stays those bytes, not text that
// replaced them). It is written beside its place without a name (or under
// an unfinished one, NoFollowFiles.h, where the file system has no nameless
// files or no /proc to name one through), handed to the disk as it comes,
// and takes its name only once it is complete, by the durability rule
// (DurableReplace.h): synced and read back, named, and its folder synced,
// the loop waiting for none of it. Whatever is not committed is removed,
// or never had a name.
#include "platform/durability/DurableReplace.h"

#include <QByteArray>
#include <QString>
#include <memory>

class QObject;

class UploadFile {
public:
    explicit UploadFile(const QByteArray& path) : path_(path) {}
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    bool Open();
    // False once a write has failed; every later write and the commit fail too.
    bool Write(const QByteArray& bytes);
    // Puts it in place (replacing the file of that path), called on the
    // loop: false at once when it cannot be (a write failed). Otherwise
    // `done` runs on the loop, while `context` lives, with an empty reason
    // once it is in place on disk, else why not. Nothing more is written.
    bool Commit(QObject* context, rt::Placed done);
    // Why the open, a write or the commit failed: the system's reason
    // ("No space left on device").
    const QString& ErrorString() const { return error_; }

    // For tests: the folder of the process's descriptors ("/proc/self/fd/"),
    // one that is missing as where /proc is not mounted.
    static void SetDescriptorFolderForTests(const QByteArray& folder);

private:
    struct Arriving;
    void fail(const QString& why);

    QByteArray path_;
    // Its descriptor and unfinished name, kept by a sync thread while the
    // commit's calls are out.
    std::shared_ptr<Arriving> file_;
    rt::WrittenSoFar written_;
    qint64 writtenBack_ = 0;
    QString error_;
};
