#pragma once
// Turns at rewriting a file that several processes share (the network
// managers' status file, written by every program and by the host). A
// rewrite reads the file, changes its keys and replaces it whole; two that
// overlap would each replace the file with their own change only, and one
// change would be lost. So a rewrite holds an exclusive flock on the file's
// folder from its read until its new file is in place. The folder rather
// than the file: the file is replaced (a new one at every rewrite) and so
// can't carry the lock, and a lock file of our own would be one more file
// in the host's folder.
//
// A program whose replacements sync in the background (Replacements.h)
// never waits for the turn: a rewrite whose folder another process holds
// is done later, on the loop, when a timer finds the turn
// (its reads and changes then, not before); a reply that asked for it
// waits for it all the same (LaterWrites, Stake.h), and the end of the
// program runs those still waiting (RunWaiting). The rewrites this process
// starts while it holds a folder share its hold, in their order. The turn
// is a courtesy, not a condition, so the wait is bounded. A holder making
// its way is waited for (five seconds at most): a queue of rewrites keeps
// replacing or changing files of the folder (any of them: the lock guards
// the folder). One that leaves the folder as it is for a second is stuck
// (stopped, or on a hung disk), and the rewrite goes on without its turn,
// as it would with no lock at all. The holders passed over cost the
// rewrites of one moment (a few seconds: one alarm, or the sixty rewrites
// of a program's announcement) a second at most, shared: while the folder
// stays as a rewrite without its turn left it, nobody made his way to it
// since, and any other holder is still given half a second, the time of a
// rewrite on a busy machine.
//
// A rewrite that goes on without its turn while another process rewrites
// the same file would lose one of the two changes; so each rewrite, with
// or without its turn, looks at the file again just before its rename and
// is made again on what another process put there (Replacements.h); one
// made in place that had passed over the holder first waits for the turn
// (TakeTurn), or the holders that make their way would keep replacing the
// file under it. The caller says each folder found held past a wait
// (TakeFoundHeld).
#include "platform/runtime/NoFollowFiles.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace rt {

class FolderLock {
public:
    // A turn at a folder: its lock is let go when the last rewrite that
    // shares it lets it go (once its file is in place).
    using Hold = std::shared_ptr<FolderLock>;
    using Rewrite = std::function<void(Hold)>;

    // Runs `rewrite` at the turn at the folder that holds `file`: at once
    // (true) when its lock is free, this process holds it already, or it
    // has none; else later on the loop, after the rewrites waiting before;
    // where replacements are made in place (Replacements.h), after a wait
    // here within the same bounds (true).
    static bool WhenTurn(const QString& file, Rewrite rewrite);

    // The folders found held past a wait since the last call, each once
    // until its lock has been found free again: the caller writes the line.
    static QStringList TakeFoundHeld();
    // Runs when a wait on the loop found a folder held past it, for the
    // caller to take them then.
    static void SetFoundHeldReport(std::function<void()> report);
    // Rewrites waiting for their turn.
    static int Waiting();
    // Runs the rewrites waiting, each after a wait here for its turn within
    // the same bounds: for the end of the program, where the loop turns no
    // more, before what is in flight is settled.
    static void RunWaiting();

    // Forgets the waits that ran out and the folders found held, as at the
    // process's start: for tests, so none inherits another's.
    static void ForgetRunOuts();

    // A rewrite that went on without its turn found the file replaced since
    // its read: the holder was making its way after all. Waits for the
    // turn here (where replacements are made in place), as a new rewrite
    // would, before the rewrite is made again; a holder that leaves the
    // folder as it is meanwhile is passed over again.
    void TakeTurn();

    FolderLock(const QString& folder, FileDescriptor&& fd, bool held);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    QString path_; // the folder's
    FileDescriptor folder_;
    bool held_;
};

} // namespace rt
