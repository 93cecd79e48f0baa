#pragma once
// Turns at rewriting a file that several processes share (the network
// managers' status file, written by every program and by the host). A
// rewrite reads the file, changes its keys and replaces it whole; two that
// overlap would each replace the file with their own change only, and one
// change would be lost. So a rewrite holds an exclusive flock on the file's
// folder meanwhile. The folder rather than the file: the file is replaced
// (a new one at every rewrite) and so can't carry the lock, and a lock file
// of our own would be one more file in the host's folder.
//
// The turn is a courtesy, not a condition. A folder that can't be opened or
// locked gives no turn, and neither does a wait past a second: writes are
// tiny, so a holder that long is stuck (stopped, or on a hung disk), and
// the wait runs on the program's only thread, between a module's alarm and
// its acknowledgement. The write then goes on without the turn, as it would
// with no lock at all. Once a wait has run out, the writes of the next few
// seconds do not wait again (one alarm may write several files, in several
// folders), and a folder whose holder outlasted a wait is not waited for
// again until a try finds its lock free.
#include "platform/runtime/NoFollowFiles.h"

#include <QString>
#include <QStringList>

namespace rt {

class FolderLock {
public:
    // Waits for the lock on the folder that holds `file`, as said above.
    explicit FolderLock(const QString& file);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The folders found held past a wait since the last call, each once
    // until its lock has been found free again: the caller writes the line.
    static QStringList TakeFoundHeld();

private:
    QString path_; // the folder's
    FileDescriptor folder_;
    bool held_ = false;
};

} // namespace rt
