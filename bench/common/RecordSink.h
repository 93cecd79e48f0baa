#pragma once
// Where a baseline server keeps an event's host record before it
// acknowledges the event: written, then synced before the acknowledgement
// leaves.
#include "BenchOptions.h"

#include <QByteArray>
#include <memory>

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Ready to take records; false when it cannot be.
    virtual bool Open() = 0;
    // One whole record line; false when it was not kept.
    virtual bool Append(const QByteArray& line) = 0;
    // Makes every record appended so far safe on disk, one fdatasync per
    // file that took records since the last sync; false when one failed.
    virtual bool Sync() = 0;
};

// The minimal server's sink: the host's transfer files with their extension
// ("KVN") for Server::Minimal, a plain record file for Server::Bare.
std::unique_ptr<RecordSink> MakeRecordSink(Server which, const QByteArray& extension);
