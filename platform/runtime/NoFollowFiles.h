#pragma once
// Writing into the program's folders without following a link. Another
// account (the host's, when it runs under one) can put names into these
// folders; a symbolic link there would lead a write, a creation or a mode
// change to a file anywhere. So a file is created, appended to, replaced or
// given its mode only under a name that is not a link: a link is refused,
// never written through nor replaced. Below the program folder the same
// holds for every folder on the way to it, and for the folders made: a
// folder that is a link is refused as a file would be. (A file the host
// names by a full path elsewhere has its folders taken as they are.)
//
// A refusal fails the step with Permission denied and a description that
// names the file and says it is a symbolic link, for the caller's error line.
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <time.h>
#include <utility>

namespace rt {

// An open file descriptor, closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to another owner: it is no longer closed here.
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

[[noreturn]] void RefuseLink(const QString& path);

bool IsSymbolicLink(const QString& path);
// True when something has the name, a link (dangling or not) included.
bool NameTaken(const QString& path);

// Opens the file to write (O_WRONLY with `flags`, e.g. O_APPEND | O_CREAT,
// or O_CREAT | O_EXCL where the name must be new; O_RDWR among them opens
// it to read as well), never through a link,
// and never waiting: a name that is no regular file (a FIFO, whose open
// would wait for a reader) is refused as RefuseNotRegular (Paths.h) says.
// A failure fails the step as DiskFailureOf says.
int OpenToWrite(const QString& path, int flags, mode_t mode = 0666);

// Makes the folder unless something has that name already. Failures as
// OpenToWrite's.
void MakeFolder(const QString& path);
// Makes the folder and the missing ones above it. Only a link on the way
// fails the step; other failures are left to the write that follows,
// which names them.
void MakeFolders(const QString& path);

// Removes a link of that name, dangling or not, and never what it leads
// to; gives where it led. Nothing happens, and nothing is given, when the
// name is no link.
std::optional<QByteArray> RemoveLink(const QString& path);

// What a call on a file or folder that failed with the error number (errno)
// fails the step with: the classic number callers know, and its words.
// The one table for every road that meets an errno on the disk. Path not
// found for a missing folder on the way (ENOTDIR, and ENOENT where a name
// is being made), File not found for ENOENT where the file itself was
// acted on (read, renamed, given its mode), Disk full for no room (ENOSPC,
// EDQUOT), Device I/O error for EIO, each in the classic words;
// Permission denied for EACCES and EPERM and Too many files for no
// descriptor left (EMFILE, ENFILE), each in the system's words; else
// Path/File access error followed by the system's reason (a read-only file
// system among them). The system's words are those of DiskFailureReason.h
// for the file or folder at path, when one is given.
struct DiskFailure {
    int number;
    QByteArray words;
};
// What a call that met ENOENT missed.
enum class Missing { Folder, File };
DiskFailure DiskFailureOf(int error, const QByteArray& path = {}, Missing missing = Missing::Folder);
// Fails the step as DiskFailureOf says; `what`, when given, heads the
// description.
[[noreturn]] void RaiseDiskFailure(int error, const QByteArray& path, Missing missing = Missing::Folder,
                                   const QByteArray& what = {});

// Fails a write or a sync with the error it met, as DiskFailureOf says.
// `what`, when given, heads the description.
[[noreturn]] void RaiseWriteFailure(int error, const QByteArray& what = {});

// Writes all the bytes, or fails the step as RaiseWriteFailure does (Disk
// full when the disk takes none of them).
void WriteAll(int fd, const char* bytes, qint64 size);

// Sets the mode of the file of that name, never of a link's target.
void SetFileMode(const QString& path, mode_t mode);

// What the name holds now, read without following a link there: nothing
// when that cannot be told (not a regular file, unreadable, a folder on
// the way missing or a link, past 16 MiB); empty when no file has it.
std::optional<QByteArray> ReadAtName(const QString& path);

// A file being prepared beside its target is named after it, then this
// mark and a random part ("12.KVN.zek1-unfinished.k3j9x1"): no operator's
// copy nor a log rotation names a file so, and what a kill leaves under such
// a name is found by the mark alone.
inline constexpr char UnfinishedMark[] = ".zek1-unfinished.";
// The target's name that an unfinished file's name stands for ("12.KVN"),
// or an empty name when it carries no mark.
QString TargetOfUnfinished(const QString& name);

// A file in flight under an unfinished name carries an exclusive flock,
// taken by the program preparing it before the file has that name (or,
// where the file system cannot make a file without a name, at once after)
// and held until the name goes (renamed into place or removed) or the
// program ends, however it ends. Every program sharing the host folder
// prepares its files so (PreparedFile), so a start-up's cleanup can tell a
// leftover from a file another running program is writing.
//
// Removes the unfinished file of that path only when nobody holds it: the
// lock is taken without waiting and kept while the name is removed, so a
// writer cannot take the file up in between. True when it was removed; a
// file held, gone or that cannot be opened stays. Where the file system
// takes no locks (ENOLCK, some network ones) nothing tells a leftover from
// a file in flight, so it stays too, and `lockError` (when given) gets the
// errno for the caller to say so.
bool RemoveUnfinishedIfAbandoned(const QString& path, int* lockError = nullptr);

// Removes the file of that name when it holds fewer than `whole` bytes
// and no copy is being made under a name of its folder (RenameIfFree): a
// copy whose maker ended part-way. True when it was removed. A file of
// another user, a link or a whole file is never removed; where the file
// system takes no locks nothing tells a leftover from a copy being made,
// so nothing is removed, and `lockError` (when given) gets the errno.
bool RemoveCutShortCopy(const QString& path, qint64 whole, int* lockError = nullptr);

// For tests: links fail as on a file system that has none (EPERM), as on
// some network and FAT ones.
void RefuseHardLinksForTests(bool refuse);
// For tests: a rename that may not replace fails with that errno, as on a
// file system that does not take the flag (EINVAL); 0: the system's.
void RefuseRenameNoReplaceForTests(int error);
// For tests: locks fail as on a file system that takes none (ENOLCK).
void RefuseLocksForTests(bool refuse);
// For tests: a prepared file's rename fails with this errno (0: as the
// file system says).
void FailRenamesForTests(int error);

// A whole new file made beside the old one and renamed into place only
// when complete, so a reader sees the old file or the new one, never a
// part (Replacements.h does so for every file replaced). The new file is
// made beside the target under an unfinished name, marked in flight (see
// RemoveUnfinishedIfAbandoned) for as long as this lives; that name is
// removed when this goes (a kill leaves it). It gets `mode` when given,
// else the old file's mode, else the default rights of a new file.
class PreparedFile {
public:
    explicit PreparedFile(const QString& path, std::optional<mode_t> mode = std::nullopt);
    ~PreparedFile();
    PreparedFile(const PreparedFile&) = delete;
    PreparedFile& operator=(const PreparedFile&) = delete;

    int fd() const { return out_.get(); }
    // The name it takes.
    const QString& Path() const { return path_; }
    // Writes its bytes, or the step fails as RaiseWriteFailure does; gives
    // it the last-change time `modified` when one is given.
    void Fill(const QByteArray& bytes, std::optional<timespec> modified = std::nullopt);
    // Its bytes on disk, or the step fails as RaiseWriteFailure does.
    void Sync();
    // Renames it into place, over the old file; a failure fails the step
    // as DiskFailureOf says for the file, naming both names.
    void PutInPlace();
    // The same on any thread: 0, or the errno (ELOOP: a symbolic link
    // stands at the name, refused).
    int Rename();
    // The same only while no file has the name: EEXIST when one has.
    // Where the file system refuses such a rename, a link gives the name,
    // or where it has no links, a synced copy made under it, under the
    // folder's lock (RemoveCutShortCopy); a whole copy whose sync fails
    // keeps the name (the errno is given all the same), one cut short
    // does not.
    int RenameIfFree();
    // What the name holds now, read on any thread: nothing when that
    // cannot be told (not a regular file, unreadable, past 16 MiB); empty
    // when no file has the name.
    std::optional<QByteArray> AtTheName() const;
    // Gives it the target's name only while that name is free (Permission
    // denied when it is taken): a hard link, or on a file system without
    // links a new file made under that name and given a synced copy. The
    // unfinished name stays beside it until this goes, so a kill in between
    // leaves both names for the next start to see.
    void PutBesideUnfinished();

private:
    int create(std::optional<mode_t> mode);
    int takeFreeName();
    // Whether a copy whose every byte is under the name keeps it when its
    // sync fails.
    enum class WholeCopy { Stays, Goes };
    // 0, or the errno; `writing` tells a failure of the copy's bytes from
    // one to make it.
    int copyToTarget(bool& writing, WholeCopy whole);

    QString path_;
    QByteArray name_;
    QByteArray made_;
    FileDescriptor folder_;
    FileDescriptor out_;
    bool renamed_ = false;
};

} // namespace rt
