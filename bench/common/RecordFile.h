#pragma once
// The bare baseline's record file: a file open for appending, each record
// written with one system call and synced with the others of its turn, the
// least a server can do to keep an event before it acknowledges it. Nobody reads it, and a baseline ends by a
// signal, so its name is gone once it is open: nothing is left behind.
#include "RecordSink.h"

class RecordFile : public RecordSink {
public:
    RecordFile() = default;
    ~RecordFile() override;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    bool Open() override;
    bool Append(const QByteArray& line) override;
    bool Sync() override;

private:
    int fd_ = -1;
    bool unsynced_ = false; // records appended since the last sync
};
