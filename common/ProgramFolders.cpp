/*
 * Makes one folder level below the program folder, raising Path not found or Permission denied,
 * and claims the program folder's one-copy lock.
 */
#include "common/ProgramFolders.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFileInfo>

void MakeProgramFolder(const QByteArray& folder)
{
    const QString path = rt::ResolvePath(folder);
    if (QFileInfo::exists(path))
        return;
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        rt::Raise(rt::ErrPathNotFound);
    if (!QDir().mkdir(path))
        rt::Raise(rt::ErrPermissionDenied);
}

std::unique_ptr<QLockFile> ClaimSingleInstance(const QByteArray& lockFile)
{
    auto lock = std::make_unique<QLockFile>(rt::ResolvePath(lockFile));
    // Only a lock whose process is gone is stale, however long it was held.
    lock->setStaleLockTime(0);
    // Only LockFailedError means another process holds it; any other failure returns the lock
    // unheld, so the program still runs.
    if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError)
        return nullptr;
    return lock;
}
