#include "common/SingleInstance.h"

#include "platform/runtime/Paths.h"

std::unique_ptr<QLockFile> ClaimSingleInstance(const QByteArray& lockFile)
{
    auto lock = std::make_unique<QLockFile>(rt::ResolvePath(lockFile));
    // Only a lock whose process is gone is stale, however long it was held.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError)
        return nullptr;
    // A lock that can't be made at all (no \Temp) must not keep the host's
    // network manager from running.
    return lock;
}
