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
// bounded. A holder making its way is waited for (five seconds at most): a
// queue of rewrites keeps replacing the file. One that leaves the file as
// it is for a second is stuck (stopped, or on a hung disk), and the write
// goes on without its turn, as it would with no lock at all. The holders
// passed over cost the writes of one moment (a few seconds: one alarm, or
// the sixty rewrites of a program's announcement) a second at most,
// shared: a file written without its turn, and its folder, are then
// written again at once while nobody else has changed the file or the
// folder, and any other is still given half a second, the time of a
// rewrite on a busy machine.
//
// A key can be lost only by a write that goes on without its turn while
// another process rewrites the same file: the holder, another that passed
// it too, or one that took the lock as a stuck holder let go in a moment
// whose budget it spent. So it needs a stuck holder, or a rewrite that a
// hanging disk holds past the wait. The caller says each folder found held
// past a wait (TakeFoundHeld).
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
    QString file_;
    QByteArray name_; // the file's, in its folder
    FileDescriptor folder_;
    bool held_ = false;
    bool passedOver_ = false;
};

} // namespace rt
