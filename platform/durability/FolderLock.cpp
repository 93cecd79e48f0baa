#include "platform/durability/FolderLock.h"

#include "platform/runtime/Paths.h"
#include "platform/durability/Replacements.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <map>
#include <thread>
#include <utility>

namespace rt {

namespace {
// The real clock, not the program's: a test's clock that stands still must
// not make a wait endless.
using Clock = std::chrono::steady_clock;

// A holder that leaves the folder as it is for this long is stuck: far above
// a rewrite of a settings file, even one a busy disk is slow to sync. It is
// also what the holders passed over may cost the writes of one moment.
constexpr std::chrono::milliseconds StuckAfter(1000);
// A rewrite's own time with room for a busy machine (a sanitized build on
// two loaded cores): always waited for, even once the moment's budget is
// spent, unless the folder is as our write without a turn left it.
constexpr std::chrono::milliseconds ShortWait(500);
// The writes that share a budget: those of one alarm, or of a program's
// announcement to the host, which writes a status file some sixty times.
constexpr std::chrono::seconds Moment(5);
// However the folder keeps changing (a queue of our writers, or a writer
// that passed over the holder too), no wait goes on longer than this.
constexpr std::chrono::seconds LongestWait(5);
// Tried again by a timer: often enough to follow a queue of rewrites,
// seldom enough to cost the loop nothing.
constexpr std::chrono::milliseconds Retry(10);
// A process that rewrites one file after another would take the lock again
// the moment it let go, before any other waiting could try: the others
// would see a holder that never lets go. So a lock taken again within this
// time of being let go first gives them a try.
constexpr std::chrono::milliseconds GiveWay(2);

// What tells a queue of rewrites from a holder that hangs on: each rewrite
// replaces or changes a file of the folder (a new inode, size or time), or
// the folder's own entries.
using Look = quint64;

void mix(Look& look, const struct stat& st)
{
    for (const quint64 part : {quint64(st.st_dev), quint64(st.st_ino), quint64(st.st_size), quint64(st.st_mtim.tv_sec),
                               quint64(st.st_mtim.tv_nsec), quint64(st.st_ctim.tv_sec), quint64(st.st_ctim.tv_nsec)})
        look = (look ^ part) * 1099511628211ULL;
}

Look lookAt(const QString& folder)
{
    Look look = 14695981039346656037ULL;
    struct stat st {};
    const QByteArray path = PathBytes(folder);
    if (::stat(path.constData(), &st) == 0)
        mix(look, st);
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (::fstatat(AT_FDCWD, PathBytes(folder + '/' + name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            mix(look, st);
    }
    return look;
}

enum class Turn { Taken, PassedOver, NoLock };

// A wait for a folder another process holds: how long it has waited, and
// when the folder last changed.
struct Watch {
    QString folder;
    Clock::time_point started;
    Clock::time_point lastChange;
    Clock::duration stuckAfter{};
    Look last = 0;
};

Watch watch(const QString& folder, Clock::duration stuckAfter)
{
    const auto now = Clock::now();
    return {folder, now, now, stuckAfter, lookAt(folder)};
}

// Rewrites waiting for a folder another process holds.
struct Waiting {
    Watch watch;
    std::unique_ptr<FileDescriptor> fd;
    QList<FolderLock::Rewrite> rewrites;
    std::unique_ptr<QTimer> timer;
};

struct Holders {
    QSet<QString> passedOver; // folders whose holder was passed over, until their lock is taken
    // Folders as a rewrite without its turn left them: while one stays so,
    // nobody made his way to it since, and the holder is the one passed over.
    QMap<QString, Look> leftAsPassed;
    QStringList foundHeld;    // not yet taken by the caller
    std::optional<Clock::time_point> momentStart;
    Clock::duration spent{}; // by the waits of the moment that passed over
    QString lastLetGo;
    Clock::time_point letGoAt;
    QHash<QString, std::weak_ptr<FolderLock>> ours; // the turns this process has
    std::function<void()> report;
    std::map<QString, std::unique_ptr<Waiting>> waiting;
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
Clock::duration stuckAfterFor(const Holders& h, const QString& folder, Look now, Clock::time_point at)
{
    const Clock::duration left = budgetLeft(h, at);
    const auto passed = h.leftAsPassed.constFind(folder);
    if (passed != h.leftAsPassed.cend() && *passed == now)
        return left;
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

void runAll(const QList<FolderLock::Rewrite>& rewrites, const FolderLock::Hold& hold)
{
    for (const FolderLock::Rewrite& rewrite : rewrites)
        rewrite(hold);
}

// The turn has come (or is passed over): the rewrites waiting run in order.
void finish(const QString& folder, Turn turn)
{
    Holders& h = holders();
    const auto it = h.waiting.find(folder);
    std::unique_ptr<Waiting> w = std::move(it->second);
    h.waiting.erase(it);
    if (w->timer) {
        // Deleted only once the loop is back at the level it was called from
        // (a stop's nested processEvents runs first): it must not fire for a
        // wait that is over meanwhile.
        w->timer->stop();
        w->timer.release()->deleteLater();
    }
    if (turn == Turn::Taken) {
        h.passedOver.remove(folder);
        h.leftAsPassed.remove(folder);
    } else if (turn == Turn::PassedOver) {
        spend(h, w->watch.started);
        if (!h.passedOver.contains(folder)) {
            h.passedOver.insert(folder);
            h.foundHeld.append(folder);
        }
    }
    const FolderLock::Hold hold = std::make_shared<FolderLock>(folder, std::move(*w->fd), turn == Turn::Taken);
    h.ours.insert(folder, hold);
    runAll(w->rewrites, hold);
    if (!h.foundHeld.isEmpty() && h.report)
        h.report();
}

// Tries the lock again: taken, or the holder passed over after the
// bounds above; nothing while it is waited for.
std::optional<Turn> tryAgain(int fd, Watch& w)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Turn::Taken;
    if (errno != EWOULDBLOCK && errno != EINTR)
        return Turn::NoLock;
    const auto now = Clock::now();
    if (const Look look = lookAt(w.folder); look != w.last) {
        w.last = look;
        w.lastChange = now;
        // A queue is making its way, and its next rewrite may be slow.
        w.stuckAfter = std::max<Clock::duration>(w.stuckAfter, StuckAfter);
    }
    if (now - w.lastChange >= w.stuckAfter || now - w.started >= LongestWait)
        return Turn::PassedOver;
    return std::nullopt;
}

// Waits here for the turn, within the bounds above.
Turn turnHere(int fd, Watch& w)
{
    std::optional<Turn> turn;
    while (!(turn = tryAgain(fd, w)))
        std::this_thread::sleep_for(Retry);
    return *turn;
}

// Waits for the turn: on the loop, by a timer (false: the rewrite runs
// later), or, where replacements are done in place, here (true: done).
bool wait(const QString& folder, FileDescriptor&& fd, FolderLock::Rewrite rewrite, Clock::duration firstTry)
{
    Holders& h = holders();
    auto w = std::make_unique<Waiting>();
    w->watch = watch(folder, {});
    w->watch.stuckAfter = stuckAfterFor(h, folder, w->watch.last, w->watch.started);
    w->fd = std::make_unique<FileDescriptor>(fd.Release());
    w->rewrites.append(std::move(rewrite));
    if (!InFlightReplacements().InBackground()) {
        Waiting& waiting = *w;
        h.waiting[folder] = std::move(w);
        std::this_thread::sleep_for(firstTry);
        finish(folder, turnHere(waiting.fd->get(), waiting.watch));
        return true;
    }
    w->timer = std::make_unique<QTimer>();
    w->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(w->timer.get(), &QTimer::timeout, [folder] {
        const auto it = holders().waiting.find(folder);
        it->second->timer->setInterval(Retry);
        if (const std::optional<Turn> turn = tryAgain(it->second->fd->get(), it->second->watch))
            finish(folder, *turn);
    });
    w->timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(firstTry));
    h.waiting[folder] = std::move(w);
    return false;
}
} // namespace

bool FolderLock::WhenTurn(const QString& file, Rewrite rewrite)
{
    Holders& h = holders();
    const QString folder = QFileInfo(file).absolutePath();
    if (const auto waiting = h.waiting.find(folder); waiting != h.waiting.end()) {
        waiting->second->rewrites.append(std::move(rewrite));
        return false;
    }
    if (const Hold ours = h.ours.value(folder).lock()) {
        rewrite(ours);
        return true;
    }
    FileDescriptor fd(::open(PathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        rewrite(nullptr);
        return true;
    }
    // Taken again at once, a folder this process rewrites again and again
    // would never let another process in.
    if (folder == h.lastLetGo && Clock::now() - h.letGoAt < GiveWay) {
        return wait(folder, std::move(fd), std::move(rewrite), GiveWay);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
        // A holder passed over before, once the moment's budget is spent,
        // costs nothing more.
        const auto now = Clock::now();
        if (stuckAfterFor(h, folder, lookAt(folder), now) > Clock::duration::zero()) {
            return wait(folder, std::move(fd), std::move(rewrite), Retry);
        }
        const Hold passed = std::make_shared<FolderLock>(folder, std::move(fd), false);
        spend(h, now);
        h.ours.insert(folder, passed);
        rewrite(passed);
        return true;
    }
    // Taken, or a folder whose file system has no locks.
    const Hold hold = std::make_shared<FolderLock>(folder, std::move(fd), true);
    h.passedOver.remove(folder);
    h.leftAsPassed.remove(folder);
    h.ours.insert(folder, hold);
    rewrite(hold);
    return true;
}

FolderLock::FolderLock(const QString& folder, FileDescriptor&& fd, bool held)
    : path_(folder), folder_(fd.Release()), held_(held)
{
}

FolderLock::~FolderLock()
{
    Holders& h = holders();
    h.ours.remove(path_);
    if (!held_) {
        h.leftAsPassed.insert(path_, lookAt(path_));
        return;
    }
    // Let go at once, even while a process started meanwhile still shares
    // the descriptor (until it runs its program, which closes it).
    ::flock(folder_.get(), LOCK_UN);
    h.lastLetGo = path_;
    h.letGoAt = Clock::now();
}

void FolderLock::TakeTurn()
{
    if (held_)
        return;
    Watch w = watch(path_, StuckAfter);
    if (turnHere(folder_.get(), w) != Turn::Taken)
        return;
    held_ = true;
    holders().passedOver.remove(path_);
    holders().leftAsPassed.remove(path_);
}

void FolderLock::RunWaiting()
{
    Holders& h = holders();
    // A rewrite run here may start another wait: it runs too.
    while (!h.waiting.empty()) {
        const auto it = h.waiting.begin();
        const QString folder = it->first;
        auto& w = *it->second;
        w.timer.reset(); // the loop turns no more
        finish(folder, turnHere(w.fd->get(), w.watch));
    }
}

QStringList FolderLock::TakeFoundHeld() { return std::exchange(holders().foundHeld, {}); }

int FolderLock::Waiting()
{
    int count = 0;
    for (const auto& [folder, w] : holders().waiting)
        count += w->rewrites.size();
    return count;
}

void FolderLock::SetFoundHeldReport(std::function<void()> report) { holders().report = std::move(report); }

void FolderLock::ForgetRunOuts()
{
    auto report = std::move(holders().report);
    holders() = {};
    holders().report = std::move(report);
}

} // namespace rt
