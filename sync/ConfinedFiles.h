#pragma once
// Files the service reads or writes are plain files inside the program
// folder. Others can put names into its folders: the peers into \Sync\In,
// the host and its users into \History\Analog and \Sync\Ctrl. A link there
// (or a folder that is one) would lead the service to read or overwrite a
// file anywhere, so a file is taken only when it is a plain file (not a
// link, folder, pipe or device) whose real folder lies within the real
// program folder, and a write replaces a plain file, never a link.
//
// A refusal fails the step with Permission denied and a description that
// names the file and says why, so the caller's error line shows both.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <sys/stat.h>

#include "platform/durability/DurableReplace.h"

// The real path of an existing plain file within the program folder; File
// not found when there is nothing of that name.
QString ConfinedFile(const QString& path);
// The same for a name that may be missing (a file about to be written, or
// one that is only looked at): only something other than a plain file
// under it, or a folder outside, is refused.
QString ConfinedPath(const QString& path);
// True when the name exists as something other than a plain file within
// the program folder: what ConfinedFile refuses, a missing file aside.
bool IsRefused(const QString& path);

// True when the name is a link, wherever it leads.
bool IsLink(const QString& path);

// The whole file, opened without following a link. One larger than
// maxSize bytes fails the step (Bad record) with no more than that read.
QByteArray ReadConfinedFile(const QString& path, qint64 maxSize);
// Writes the whole file beside it and renames it into place, so a reader
// never sees it half-written and a link put there meanwhile is refused,
// not followed. It is not synced: what it writes (the marker a transfer
// ends with) is written again before each use, so a disk whose syncs fail
// holds no transfer back, and a power cut that loses it loses nothing.
void WriteConfinedFile(const QString& path, const QByteArray& bytes);
// A plain file of the program folder (as ConfinedFile says), opened and
// held open: what is copied from it and what is asked of it is that very
// file, whatever its name comes to hold meanwhile (a peer's newer upload
// renamed over it).
class HeldFile {
public:
    // Fails the step as ReadConfinedFile does.
    explicit HeldFile(const QString& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    const QString& Path() const { return path_; }
    int fd() const { return fd_; }
    // Its last-change time when it was opened, to the millisecond.
    QDateTime Modified() const;
    // Its name still holds it, unchanged: the same file (device and inode),
    // with the size and last-change time it had when it was opened. Held
    // open, it keeps its inode, which no other file can then take.
    bool StillNamed() const;

private:
    QString path_;
    QString real_;
    int fd_;
    struct stat st_;
};

// Copies the file, whole, with its last-change time, and puts it in place
// by the durability rule (DurableReplace.h: synced, read back, renamed, its
// folder synced), the loop never waiting for the disk: the new file is
// made at once beside the target (a refused or missing folder fails the
// step), its bytes copied, synced and put in place on the sync threads. `done` runs on the loop
// while `context` lives, with an empty reason once the copy is in place,
// else why not: a copy may be the only one of a received log.
void CopyConfinedFileInBackground(const QString& from, const QString& to, QObject* context, rt::Placed done);
// The same, from a file held open.
void CopyConfinedFileInBackground(const HeldFile& from, const QString& to, QObject* context, rt::Placed done);
