#include "platform/runtime/FolderLock.h"

#include "platform/runtime/Paths.h"

#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <utility>

namespace rt {

namespace {
// The real clock, not the program's: a test's clock that stands still must
// not make a wait endless.
using Clock = std::chrono::steady_clock;

// Far above the rewrite of a settings file, even a few queued on a busy disk
// that syncs each one, and short enough for an alarm to wait behind.
constexpr std::chrono::milliseconds LongestWait(1000);
// A rewrite's own time, a few of them queued, with room for a busy disk:
// always waited for, even after a run-out and in a folder found held, so a
// sibling's rewrite of a few milliseconds is never passed.
constexpr std::chrono::milliseconds ShortWait(200);
// After a wait ran out, the writes of this long wait the short wait only:
// one alarm may write several files, in several folders held by the same
// stuck holder, and together they must hold it back by about one wait.
constexpr std::chrono::seconds ShortWaitsAfterRunOut(5);
// Tried again and again rather than waited for in the call, so the wait
// has an end.
constexpr std::chrono::milliseconds Retry(1);
// A process that rewrites one file after another would take the lock again
// the moment it let go, before any other waiting could try: the others
// would wait past their bound. So a lock taken again within this time of
// being let go first gives them a try.
constexpr std::chrono::milliseconds GiveWay(2);

struct Holders {
    QSet<QString> outlasting; // folders waited for shortly until found free
    QStringList foundHeld;    // not yet taken by the caller
    std::optional<Clock::time_point> lastRunOut;
    QString lastLetGo;
    Clock::time_point letGoAt;
};

Holders& holders()
{
    static Holders h;
    return h;
}

bool mayWaitLong(const Holders& h, const QString& folder)
{
    return !h.outlasting.contains(folder)
        && (!h.lastRunOut || Clock::now() - *h.lastRunOut >= ShortWaitsAfterRunOut);
}
} // namespace

FolderLock::FolderLock(const QString& file)
    : path_(QFileInfo(file).absolutePath()), folder_(::open(PathBytes(path_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (folder_.get() < 0)
        return;
    Holders& h = holders();
    const QString& folder = path_;
    const bool waitsLong = mayWaitLong(h, folder);
    if (folder == h.lastLetGo && Clock::now() - h.letGoAt < GiveWay)
        std::this_thread::sleep_for(GiveWay);
    const auto deadline = Clock::now() + (waitsLong ? LongestWait : ShortWait);
    for (;;) {
        if (::flock(folder_.get(), LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            h.outlasting.remove(folder);
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(Retry);
    }
    if (waitsLong)
        h.lastRunOut = Clock::now();
    if (!h.outlasting.contains(folder)) {
        h.outlasting.insert(folder);
        h.foundHeld.append(folder);
    }
}

FolderLock::~FolderLock()
{
    // Let go at once, even while a process started meanwhile still shares
    // the descriptor (until it runs its program, which closes it).
    if (!held_)
        return;
    ::flock(folder_.get(), LOCK_UN);
    holders().lastLetGo = path_;
    holders().letGoAt = Clock::now();
}

QStringList FolderLock::TakeFoundHeld() { return std::exchange(holders().foundHeld, {}); }

void FolderLock::ForgetRunOuts() { holders() = {}; }

} // namespace rt
