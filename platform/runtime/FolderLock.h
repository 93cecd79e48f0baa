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
// The turn is a courtesy, not a condition. The wait runs on the program's
// only thread, between a module's alarm and its acknowledgement, so it is
// bounded: a second at most, since writes are tiny and a holder that long
// is stuck (stopped, or on a hung disk). Past the bound the write goes on
// without the turn, as it would with no lock at all. One alarm may write
// several files, in several folders: in the few seconds after a wait ran
// out, and in a folder whose holder outlasted a wait until a try finds its
// lock free, a write waits only the short wait (a fifth of a second), which
// still covers a sibling's rewrite. So an alarm is held back about a second
// by a stuck holder, and a rewrite that frees the lock within the short
// wait is always waited for.
//
// A key can be lost only by a write that goes on without its turn: when the
// folder can't be opened or locked, or when the lock is held past the wait
// (a second, or the short wait at the times above), and meanwhile another
// process rewrites the same file (the holder, or another that passed it
// too). A sibling's rewrite takes milliseconds, so that needs a holder that
// is stuck or a rewrite that a hanging disk slows past the short wait. The
// caller says each folder found held past a wait (TakeFoundHeld).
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

    // Forgets the waits that ran out and the folders found held, as at the
    // process's start: for tests, so none inherits another's.
    static void ForgetRunOuts();

private:
    QString path_; // the folder's
    FileDescriptor folder_;
    bool held_ = false;
};

} // namespace rt
