#include "platform/runtime/Paths.h"

#include "platform/runtime/FolderNames.h"
#include "platform/runtime/RuntimeError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

// The path as given: base, then each part of rest ("\" or "/" between
// parts, empty parts dropped), built in one pass since most paths exist.
QString given(const QString& base, const QByteArray& rest)
{
    const QString r = PathFromBytes(rest);
    QString whole;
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
    return whole;
}

// A path that exists as given costs one call; only a name not found as
// given is looked for whatever its case, in the folders' known names.
// Parts past one that does not exist keep the case given.
QString resolveUnder(const QString& base, const QByteArray& rest)
{
    const QString whole = given(base, rest);
    if (whole.size() == base.size() || ::access(PathBytes(whole).constData(), F_OK) == 0)
        return whole;
    FolderNames& names = folderNames();
    names.refresh();
    // A name missing from a folder whose names are kept (the usual miss: a
    // file not made yet) is looked for there alone.
    const qsizetype cut = whole.lastIndexOf('/');
    const QString parent = cut > 0 ? whole.left(cut) : QString("/");
    const QString last = whole.mid(cut + 1);
    if (names.knows(parent)) {
        const QString name = names.find(parent, last);
        return joined(parent, name.isEmpty() ? last : name);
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
    const QByteArray home = qgetenv("ZEK1_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(PathFromBytes(home));
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

void SetProgramFolder(const QString& folder) { folderOverride() = QDir::cleanPath(folder); }

void WatchFolderNames(bool on) { folderNames().setWatching(on); }

int FolderListings() { return folderNames().listings(); }

QString ResolvePath(const QByteArray& relative) { return resolveUnder(ProgramFolder(), relative); }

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

bool FileExists(const QString& path) { return QFileInfo(path).isFile(); }

qint64 FileLength(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

void DeleteFileIfExists(const QString& path)
{
    if (QFileInfo(path).isFile())
        QFile::remove(path);
}

void EnsureParentFolder(const QString& path) { QDir().mkpath(QFileInfo(path).absolutePath()); }

void RaiseCannotOpen(const QString& path)
{
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        Raise(ErrPathNotFound);
    Raise(ErrPermissionDenied);
}

void AppendToFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::Unbuffered))
        RaiseCannotOpen(path);
    const qint64 before = file.size();
    if (file.write(bytes) != bytes.size()) {
        // A line cut short by a full disk would run into the next one.
        file.resize(before);
        Raise(ErrDiskFull);
    }
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes, FileAccess access)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        RaiseCannotOpen(path);
    // Set on the copy, so the file is never in place with wider rights.
    if (access == FileAccess::OwnerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        Raise(ErrPermissionDenied);
    // The flush is ours: a commit that meets a full disk only while
    // flushing still renames the short copy into place (Qt 6.4), so the
    // old file would give way to an empty one. Uncommitted, the copy is
    // discarded and the old file stays.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        Raise(ErrDiskFull);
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
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        Raise(FileExists(from) ? ErrPermissionDenied : ErrFileNotFound);
    const QDateTime modified = QFileInfo(from).lastModified();
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        Raise(QFileInfo(QFileInfo(to).absolutePath()).isDir() ? ErrPermissionDenied : ErrPathNotFound);
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() || target.write(chunk) != chunk.size())
            Raise(ErrDeviceIO);
    }
    // The time is set after the last byte is out, or the write would renew it.
    if (!target.flush() || !target.setFileTime(modified, QFileDevice::FileModificationTime) || !target.commit())
        Raise(ErrDiskFull);
}

QByteArray ReadWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Raise(FileExists(path) ? ErrPermissionDenied : ErrFileNotFound);
    return file.readAll();
}

} // namespace rt
