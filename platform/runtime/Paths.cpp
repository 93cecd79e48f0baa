#include "platform/runtime/Paths.h"

#include "platform/runtime/RuntimeError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace rt {

namespace {
QString& folderOverride()
{
    static QString folder;
    return folder;
}

// Finds `name` in `dir` whatever its case; the name as given when absent.
QString matchCase(const QString& dir, const QString& name)
{
    if (name.isEmpty() || QFileInfo::exists(dir + '/' + name))
        return name;
    const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return name;
}

QString resolveUnder(QString base, const QByteArray& rest)
{
    const QStringList parts = PathFromBytes(rest).replace('\\', '/').split('/', Qt::SkipEmptyParts);
    for (const QString& part : parts)
        base = (base.endsWith('/') ? base : base + '/') + matchCase(base, part);
    return base;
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

void AppendToFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::Append)) {
        if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
            Raise(ErrPathNotFound);
        Raise(ErrPermissionDenied);
    }
    if (file.write(bytes) != bytes.size() || !file.flush())
        Raise(ErrDiskFull);
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
            Raise(ErrPathNotFound);
        Raise(ErrPermissionDenied);
    }
    file.write(bytes);
    if (!file.commit())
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
