#pragma once
// The program's way to make what it wrote safe on disk: every fdatasync and
// folder fsync goes through here, called on a sync thread (SyncThreads.h),
// never on the event loop. Tests put a fake disk in its place.
#include <QByteArray>

namespace rt {

class DiskSync {
public:
    virtual ~DiskSync() = default;
    // fdatasync of an open file and fsync of a folder: 0, or the errno. A
    // folder that is gone holds no entry to keep: 0.
    virtual int SyncData(int fd);
    virtual int SyncFolder(const QByteArray& folder);
};

// The disk in use: the system's (never destroyed, so a call still on a
// sync thread as the program ends uses nothing that is gone), or the one a
// test set. Read on the loop; a call handed to a sync thread takes the
// pointer with it.
DiskSync& Disk();
// nullptr: the system's own calls again.
void SetDisk(DiskSync* disk);

} // namespace rt
