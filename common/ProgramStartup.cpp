#include "common/ProgramStartup.h"

#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

void UseOffscreenWithoutDisplay()
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(variable))
            return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool IsDeveloperWord(const QStringList& arguments)
{
    return arguments.size() == 2 && arguments[1] == QLatin1String(DeveloperWord);
}

std::unique_ptr<QLockFile> ClaimSingleInstance()
{
    auto lock = std::make_unique<QLockFile>(rt::ResolvePath("\\Temp\\" + Program().title + ".lck"));
    // Only a lock whose process is gone is stale, however long it was held.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError)
        return nullptr;
    // A lock that can't be made at all (no \Temp) must not keep the host's
    // network manager from running.
    return lock;
}

void SafeCreateFolder(const QByteArray& folder)
{
    ReportingGuard("SafeCreateFolder", Container::Module, Program().subsModule.constData(), true)([&] {
        const QString path = rt::ResolvePath(folder);
        if (QFileInfo::exists(path))
            return;
        if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
            rt::Raise(rt::ErrPathNotFound);
        if (!QDir().mkdir(path))
            rt::Raise(rt::ErrPermissionDenied);
    });
}
