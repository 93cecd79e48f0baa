#pragma once
// The baselines' record file: a file open for appending, each record
// written with one system call, as the least a server can do to keep an
// event before it acknowledges it. Nobody reads it, and a baseline ends
// by a signal, so its name is gone once it is open: nothing is left behind.
#include <QByteArray>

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
    int fd_ = -1;
};
