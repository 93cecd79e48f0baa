#include "common/ProgramStart.h"

#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

bool IsDeveloperWord(const QStringList& arguments)
{
    return arguments.size() == 2 && arguments[1] == QLatin1String(DeveloperWord);
}

std::unique_ptr<QLockFile> ClaimSingleInstance(const QByteArray& lockFile)
{
    auto lock = std::make_unique<QLockFile>(rt::ResolvePath(lockFile));
    // Only a lock whose process is gone is stale, however long it was held.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError)
        return nullptr;
    return lock;
}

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

void SelectOffscreenWithoutDisplay(const QByteArray& title)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::fprintf(stderr, "%s: no display; running without windows (offscreen)\n", title.constData());
}

void CloseOnTerminationSignals(QObject* context, std::function<void()> close)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, close = std::move(close)] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        close();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void EndEventLoop()
{
    // Queued: an exit asked while no loop runs, or from a nested pump of
    // the start-up, would otherwise be forgotten.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void SafeCreateFolder(const QByteArray& folder)
{
    ReportingGuard("SafeCreateFolder", Container::Module, Program().subsModule.constData(), true)([&] {
        MakeProgramFolder(folder);
    });
}
