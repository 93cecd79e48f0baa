#include "platform/runtime/NoFollowFiles.h"

#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/DiskSync.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

namespace {
bool isLinkAt(int folder, const QByteArray& name)
{
    struct stat st {};
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Fails the step for what could not be opened or made, with the system's
// reason for the file or folder at path.
[[noreturn]] void raiseFailure(int error, const QString& path, Missing missing = Missing::Folder)
{
    RaiseDiskFailure(error, PathBytes(path), missing);
}

// Opens the folder, making the missing ones on the way when asked. Below
// the program folder each one is opened without following a link, and a
// link is refused; another failure gives -1, the folder that could not be
// opened and its error number.
int walkTo(const QString& folder, bool make, QString& failedAt, int& error)
{
    const QString root = QDir::cleanPath(ProgramFolder());
    const QString clean = QDir::cleanPath(folder);
    const QString prefix = root.endsWith('/') ? root : root + '/';
    const bool below = clean.startsWith(prefix);
    if (!below && clean != root && make)
        QDir().mkpath(clean);
    int fd = ::open(PathBytes(below ? root : clean).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int lastError = errno;
    QString at = below ? root : clean;
    const QStringList parts = below ? clean.mid(prefix.size()).split('/', Qt::SkipEmptyParts) : QStringList();
    for (const QString& part : parts) {
        if (fd < 0)
            break;
        at = at.endsWith('/') ? at + part : at + '/' + part;
        const QByteArray name = PathBytes(part);
        if (make)
            (void)::mkdirat(fd, name.constData(), 0777);
        const int next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        lastError = errno;
        const bool link = next < 0 && isLinkAt(fd, name);
        ::close(fd);
        if (link)
            RefuseLink(at);
        fd = next;
    }
    if (fd < 0) {
        error = lastError;
        failedAt = at;
    }
    return fd;
}

// The folder of the file opened as walkTo does, and the file's name in it.
int openFolderOf(const QString& path, QByteArray& name)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype cut = clean.lastIndexOf('/');
    name = PathBytes(clean.mid(cut + 1));
    QString failedAt;
    int error = 0;
    const int fd = walkTo(cut > 0 ? clean.left(cut) : QStringLiteral("/"), false, failedAt, error);
    if (fd < 0)
        raiseFailure(error, failedAt);
    return fd;
}

bool linksRefused = false; // RefuseHardLinksForTests
int renameFlagRefused = 0; // RefuseRenameNoReplaceForTests
bool locksRefused = false; // RefuseLocksForTests
std::atomic<int> renamesFailWith{0}; // FailRenamesForTests, read on the sync threads

int lockNow(int fd)
{
    if (locksRefused) {
        errno = ENOLCK;
        return -1;
    }
    return ::flock(fd, LOCK_EX | LOCK_NB);
}

// Marks the file just made under its name as in flight
// (RemoveUnfinishedIfAbandoned). False when a cleanup took it first, in
// the moment between its making and the mark: that cleanup removes it, or
// has already. A file system without flock marks nothing, and its
// cleanups can take no lock either.
bool markInFlight(int fd)
{
    if (lockNow(fd) != 0 && errno == EWOULDBLOCK)
        return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// A new file under that name, marked in flight before any cleanup can see
// it: made without a name (O_TMPFILE), marked, then given its name; where
// the file system cannot, made under its name and marked at once. -1 with
// errno set when it cannot be made; EEXIST when the name is taken, or a
// cleanup took the file before its mark: another name then.
int makeMarked(int folder, const QByteArray& made, mode_t mode)
{
    FileDescriptor nameless(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (nameless.get() >= 0 && !linksRefused && lockNow(nameless.get()) == 0) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(nameless.get());
        if (::linkat(AT_FDCWD, self.constData(), folder, made.constData(), AT_SYMLINK_FOLLOW) == 0)
            return nameless.Release();
        if (errno == EEXIST)
            return -1;
    }
    FileDescriptor fd(::openat(folder, made.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return -1;
    if (markInFlight(fd.get()))
        return fd.Release();
    errno = EEXIST;
    return -1;
}

// A new file beside the target, made under a name nobody had and marked in
// flight: an existing name (a link put there included) is passed over for
// another.
int createBeside(int folder, const QByteArray& name, const QString& path, QByteArray& made, mode_t mode)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        made = name + UnfinishedMark + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = makeMarked(folder, made, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            raiseFailure(errno, path);
    }
    RaiseCannotOpen(path);
}

// Why a rename failed, with both names: a new file removed under the
// program is no refused permission.
[[noreturn]] void raiseRenameFailure(int error, const QString& path, const QByteArray& made)
{
    const QByteArray from = PathBytes(QFileInfo(path).absolutePath()) + '/' + made;
    const DiskFailure failure = DiskFailureOf(error, from, Missing::File);
    Raise(failure.number, failure.words + " (renaming " + from + " to " + PathBytes(path) + ')');
}

int linkAt(int folder, const QByteArray& from, const QByteArray& to)
{
    if (linksRefused) {
        errno = EPERM;
        return -1;
    }
    return ::linkat(folder, from.constData(), folder, to.constData(), 0);
}

// What a file system without hard links answers a link with.
bool noLinksHere(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

// 0, or the errno.
int renameNoReplace(int folder, const QByteArray& from, const QByteArray& to)
{
    if (renameFlagRefused != 0)
        return renameFlagRefused;
    return ::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// What a file system (some network and FUSE ones) or a kernel that does
// not take RENAME_NOREPLACE answers it with.
bool flagRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Copies the bytes of in to out, gives out the mode and syncs it: 0, or
// the errno; `writing` tells a failure of the bytes from one to read them,
// and `whole` says that every byte and the mode were in place before it.
int copyBytes(int in, int out, mode_t mode, bool& writing, bool& whole)
{
    whole = false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        for (ssize_t at = 0; at < n;) {
            writing = true;
            const ssize_t put = ::write(out, buffer + at, size_t(n - at));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return put == 0 ? ENOSPC : errno;
            at += put;
        }
    }
    writing = false;
    if (::fchmod(out, mode) != 0)
        return errno;
    writing = true;
    whole = true;
    return Disk().SyncData(out);
}

// Takes the folder's own lock (the folder opened to read: a path alone
// takes none) while a copy gives a name and while a copy cut short is
// looked for (RemoveCutShortCopy), so that the one never meets the other
// half-way. Gives the descriptor that holds it, or -1 with errno set; the
// lock goes as the descriptor closes, or as its holder ends, however it
// ends.
int lockFolder(int folder, bool wait)
{
    FileDescriptor turn(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (turn.get() < 0)
        return -1;
    if (locksRefused) {
        errno = ENOLCK;
        return -1;
    }
    int result;
    while ((result = ::flock(turn.get(), LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    return result == 0 ? turn.Release() : -1;
}
} // namespace

QString TargetOfUnfinished(const QString& name)
{
    static const QRegularExpression unfinished(
        QStringLiteral("^(.+)") + QRegularExpression::escape(QString::fromLatin1(UnfinishedMark)) + QStringLiteral("[0-9a-z]{1,13}$"));
    const QRegularExpressionMatch match = unfinished.match(name);
    return match.hasMatch() ? match.captured(1) : QString();
}

void RefuseHardLinksForTests(bool refuse) { linksRefused = refuse; }
void RefuseRenameNoReplaceForTests(int error) { renameFlagRefused = error; }
void RefuseLocksForTests(bool refuse) { locksRefused = refuse; }
void FailRenamesForTests(int error) { renamesFailWith = error; }

bool RemoveUnfinishedIfAbandoned(const QString& path, int* lockError)
{
    const QString clean = QDir::cleanPath(path);
    const QByteArray name = PathBytes(clean.mid(clean.lastIndexOf('/') + 1));
    QString failedAt;
    int error = 0;
    const FileDescriptor folder(walkTo(QFileInfo(clean).absolutePath(), false, failedAt, error));
    if (folder.get() < 0)
        return false;
    const FileDescriptor file(::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat locked {}, named {};
    // The lock is of the file opened; the name must still be that file's
    // (a writer may have renamed it into place meanwhile).
    if (file.get() >= 0 && lockNow(file.get()) != 0) {
        if (lockError && errno != EWOULDBLOCK)
            *lockError = errno;
        return false;
    }
    if (file.get() < 0 || ::fstat(file.get(), &locked) != 0
        || ::fstatat(folder.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(locked.st_mode) || locked.st_dev != named.st_dev || locked.st_ino != named.st_ino)
        return false;
    return ::unlinkat(folder.get(), name.constData(), 0) == 0;
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void RefuseLink(const QString& path)
{
    Raise(ErrPermissionDenied, PathBytes(path) + " is a symbolic link: refused");
}

bool IsSymbolicLink(const QString& path) { return isLinkAt(AT_FDCWD, PathBytes(path)); }

bool NameTaken(const QString& path)
{
    struct stat st {};
    return ::lstat(PathBytes(path).constData(), &st) == 0;
}

int OpenToWrite(const QString& path, int flags, mode_t mode)
{
    QByteArray name;
    const FileDescriptor folder(openFolderOf(path, name));
    // Without waiting: opened to write, a FIFO with no reader would hold
    // the program in the open for good.
    const int access = (flags & O_ACCMODE) == O_RDWR ? 0 : O_WRONLY;
    FileDescriptor fd(::openat(folder.get(), name.constData(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, mode));
    if (fd.get() < 0) {
        const int error = errno;
        struct stat st {};
        // O_EXCL meets a link as an existing name, O_NOFOLLOW as a loop.
        if (error == ELOOP || (error == EEXIST && isLinkAt(folder.get(), name)))
            RefuseLink(path);
        if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)
            && !S_ISLNK(st.st_mode))
            RefuseNotRegular(path, st.st_mode, "not written");
        raiseFailure(error, path);
    }
    if (!KeepRegularFile(fd.get(), path, "not written"))
        RaiseCannotOpen(path);
    return fd.Release();
}

void MakeFolder(const QString& path)
{
    QByteArray name;
    const FileDescriptor parent(openFolderOf(path, name));
    if (::mkdirat(parent.get(), name.constData(), 0777) != 0 && errno != EEXIST)
        raiseFailure(errno, path);
    if (isLinkAt(parent.get(), name))
        RefuseLink(path);
}

void MakeFolders(const QString& path)
{
    QString failedAt; // left to the write that follows
    int error = 0;
    const FileDescriptor folder(walkTo(path, true, failedAt, error));
}

std::optional<QByteArray> RemoveLink(const QString& path)
{
    QByteArray name;
    const FileDescriptor folder(openFolderOf(path, name));
    if (!isLinkAt(folder.get(), name))
        return std::nullopt;
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(folder.get(), name.constData(), target, sizeof target);
    // Without AT_REMOVEDIR unlinkat takes the name itself, never a link's
    // target.
    if (::unlinkat(folder.get(), name.constData(), 0) != 0)
        Raise(ErrPermissionDenied, PathBytes(path) + " is a symbolic link that could not be removed");
    return QByteArray(target, length > 0 ? length : 0);
}

namespace {
// How a failure is worded: the classic words say it all, or the system's
// reason does, or the classic words are too broad alone.
enum class Words { Classic, Reason, ClassicAndReason };

struct FailureKind {
    int number;
    Words words;
};

// A device's I/O error is no full disk, nor a read-only file system or no
// descriptor left a refused permission: the operator would look for the
// fault in the wrong place.
FailureKind failureKindOf(int error, Missing missing)
{
    switch (error) {
    case ENOENT: return {missing == Missing::File ? ErrFileNotFound : ErrPathNotFound, Words::Classic};
    case ENOTDIR: return {ErrPathNotFound, Words::Classic};
    case ENOSPC:
    case EDQUOT: return {ErrDiskFull, Words::Classic};
    case EIO: return {ErrDeviceIO, Words::Classic};
    case EACCES:
    case EPERM: return {ErrPermissionDenied, Words::Reason};
    case EMFILE:
    case ENFILE: return {ErrTooManyFiles, Words::Reason};
    default: return {ErrPathFileAccess, Words::ClassicAndReason};
    }
}
} // namespace

DiskFailure DiskFailureOf(int error, const QByteArray& path, Missing missing)
{
    const FailureKind kind = failureKindOf(error, missing);
    if (kind.words == Words::Classic)
        return {kind.number, DescriptionOf(kind.number)};
    const QByteArray reason = path.isEmpty() ? QByteArray(std::strerror(error)) : DiskFailureReason(error, path);
    return {kind.number, kind.words == Words::Reason ? reason : DescriptionOf(kind.number) + ": " + reason};
}

void RaiseDiskFailure(int error, const QByteArray& path, Missing missing, const QByteArray& what)
{
    const DiskFailure failure = DiskFailureOf(error, path, missing);
    Raise(failure.number, what.isEmpty() ? failure.words : what + ": " + failure.words);
}

void RaiseWriteFailure(int error, const QByteArray& what)
{
    const DiskFailure failure = DiskFailureOf(error);
    Raise(failure.number, what.isEmpty() ? failure.words : what + ": " + failure.words);
}

void WriteAll(int fd, const char* bytes, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseWriteFailure(errno);
        if (n == 0)
            Raise(ErrDiskFull);
        bytes += n;
        size -= n;
    }
}

void SetFileMode(const QString& path, mode_t mode)
{
    QByteArray name;
    const FileDescriptor folder(openFolderOf(path, name));
    if (::fchmodat(folder.get(), name.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0)
        return;
    const int error = errno;
    if (isLinkAt(folder.get(), name))
        RefuseLink(path);
    raiseFailure(error, path, Missing::File);
}

PreparedFile::PreparedFile(const QString& path, std::optional<mode_t> mode)
    : path_(path), folder_(openFolderOf(path, name_)), out_(create(mode))
{
}

int PreparedFile::create(std::optional<mode_t> mode)
{
    struct stat old {};
    const bool existed = ::fstatat(folder_.get(), name_.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && S_ISLNK(old.st_mode))
        RefuseLink(path_);
    if (existed && !mode)
        mode = old.st_mode & 07777;
    // Made private and given its rights before any byte is in it, so the
    // file is never readable with wider rights than it is meant to have.
    const int fd = createBeside(folder_.get(), name_, path_, made_, mode ? 0600 : 0666);
    if (mode && ::fchmod(fd, *mode) != 0) {
        ::close(fd);
        ::unlinkat(folder_.get(), made_.constData(), 0);
        Raise(ErrPermissionDenied);
    }
    return fd;
}

PreparedFile::~PreparedFile()
{
    if (!renamed_ && out_.get() >= 0)
        ::unlinkat(folder_.get(), made_.constData(), 0);
}

void PreparedFile::Fill(const QByteArray& bytes, std::optional<timespec> modified)
{
    WriteAll(out_.get(), bytes.constData(), bytes.size());
    // The time is set after the last byte is out, or the write would renew it.
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified.value_or(timespec{0, UTIME_OMIT})};
    if (modified && ::futimens(out_.get(), times) != 0)
        Raise(ErrPermissionDenied);
}

void PreparedFile::Sync()
{
    if (const int error = Disk().SyncData(out_.get()))
        RaiseWriteFailure(error);
}

void PreparedFile::PutInPlace()
{
    const int error = Rename();
    if (error == ELOOP)
        RefuseLink(path_);
    if (error != 0)
        raiseRenameFailure(error, path_, made_);
}

int PreparedFile::Rename()
{
    // A link put there while the file was written is refused too.
    if (isLinkAt(folder_.get(), name_))
        return ELOOP;
    if (const int error = renamesFailWith)
        return error;
    if (::renameat(folder_.get(), made_.constData(), folder_.get(), name_.constData()) != 0)
        return errno;
    renamed_ = true;
    return 0;
}

int PreparedFile::RenameIfFree()
{
    const int error = renameNoReplace(folder_.get(), made_, name_);
    if (error == 0)
        renamed_ = true;
    return flagRefused(error) ? takeFreeName() : error;
}

// Where the file system refuses the flag, the name is taken as a link
// takes one, never over a file; where it has no links either, by a copy
// made under the name only while it is free.
int PreparedFile::takeFreeName()
{
    if (linkAt(folder_.get(), made_, name_) == 0) {
        ::unlinkat(folder_.get(), made_.constData(), 0);
        renamed_ = true;
        return 0;
    }
    if (!noLinksHere(errno))
        return errno;
    // A copy is written under the name itself: an end of this process
    // part-way leaves part of it there. The folder's lock, held until the
    // copy is whole and synced, tells such a leftover from a copy still
    // being made.
    // Where the file system takes no locks the copy is made all the same.
    const FileDescriptor turn(lockFolder(folder_.get(), true));
    bool writing = false;
    return copyToTarget(writing, WholeCopy::Stays);
}

namespace {
std::optional<QByteArray> readAt(int folder, const QByteArray& name);
} // namespace

std::optional<QByteArray> PreparedFile::AtTheName() const { return readAt(folder_.get(), name_); }

std::optional<QByteArray> ReadAtName(const QString& path)
{
    try {
        QByteArray name;
        const FileDescriptor folder(openFolderOf(path, name));
        return readAt(folder.get(), name);
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
}

namespace {
std::optional<QByteArray> readAt(int folder, const QByteArray& name)
{
    constexpr qint64 MostRead = 16 << 20;
    // Non-blocking: a FIFO put at the name must not hold the caller.
    const FileDescriptor in(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        return errno == ENOENT ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MostRead)
        return std::nullopt;
    QByteArray bytes;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes.size() + n > MostRead)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(chunk, n);
    }
}
} // namespace

void PreparedFile::PutBesideUnfinished()
{
    // A link never replaces a name (a symbolic one put there included),
    // on every file system that has links, network ones too.
    if (linkAt(folder_.get(), made_, name_) != 0) {
        if (!noLinksHere(errno))
            Raise(ErrPermissionDenied);
        bool writing = false;
        if (const int error = copyToTarget(writing, WholeCopy::Goes)) {
            if (writing)
                RaiseWriteFailure(error);
            Raise(ErrPermissionDenied);
        }
    }
    // The name is on disk before anything names it: a power cut after the
    // caller's next step (a line naming the file) keeps the file too. When
    // the folder cannot be synced the name goes again and the step fails.
    if (const int error = Disk().SyncFolder(PathBytes(QFileInfo(path_).absolutePath()))) {
        ::unlinkat(folder_.get(), name_.constData(), 0);
        RaiseWriteFailure(error);
    }
}

int PreparedFile::copyToTarget(bool& writing, WholeCopy whole)
{
    writing = false;
    struct stat made {};
    const FileDescriptor in(::openat(folder_.get(), made_.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0 || ::fstat(in.get(), &made) != 0)
        return errno;
    // Exclusive: the name must be free, and a link there is refused.
    const FileDescriptor out(
        ::openat(folder_.get(), name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return errno;
    bool complete = false;
    const int error = copyBytes(in.get(), out.get(), made.st_mode & 07777, writing, complete);
    // Made here a moment ago: no part of a copy is left under the name. A
    // whole one whose sync failed may have been read already, and used
    // (a key another program sealed with): where asked, it keeps the name.
    if (error != 0 && !(complete && whole == WholeCopy::Stays))
        ::unlinkat(folder_.get(), name_.constData(), 0);
    return error;
}

bool RemoveCutShortCopy(const QString& path, qint64 whole, int* lockError)
{
    const QString clean = QDir::cleanPath(path);
    const QByteArray name = PathBytes(clean.mid(clean.lastIndexOf('/') + 1));
    QString failedAt;
    int error = 0;
    const FileDescriptor folder(walkTo(QFileInfo(clean).absolutePath(), false, failedAt, error));
    if (folder.get() < 0)
        return false;
    // Free: no copy is being made, and none can begin until this is done.
    const FileDescriptor turn(lockFolder(folder.get(), false));
    if (turn.get() < 0) {
        if (lockError && errno != EWOULDBLOCK)
            *lockError = errno;
        return false;
    }
    struct stat st {};
    if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || st.st_uid != ::geteuid() || st.st_size >= whole)
        return false;
    return ::unlinkat(folder.get(), name.constData(), 0) == 0;
}

} // namespace rt
