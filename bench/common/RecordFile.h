#pragma once
// The baselines' record file: a file in a folder of its own, open for
// appending, each record written with one system call, as the least a
// server can do to keep an event before it acknowledges it.
#include <QByteArray>
#include <QTemporaryDir>

class RecordFile {
public:
    RecordFile();
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // False when the line was not written whole.
    bool Append(const QByteArray& line);

private:
    QTemporaryDir folder_;
    int fd_ = -1;
};
