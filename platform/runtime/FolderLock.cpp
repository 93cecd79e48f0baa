#include "platform/runtime/FolderLock.h"

#include "platform/runtime/Paths.h"

#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace rt {

namespace {
// The real clock, not the program's: a test's clock that stands still must
// not make a wait endless.
using Clock = std::chrono::steady_clock;

// A holder that leaves the file as it is for this long is stuck: far above
// a rewrite of a settings file, even one a busy disk is slow to sync. It is
// also what the holders passed over may cost the writes of one moment.
constexpr std::chrono::milliseconds StuckAfter(1000);
// A rewrite's own time with room for a busy machine (a sanitized build on
// two loaded cores): always waited for, even once the moment's budget is
// spent, unless the file or its folder is as our write without a turn
// left it.
constexpr std::chrono::milliseconds ShortWait(500);
// The writes that share a budget: those of one alarm, or of a program's
// announcement to the host, which writes a status file some sixty times.
constexpr std::chrono::seconds Moment(5);
// However the file keeps changing (a queue of our writers, or a writer
// that passed over the holder too), no wait goes on longer than this.
constexpr std::chrono::seconds LongestWait(5);
// Tried again and again rather than waited for in the call, so the wait
// has an end.
constexpr std::chrono::milliseconds Retry(1);
// A process that rewrites one file after another would take the lock again
// the moment it let go, before any other waiting could try: the others
// would see a holder that never lets go. So a lock taken again within this
// time of being let go first gives them a try.
constexpr std::chrono::milliseconds GiveWay(2);

// What tells a queue of rewrites from a holder that hangs on: each rewrite
// replaces the file (a new inode, a new time).
struct Look {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};

    bool operator==(const Look& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && same(modified, o.modified)
            && same(changed, o.changed);
    }
    static bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
};

Look lookAt(int folder, const QByteArray& name)
{
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The file and its folder, by their paths.
QMap<QString, Look> looksAt(int folder, const QString& file, const QByteArray& name, const QString& folderPath)
{
    return {{file, lookAt(folder, name)}, {folderPath, lookAt(folder, ".")}};
}

enum class Turn { Taken, PassedOver, NoLock };

// Waits for the lock while the holder keeps the file changing, and for
// `stuckAfter` once it stops; a full second once it was seen changing: a
// queue is making its way, and its next rewrite may be slow.
Turn waitForTurn(int folder, const QByteArray& name, Clock::duration stuckAfter)
{
    const auto started = Clock::now();
    auto lastChange = started;
    Look last = lookAt(folder, name);
    for (;;) {
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0)
            return Turn::Taken;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Turn::NoLock;
        const auto now = Clock::now();
        if (const Look look = lookAt(folder, name); !(look == last)) {
            last = look;
            lastChange = now;
            stuckAfter = std::max<Clock::duration>(stuckAfter, StuckAfter);
        }
        if (now - lastChange >= stuckAfter || now - started >= LongestWait)
            return Turn::PassedOver;
        std::this_thread::sleep_for(Retry);
    }
}

struct Holders {
    QSet<QString> passedOver; // folders whose holder was passed over, until their lock is taken
    // Files written without their turn, and their folders, as that write
    // left them: while one stays so, nobody made his way to it since, and
    // the holder is the one passed over.
    QMap<QString, Look> leftAsPassed;
    QStringList foundHeld;    // not yet taken by the caller
    std::optional<Clock::time_point> momentStart;
    Clock::duration spent{}; // by the waits of the moment that passed over
    QString lastLetGo;
    Clock::time_point letGoAt;
};

Holders& holders()
{
    static Holders h;
    return h;
}

bool inMoment(const Holders& h, Clock::time_point now) { return h.momentStart && now - *h.momentStart < Moment; }

Clock::duration budgetLeft(const Holders& h, Clock::time_point now)
{
    return inMoment(h, now) ? std::max<Clock::duration>(StuckAfter - h.spent, Clock::duration::zero())
                            : Clock::duration(StuckAfter);
}

// A holder passed over before costs only what is left of the budget; any
// other is given at least the time of a rewrite.
Clock::duration stuckAfterFor(const Holders& h, const QMap<QString, Look>& now, Clock::time_point at)
{
    const Clock::duration left = budgetLeft(h, at);
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto passed = h.leftAsPassed.constFind(it.key());
        if (passed != h.leftAsPassed.cend() && *passed == it.value())
            return left;
    }
    return std::max<Clock::duration>(left, ShortWait);
}

void spend(Holders& h, Clock::time_point started)
{
    if (!inMoment(h, started)) {
        h.momentStart = started;
        h.spent = {};
    }
    h.spent += Clock::now() - started;
}
} // namespace

FolderLock::FolderLock(const QString& file)
    : path_(QFileInfo(file).absolutePath()), file_(path_ + '/' + QFileInfo(file).fileName()),
      name_(PathBytes(QFileInfo(file).fileName())), folder_(::open(PathBytes(path_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (folder_.get() < 0)
        return;
    Holders& h = holders();
    if (path_ == h.lastLetGo && Clock::now() - h.letGoAt < GiveWay)
        std::this_thread::sleep_for(GiveWay);
    const auto started = Clock::now();
    const Clock::duration stuckAfter = stuckAfterFor(h, looksAt(folder_.get(), file_, name_, path_), started);
    switch (waitForTurn(folder_.get(), name_, stuckAfter)) {
    case Turn::Taken:
        held_ = true;
        h.passedOver.remove(path_);
        h.leftAsPassed.remove(file_);
        h.leftAsPassed.remove(path_);
        return;
    case Turn::NoLock:
        return;
    case Turn::PassedOver:
        passedOver_ = true;
        spend(h, started);
        if (!h.passedOver.contains(path_)) {
            h.passedOver.insert(path_);
            h.foundHeld.append(path_);
        }
        return;
    }
}

FolderLock::~FolderLock()
{
    if (passedOver_)
        holders().leftAsPassed.insert(looksAt(folder_.get(), file_, name_, path_));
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
