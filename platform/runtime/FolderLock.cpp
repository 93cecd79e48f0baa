#include "platform/runtime/FolderLock.h"

#include "platform/runtime/Paths.h"

#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace rt {

namespace {
// Far above the longest rewrite of a settings file, even a queue of them on
// a busy disk that syncs each one.
constexpr std::chrono::seconds LongestWait(10);
// Tried again and again rather than waited for in the call, so the wait
// has an end.
constexpr std::chrono::milliseconds Retry(1);
} // namespace

FolderLock::FolderLock(const QString& file)
    : folder_(::open(PathBytes(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (folder_.get() < 0)
        return;
    // The real clock, not the program's: a test's clock that stands still
    // must not make the wait endless.
    const auto deadline = std::chrono::steady_clock::now() + LongestWait;
    for (;;) {
        if (::flock(folder_.get(), LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(Retry);
    }
}

FolderLock::~FolderLock()
{
    // Let go at once, even while a process started meanwhile still shares
    // the descriptor (until it runs its program, which closes it).
    if (held_)
        ::flock(folder_.get(), LOCK_UN);
}

} // namespace rt
