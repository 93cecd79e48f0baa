#pragma once
// The program's way to make what it wrote safe on disk: every fdatasync and
// folder fsync goes through here, called on a sync thread (SyncThreads.h),
// never on the event loop. Tests put a fake disk in its place.
#include <QByteArray>
#include <optional>

namespace rt {

// What the disk itself gives back of a file, past the system's memory (or
// what the memory holds, for InMemory).
struct DiskRead {
    enum class Outcome {
        Read,       // bytes: fewer where the file ends sooner on the disk
        NotDirectly, // the file system cannot read past memory (error: why): a sync's word stands
        Failed,     // the read failed (error: the errno): as a sync that failed
    };
    Outcome outcome = Outcome::Read;
    QByteArray bytes;
    int error = 0;
};

// What a sync gives back that returned 0 for a file the disk does not give
// back as written: no errno.
inline constexpr int ReadsBackOtherwise = -2;
// Its words, for a line.
inline constexpr char ReadsBackOtherwiseWords[] = "it returned, but the disk gives back other bytes than were written";

// The folder that holds the file or folder of path (the file system's
// bytes), whose sync covers its name: "/" for one at the top.
QByteArray FolderOf(const QByteArray& path);

class DiskSync {
public:
    virtual ~DiskSync() = default;
    // fdatasync of an open file and fsync of a folder: 0, or the errno (a
    // folder that is gone: ENOENT, for it keeps no name).
    virtual int SyncData(int fd);
    virtual int SyncFolder(const QByteArray& folder);
    // The size bytes the file of fd holds from offset on, as the system's
    // memory holds them now: Failed when a part would have to be read from
    // the disk; NotDirectly where the file system cannot tell without a read
    // that may wait (tmpfs, overlayfs), which InFile makes on a sync thread.
    // Called on the loop, so it never waits for the disk.
    virtual DiskRead InMemory(int fd, qint64 offset, qint64 size);
    // The same bytes by a plain read, which may wait for the disk: called on
    // a sync thread.
    virtual DiskRead InFile(int fd, qint64 offset, qint64 size);
    // The size bytes the file of fd holds from offset on, as the disk itself
    // gives them back. Called on a sync thread.
    virtual DiskRead OnDisk(int fd, qint64 offset, qint64 size);
};

// The disk in use: the system's (never destroyed, so a call still on a
// sync thread as the program ends uses nothing that is gone), or the one a
// test set. Read on the loop; a call handed to a sync thread takes the
// pointer with it.
DiskSync& Disk();
// nullptr: the system's own calls again.
void SetDisk(DiskSync* disk);

} // namespace rt
