#include "platform/runtime/Paths.h"

#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/FilesInFlight.h"
#include "platform/runtime/FolderNames.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/RuntimeError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

namespace {
QString& folderOverride()
{
    static QString folder;
    return folder;
}

FolderNames& folderNames()
{
    static FolderNames names;
    return names;
}

QString joined(const QString& base, QStringView part)
{
    QString path;
    path.reserve(base.size() + part.size() + 1);
    path += base;
    if (!base.endsWith('/'))
        path += '/';
    path += part;
    return path;
}

// The path as given, and where its last part begins.
struct GivenPath {
    QString whole;
    QString parent; // empty when the last "/" is the first character
    QString name;
};

// The path as given: base, then each part of rest ("\" or "/" between
// parts, empty parts dropped), built in one pass since most paths exist.
GivenPath build(const QString& base, const QByteArray& rest)
{
    const QString r = PathFromBytes(rest);
    GivenPath path;
    QString& whole = path.whole;
    whole.reserve(base.size() + r.size() + 1);
    whole += base;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= r.size(); ++i) {
        if (i < r.size() && r[i] != '/' && r[i] != '\\')
            continue;
        if (i > start) {
            if (!whole.endsWith('/'))
                whole += '/';
            whole += QStringView(r).mid(start, i - start);
        }
        start = i + 1;
    }
    const qsizetype cut = whole.lastIndexOf('/');
    if (cut > 0)
        path.parent = whole.left(cut);
    path.name = whole.mid(cut + 1);
    return path;
}

// The same few paths are asked for again and again (the zone text file of
// every event, the log files, the host's file names), so each is built
// once under its base (the program folder, or "/" for an absolute path):
// the last few hundred are kept.
GivenPath given(const QString& base, const QByteArray& rest)
{
    constexpr qsizetype Kept = 256;
    thread_local QHash<QString, QHash<QByteArray, GivenPath>> keptUnder;
    if (keptUnder.size() > 4) // a program folder set anew, as tests do
        keptUnder.clear();
    QHash<QByteArray, GivenPath>& kept = keptUnder[base];
    if (const auto it = kept.constFind(rest); it != kept.cend())
        return *it;
    if (kept.size() >= Kept)
        kept.clear();
    return *kept.insert(rest, build(base, rest));
}

// A path that exists as given costs one call; only a name not found as
// given is looked for whatever its case, in the folders' known names.
// Parts past one that does not exist keep the case given.
QString resolveUnder(const QString& base, const QByteArray& rest)
{
    const GivenPath asGiven = given(base, rest);
    const QString& whole = asGiven.whole;
    if (whole.size() == base.size() || ::access(PathBytes(whole).constData(), F_OK) == 0)
        return whole;
    FolderNames& names = folderNames();
    names.refresh();
    // A name missing from a folder whose names are kept (the usual miss: a
    // file not made yet) is looked for there alone.
    const QString parent = asGiven.parent.isEmpty() ? QString("/") : asGiven.parent;
    if (names.knows(parent)) {
        const QString name = names.find(parent, asGiven.name);
        return joined(parent, name.isEmpty() ? asGiven.name : name);
    }
    QString path = base;
    bool found = true;
    for (const QString& part : whole.mid(base.size()).split('/', Qt::SkipEmptyParts)) {
        const bool relative = part == "." || part == "..";
        const QString name = relative ? part : found ? names.find(path, part) : QString();
        found = !name.isEmpty();
        path = joined(path, found ? name : part);
    }
    return path;
}
} // namespace

QString PathFromBytes(const QByteArray& bytes) { return QFile::decodeName(bytes); }

QByteArray PathBytes(const QString& path) { return QFile::encodeName(path); }

QString ProgramFolder()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    // Every path is worked out under this folder: the cleaned path of the
    // last ZEK1_HOME seen is kept, and made again only when it changes.
    thread_local QByteArray seenHome;
    thread_local QString seenFolder;
    const QByteArray home = qgetenv("ZEK1_HOME");
    if (!home.isEmpty()) {
        if (home != seenHome) {
            seenFolder = QDir::cleanPath(PathFromBytes(home));
            seenHome = home;
        }
        return seenFolder;
    }
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

void SetProgramFolder(const QString& folder) { folderOverride() = QDir::cleanPath(folder); }

void WatchFolderNames(bool on) { folderNames().setWatching(on); }

int FolderListings() { return folderNames().listings(); }

QString ResolvePath(const QByteArray& relative) { return resolveUnder(ProgramFolder(), relative); }

QString ResolveExistingFile(const QByteArray& relative)
{
    const GivenPath asGiven = given(ProgramFolder(), relative);
    FolderNames& names = folderNames();
    names.refresh();
    if (!asGiven.parent.isEmpty() && names.knows(asGiven.parent)) {
        const QString name = names.find(asGiven.parent, asGiven.name);
        if (name.isEmpty()) // the usual case: no file made, and no look at the disk
            return inflight::Coming(asGiven.whole) ? asGiven.whole : QString();
        const QString path = joined(asGiven.parent, name);
        return FileExists(path) ? path : QString();
    }
    const QString path = ResolvePath(relative);
    return FileExists(path) ? path : QString();
}

QString ResolveAbsolute(const QByteArray& path)
{
    const QByteArray p = QByteArray(path).replace('\\', '/');
    if (!p.startsWith('/'))
        return ResolvePath(p);
    return resolveUnder("/", p);
}

QString MapHostPath(const QByteArray& hostPath)
{
    static const QStringList hostFolders{"Temp", "Data", "System", "History", "Sync", "EmailDat"};
    const QString text = QString::fromLatin1(hostPath).replace('\\', '/');
    QStringList parts = text.split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(".."))
        return QString();
    QString path;
    if (text.size() >= 2 && text[0].isLetter() && text[1] == ':') {
        parts.removeFirst();
        if (parts.isEmpty())
            return QString();
        qsizetype from = parts.size() - 1;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            if (hostFolders.contains(parts[i], Qt::CaseInsensitive)) {
                from = i;
                break;
            }
        }
        path = ResolvePath(parts.mid(from).join('/').toLatin1());
    } else if (hostPath.startsWith('/')) {
        path = ResolveAbsolute(hostPath);
    } else {
        path = ResolvePath(hostPath);
    }
    const QString root = QDir::cleanPath(ProgramFolder()) + '/';
    return QDir::cleanPath(path).startsWith(root) ? path : QString();
}

bool FileExists(const QString& path) { return inflight::Coming(path) || QFileInfo(path).isFile(); }

qint64 FileLength(const QString& path)
{
    if (const std::optional<QByteArray> coming = inflight::Coming(path))
        return coming->size();
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

void DeleteFileIfExists(const QString& path)
{
    inflight::Withdraw(path);
    if (QFileInfo(path).isFile())
        QFile::remove(path);
}

void EnsureParentFolder(const QString& path) { MakeFolders(QFileInfo(path).absolutePath()); }

void RaiseCannotOpen(const QString& path)
{
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        Raise(ErrPathNotFound);
    Raise(ErrPermissionDenied);
}

void RaiseCannotRead(const QString& path, int error)
{
    // A dangling link reads as no file at all; the operator looking for the
    // file would find its name there, and needs to know why it fails.
    const QFileInfo link(path);
    if (error == ENOENT && link.isSymLink() && !link.exists())
        Raise(ErrFileNotFound, PathBytes(path) + " is a symbolic link to " + PathBytes(link.symLinkTarget())
                                   + ", which does not exist");
    RaiseDiskFailure(error, PathBytes(path), Missing::File);
}

namespace {
const char* kindOf(mode_t type)
{
    return S_ISFIFO(type) ? "a FIFO"
        : S_ISDIR(type)   ? "a folder"
        : S_ISSOCK(type)  ? "a socket"
        : S_ISCHR(type)   ? "a character device"
        : S_ISBLK(type)   ? "a block device"
                          : "no regular file";
}
} // namespace

QByteArray NotRegularFile(const QString& path, const char* outcome)
{
    struct stat st {};
    if (::stat(PathBytes(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return PathBytes(path) + " is " + kindOf(st.st_mode) + ", not a regular file: " + outcome;
}

void RefuseNotRegular(const QString& path, mode_t type, const char* outcome)
{
    Raise(ErrPermissionDenied, PathBytes(path) + " is " + kindOf(type) + ", not a regular file: " + outcome);
}

bool KeepRegularFile(int fd, const QString& path, const char* outcome)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode))
        RefuseNotRegular(path, st.st_mode, outcome);
    // A regular file reads and writes the same either way; the flag goes so
    // that nothing downstream meets a descriptor it did not expect.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void OpenToRead(QFile& file, const QString& path, const char* outcome)
{
    const QByteArray name = PathBytes(path);
    FileDescriptor fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        struct stat st {};
        // A socket can't be opened at all; it is named as what it is.
        if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            RefuseNotRegular(path, st.st_mode, outcome);
        RaiseCannotRead(path, error);
    }
    if (!KeepRegularFile(fd.get(), path, outcome)
        || !file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        RaiseCannotRead(path, errno);
    fd.Release();
}

void AppendToFile(const QString& path, const QByteArray& bytes)
{
    const FileDescriptor file(OpenToWrite(path, O_APPEND | O_CREAT));
    const off_t before = ::lseek(file.get(), 0, SEEK_END);
    try {
        WriteAll(file.get(), bytes.constData(), bytes.size());
    } catch (const RuntimeError&) {
        // A line cut short by a full disk would run into the next one.
        (void)::ftruncate(file.get(), before);
        throw;
    }
    inflight::Appended(path, bytes, file.get());
}

namespace {
// The NUL bytes the file ends in, cut away: read back through the
// descriptor opened to cut, so both are the one file, never a link's
// target, and nothing depends on /proc, which a sandbox may hide.
qint64 dropNulTail(const QString& path)
{
    if (!QFileInfo(path).isFile() || inflight::Coming(path))
        return 0;
    const FileDescriptor file(OpenToWrite(path, O_RDWR));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        RaiseCannotRead(path, errno);
    const qint64 size = st.st_size;
    qint64 end = size;
    constexpr qint64 Chunk = 4096;
    char chunk[Chunk];
    while (end > 0) {
        const qint64 from = std::max<qint64>(0, end - Chunk);
        const ssize_t n = ::pread(file.get(), chunk, size_t(end - from), from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseCannotRead(path, errno);
        if (n != end - from) // cut shorter meanwhile: the next call tries again
            RaiseCannotRead(path, EIO);
        qint64 kept = n;
        while (kept > 0 && chunk[kept - 1] == '\0')
            --kept;
        end = from + kept;
        if (kept > 0)
            break;
    }
    if (end < size && ::ftruncate(file.get(), end) != 0)
        RaiseWriteFailure(errno, PathBytes(path));
    return size - end;
}
} // namespace

qint64 DropNulTailOnce(const QString& path)
{
    static std::mutex mutex;
    static QSet<QString> asked;
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    {
        const std::lock_guard lock(mutex);
        if (asked.contains(key))
            return 0;
    }
    const qint64 dropped = dropNulTail(key);
    const std::lock_guard lock(mutex);
    asked.insert(key);
    return dropped;
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes, FileAccess access)
{
    const std::optional<mode_t> mode =
        access == FileAccess::OwnerOnly ? std::optional<mode_t>(S_IRUSR | S_IWUSR) : std::nullopt;
    inflight::Put(path, bytes, mode);
}

void KeepNewerPart(const QString& path, qint64 limit)
{
    if (FileLength(path) <= limit)
        return;
    QByteArray bytes = ReadWholeFile(path);
    bytes.remove(0, bytes.size() - limit / 2);
    const qsizetype lineStart = bytes.indexOf('\n');
    bytes.remove(0, lineStart < 0 ? bytes.size() : lineStart + 1);
    WriteFileAtomically(path, bytes);
}

void CopyFileKeepingTime(const QString& from, const QString& to)
{
    // A source still being replaced is copied as it will be, changed now.
    if (const std::optional<QByteArray> coming = inflight::Coming(from)) {
        inflight::Put(to, *coming);
        return;
    }
    QFile source;
    OpenToRead(source, from);
    struct stat st {};
    if (::fstat(source.handle(), &st) != 0)
        RaiseCannotRead(from, errno);
    const QByteArray bytes = source.readAll();
    if (source.error() != QFile::NoError)
        Raise(ErrDeviceIO);
    inflight::Put(to, bytes, std::nullopt, st.st_mtim);
}

QByteArray ReadWholeFile(const QString& path)
{
    if (std::optional<QByteArray> coming = inflight::Coming(path))
        return *std::move(coming);
    QFile file;
    OpenToRead(file, path);
    return file.readAll();
}

} // namespace rt
