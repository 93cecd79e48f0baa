#include "platform/durability/Replacements.h"

#include "platform/runtime/DiskSync.h"
#include "platform/runtime/FilesInFlight.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/DurableReplace.h"
#include "platform/durability/SyncThreads.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

namespace {

// One name per file, however the caller spelled its path.
QString keyOf(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// A rewrite made in place is made again on what another process put at its
// name this many times at most: each time another rename came first, so
// only a file that others rewrite without pause for that long gets there,
// and it must not hold the caller for ever.
constexpr int MostRemakes = 64;
// What a rename on a thread gives back when it found another process's
// file at the name: no errno.
constexpr int ReplacedMeanwhile = -1;
// A sync or rename out this long is said, as a record's sync is.
constexpr int SlowSyncMs = 5000;
// The files a line names at most; the others are counted.
constexpr int MostNamed = 10;

QByteArray seconds(qint64 ms) { return QByteArray::number(double(ms) / 1000.0, 'g', 3) + " s"; }

// The files' names, the first few, and how many more there are.
QByteArray named(const QStringList& files)
{
    QByteArrayList names;
    for (const QString& file : files.mid(0, MostNamed))
        names.append(PathBytes(file));
    QByteArray text = names.join(", ");
    if (files.size() > MostNamed)
        text += " and " + QByteArray::number(files.size() - MostNamed) + " more";
    return text;
}

QByteArray count(qsizetype files) { return QByteArray::number(files) + (files == 1 ? " file" : " files"); }

ino_t inodeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

} // namespace

Replacements::Replacements() : slowMs_(SlowSyncMs)
{
    slow_.setSingleShot(true);
    QObject::connect(&slow_, &QTimer::timeout, &context_, [this] {
        saySlow();
        sayWhatWasSaid();
    });
}

QByteArray Replacements::View::present() const
{
    QByteArray all = bytes;
    for (const AppendedBytes& a : appended)
        all += a.bytes;
    return all;
}

void Replacements::SetInBackground(bool background)
{
    if (!background)
        Settle(std::chrono::seconds(30));
    background_ = background;
}

// On the stack, not shared: this is also the road of a process that has
// no descriptor left, where nothing more should be asked of it.
void Replacements::replaceNow(const QString& path, QByteArray bytes, std::optional<mode_t> mode,
                              std::optional<timespec> modified, std::optional<Change> change)
{
    for (int remakes = 0;; ++remakes) {
        PreparedFile file(path, mode);
        file.Fill(bytes, modified);
        if (const int error = SyncNewFile(Disk(), file.fd(), Written::Of(bytes)))
            RaisePlaceFailure(PlaceFailure::Of(PlaceFailure::Step::Sync, error, PathBytes(path)));
        if (change && remakes < MostRemakes) {
            std::optional<QByteArray> there = file.AtTheName();
            if (there && *there != change->read) {
                if (change->turn) {
                    change->turn();
                    // What the holder put there while this one waited.
                    if (std::optional<QByteArray> now = file.AtTheName())
                        there = std::move(now);
                }
                change->read = bytes = *there;
                change->make(bytes);
                continue;
            }
        }
        file.PutInPlace();
        break;
    }
    // A reply that stands on it waits for its new name to be on disk too.
    if (StakeCollector::Current())
        Durability().FolderChanged(FolderOf(PathBytes(keyOf(path))));
}

void Replacements::Replace(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode,
                           std::optional<timespec> modified, Then then, std::optional<Change> change)
{
    if (!background_) {
        replaceNow(path, bytes, mode, modified, std::move(change));
        if (then)
            then();
        return;
    }
    const QString key = keyOf(path);
    // Written at once when nothing waits before it, so what the loop cannot
    // do fails the step.
    const auto known = files_.constFind(key);
    const bool now = open_ < MostOpen && queued_.empty() && (known == files_.cend() || !known->stages.syncing);
    std::shared_ptr<PreparedFile> file = now ? write(key, bytes, mode, modified) : nullptr;
    File& f = files_[key];
    followChange(f, change);
    Generation g{enter(f, key, bytes, mode, modified), std::move(file), std::move(then), {}, bytes};
    if (f.shared.onDisk)
        f.shared.changes.append({g.number, std::move(change->make)});
    if (StakeCollector* collector = StakeCollector::Current())
        collector->Add({f.inPlace, g.number});
    if (g.file)
        startSync(f, std::move(g));
    else
        pend(f, std::move(g));
}

std::shared_ptr<PreparedFile> Replacements::write(const QString& key, const QByteArray& bytes,
                                                  std::optional<mode_t> mode, std::optional<timespec> modified)
{
    auto file = std::make_shared<PreparedFile>(key, mode);
    file->Fill(bytes, modified);
    return file;
}

// The rewrite read this process's own bytes while they are in flight, else
// the file on disk. Bytes in flight that no change made are put in place
// as they are, and what follows them too.
void Replacements::followChange(File& f, const std::optional<Change>& change)
{
    if (!change) {
        f.shared.onDisk.reset();
        f.shared.changes.clear();
    } else if (!f.view.shown) {
        f.shared.onDisk = change->read;
    }
}

quint64 Replacements::enter(File& f, const QString& key, const QByteArray& bytes, std::optional<mode_t> mode,
                            std::optional<timespec> modified)
{
    f.key = key;
    f.view.bytes = bytes;
    f.view.mode = mode;
    f.view.modified = modified;
    // The new bytes were made from what was read, appended bytes included.
    f.view.appended.clear();
    f.view.shown = true;
    if (f.retry.at) { // superseded before its turn came
        f.retry.at.reset();
        finish(f, std::exchange(f.retry.then, {}));
    }
    ++f.inFlight;
    ++inFlight_;
    return ++f.latest;
}

void Replacements::finish(File& f, const Then& then)
{
    --f.inFlight;
    --inFlight_;
    if (then)
        then();
}

// The newest replacement of a file waits for the sync of the one before
// it, or for one of the open new files; one that waited supersedes it.
void Replacements::pend(File& f, Generation g)
{
    if (f.stages.pending)
        finish(f, f.stages.pending->then);
    f.stages.pending = std::move(g);
    if (!f.stages.syncing && !std::exchange(f.stages.queued, true))
        queued_.push_back(f.key);
    startQueued();
}

void Replacements::startSync(File& f, Generation g)
{
    ++open_;
    f.stages.syncing = true;
    DiskSync* const disk = &Disk();
    const int fd = g.file->fd();
    const quint64 out = handOver("fdatasync of the new " + PathBytes(f.key));
    SyncPool().Run(
        SyncThreads::Lane::Rewrites,
        [disk, fd, written = g.bytes] { return SyncNewFile(*disk, fd, Written::Of(written)); },
        &context_,
        [this, key = f.key, g, out](int error) {
            returned(out);
            --open_;
            File& back = files_[key];
            back.stages.syncing = false;
            if (back.stages.pending && !std::exchange(back.stages.queued, true))
                queued_.push_back(key);
            synced(key, g, error);
            startQueued();
            sayWhatWasSaid();
        });
}

void Replacements::startQueued()
{
    while (open_ < MostOpen && !queued_.empty()) {
        const auto it = files_.find(queued_.front());
        queued_.pop_front();
        if (it == files_.end()) // withdrawn while it waited, and forgotten
            continue;
        it->stages.queued = false;
        if (it->stages.pending)
            start(*it, *std::exchange(it->stages.pending, std::nullopt));
    }
}

// A replacement whose new file is written here, past the call that asked
// for it: what fails is said, and it is written again.
void Replacements::start(File& f, Generation g)
{
    try {
        g.file = write(f.key, g.bytes, f.view.mode, f.view.modified);
    } catch (const RuntimeError& e) {
        failed(f, g, "its new file could not be written: " + e.description());
        return;
    }
    // What was appended before went to another file, whose inode the new
    // one may have taken once that was gone.
    for (AppendedBytes& a : f.view.appended)
        a.inode = 0;
    startSync(f, std::move(g));
}

void Replacements::synced(const QString& key, Generation g, int error)
{
    File& f = files_[key];
    if (error != 0)
        failed(f, g, PlaceFailure::Of(PlaceFailure::Step::Sync, error, PathBytes(key)).words);
    else if (g.number <= f.placed)
        finish(f, g.then); // a newer one has the name already
    else
        rename(f, std::move(g));
    forgetIfIdle(key);
}

// One rename of a file is out at a time, so an older one never lands over
// a newer one; of those synced meanwhile only the newest takes the next
// turn, whatever order their syncs came back in: the others are superseded.
void Replacements::rename(File& f, Generation g)
{
    if (g.number <= f.shared.remade) { // made on bytes another process replaced
        finish(f, g.then);
        return;
    }
    if (f.stages.renaming) {
        if (f.stages.toRename && f.stages.toRename->number > g.number) {
            finish(f, g.then);
            return;
        }
        if (f.stages.toRename)
            finish(f, f.stages.toRename->then);
        f.stages.toRename = std::move(g);
        return;
    }
    f.stages.renaming = true;
    PreparedFile* const file = g.file.get(); // kept alive by g, on the loop
    const std::optional<QByteArray> expected = f.shared.onDisk;
    // What another process put at the name, read on the thread, for the
    // loop to make the rewrite again on without a read of its own.
    const auto seen = std::make_shared<QByteArray>();
    const auto renameIfUnchanged = [file, expected, seen] {
        if (expected) {
            std::optional<QByteArray> there = file->AtTheName();
            if (there && *there != *expected) {
                *seen = *std::move(there);
                return ReplacedMeanwhile;
            }
        }
        return file->Rename();
    };
    const quint64 out = handOver("rename of the new " + PathBytes(f.key) + " into place");
    SyncPool().Run(SyncThreads::Lane::Rewrites, renameIfUnchanged, &context_,
                   [this, key = f.key, g, seen, out](int error) {
                       returned(out);
                       renamed(key, g, error, *seen);
                       sayWhatWasSaid();
                   });
}

void Replacements::renamed(const QString& key, Generation g, int error, const QByteArray& there)
{
    File& f = files_[key];
    f.stages.renaming = false;
    if (error == ReplacedMeanwhile) {
        remake(f, g, there);
    } else if (error != 0) {
        failed(f, g, PlaceFailure::Of(PlaceFailure::Step::Rename, error, PathBytes(key)).words);
    } else if (g.number <= f.placed) {
        // Deleted while the rename was out: the name goes again.
        if (f.latest == f.placed)
            ::unlink(PathBytes(key).constData());
        finish(f, g.then);
    } else {
        placed(f, std::move(g));
    }
    if (std::optional<Generation> next = std::exchange(f.stages.toRename, std::nullopt)) {
        if (next->number <= f.placed)
            finish(f, next->then);
        else
            rename(f, std::move(*next));
    }
    forgetIfIdle(key);
}

// Another process replaced the file since this one read it: the newest
// replacement is made again on what the name holds now, with every change
// of this process not yet in place, and takes the reply and the turn.
void Replacements::remake(File& f, Generation& g, const QByteArray& there)
{
    if (g.number != f.latest) { // the newest is looked at at its own rename
        finish(f, g.then);
        return;
    }
    QByteArray bytes = there;
    try {
        for (const auto& change : std::as_const(f.shared.changes))
            change.second(bytes);
    } catch (const RuntimeError& e) {
        failed(f, g, "another process replaced it meanwhile, and " + e.description());
        return;
    }
    f.shared.onDisk = there;
    f.shared.remade = g.number;
    Generation again{enter(f, f.key, bytes, f.view.mode, f.view.modified), nullptr, std::exchange(g.then, {}), {}, bytes};
    finish(f, {});
    pend(f, std::move(again));
}

void Replacements::placed(File& f, Generation g)
{
    f.placed = g.number;
    if (f.shared.onDisk) {
        f.shared.onDisk = g.bytes;
        f.shared.changes.removeIf([&](const auto& change) { return change.first <= g.number; });
    }
    if (g.number == f.latest) {
        f.view.shown = false;
        // What was appended meanwhile to the file that had the name then.
        const ino_t inode = inodeOf(g.file->fd());
        QByteArray replay;
        for (const AppendedBytes& a : std::exchange(f.view.appended, {}))
            if (a.inode != inode)
                replay += a.bytes;
        if (!replay.isEmpty()) {
            try {
                AppendToFile(f.key, replay);
            } catch (const RuntimeError& e) {
 said_.append(PathBytes(f.key) + " lost " + QByteArray::number(replay.size())
                       + " bytes appended while it was replaced: " + e.description());
            }
        }
    }
    if (const Then then = std::exchange(g.then, {}))
        then();
    g.file.reset();
    g.name = Durability().FolderChanged(FolderOf(PathBytes(f.key)));
    f.stages.naming.append(std::move(g));
    watchNames();
}

void Replacements::watchNames()
{
    if (watching_)
        return;
    watching_ = true;
    Durability().AfterSync(&context_, [this] {
        watching_ = false;
        namesChanged();
    });
}

// A folder's sync came back: the replacements whose names it covered are
// in place, or, when it failed, written again.
void Replacements::namesChanged()
{
    bool waiting = false;
    for (const QString& key : files_.keys()) {
        File& f = files_[key];
        for (qsizetype i = 0; i < f.stages.naming.size();) {
            Generation& g = f.stages.naming[i];
            if (g.name.safe()) {
                landed(f, g.number);
            } else if (g.name.lost()) {
                failed(f, g, PlaceFailure::Of(PlaceFailure::Step::FolderSync, 0, PathBytes(key)).words);
            } else {
                ++i;
                continue;
            }
            f.stages.naming.removeAt(i);
        }
        waiting = waiting || !f.stages.naming.isEmpty();
        forgetIfIdle(key);
    }
    if (waiting)
        watchNames();
    sayWhatWasSaid();
}

void Replacements::landed(File& f, quint64 number)
{
    f.inPlace->safe = std::max(f.inPlace->safe, number);
    Durability().PartsChanged();
    if (number == f.latest) {
        f.retry.pause.Reset();
        inPlaceAgain(f, true);
    }
    finish(f, {});
}

// Only the newest replacement is written again: an older one is carried by it.
void Replacements::failed(File& f, Generation& g, const QByteArray& reason)
{
    if (g.number != f.latest) {
        finish(f, g.then);
        return;
    }
    const auto watcher = watchers_.constFind(f.key);
    if (watcher != watchers_.cend() && watcher->context)
        QMetaObject::invokeMethod(
            watcher->context, [failed = watcher->failed, reason] { failed(reason); }, Qt::QueuedConnection);
    const auto pause = f.retry.pause.Next();
    // Still in flight: the new try takes its place, and its turn (FolderLock.h).
    f.retry.at = Clock::now() + pause;
    failing(f, reason, *f.retry.at);
    f.retry.then = std::exchange(g.then, {});
    QTimer::singleShot(pause, Qt::PreciseTimer, &context_, [this] { writeDueAgain(); });
}

// A file that fails joins the files failing now; the first of them says
// when they are said.
void Replacements::failing(File& f, const QByteArray& reason, Clock::time_point sayAt)
{
    if (std::exchange(f.retry.failing, true))
        return;
    ++failingFiles_;
    if (failures_.files.isEmpty()) {
        failures_.reason = reason;
        failures_.sayAt = sayAt;
    }
    if (!failures_.files.contains(f.key))
        failures_.files.append(f.key);
}

// The file is in place, or withdrawn (no longer to be named); once none
// fails, the files that failed are said to be in place.
void Replacements::inPlaceAgain(File& f, bool landed)
{
    if (!std::exchange(f.retry.failing, false))
        return;
    if (!landed)
        failures_.files.removeOne(f.key);
    if (--failingFiles_ > 0)
        return;
    if (!failures_.files.isEmpty()) {
        sayFailures();
        const QStringList& files = failures_.files;
        said_.append(files.size() == 1 ? PathBytes(files.first()) + " is replaced as written now"
                                       : QByteArray::number(files.size()) + " files are replaced as written now: "
                                             + named(files));
    }
    failures_ = {};
}

void Replacements::sayFailures()
{
    if (!std::exchange(failures_.sayAt, std::nullopt))
        return;
    const QStringList& files = failures_.files;
    if (files.size() == 1) {
        said_.append(PathBytes(files.first()) + " was not replaced as written: " + failures_.reason
                     + "; it is written again until it is in place, and a line says when it is");
        return;
    }
    said_.append(PathBytes(files.first()) + " was not replaced as written: " + failures_.reason + "; nor were "
                 + QByteArray::number(files.size() - 1) + " more files: " + named(files.mid(1))
                 + "; they are written again until they are in place, as is any that fails meanwhile, and a line "
                   "says when they all are");
}

void Replacements::writeDueAgain()
{
    const auto now = Clock::now();
    if (failures_.sayAt && *failures_.sayAt <= now)
        sayFailures();
    for (const QString& key : files_.keys()) {
        const File& f = files_[key];
        if (f.retry.at && *f.retry.at <= now)
            writeAgain(key);
    }
    sayWhatWasSaid();
}

void Replacements::writeAgain(const QString& key)
{
    File& f = files_[key];
    f.retry.at.reset();
    const Then then = std::exchange(f.retry.then, {});
    --f.inFlight;
    --inFlight_;
    const QByteArray bytes = f.view.present();
    pend(f, {enter(f, key, bytes, f.view.mode, f.view.modified), nullptr, then, {}, bytes});
}

void Replacements::forgetIfIdle(const QString& key)
{
    const auto it = files_.find(key);
    if (it != files_.end() && it->idle())
        files_.erase(it);
}

// Said once nothing refers to a file's entry any more: a line said may
// trim the error file, a replacement of its own.
void Replacements::sayWhatWasSaid()
{
    for (const QByteArray& text : std::exchange(said_, {}))
        Report(text);
}

void Replacements::Report(const QByteArray& text) const
{
    if (report_)
        report_(text);
}

quint64 Replacements::handOver(const QByteArray& what)
{
    out_.append({++outs_, what, clock().MonotonicMs()});
    watchSlow();
    return outs_;
}

void Replacements::returned(quint64 id)
{
    const auto it = std::find_if(out_.begin(), out_.end(), [id](const Out& o) { return o.id == id; });
    if (it == out_.end())
        return;
    if (saidSlow_ == id) {
        said_.append("A rewrite's sync that had not returned has returned after "
                     + seconds(clock().MonotonicMs() - it->sinceMs) + ": " + it->what);
        saidSlow_ = 0;
    }
    out_.erase(it);
    watchSlow();
}

// As the durability point's watch of its syncs (DurabilityPoint.cpp): armed
// for the oldest out; one already past the limit as it becomes the oldest
// waited behind one said slow, and is said only if still out a limit later.
void Replacements::watchSlow()
{
    if (slow_.isActive() || out_.isEmpty() || out_.first().id == saidSlow_)
        return;
    const qint64 left = out_.first().sinceMs + slowMs_ - clock().MonotonicMs();
    slow_.start(int(left > 0 ? std::min<qint64>(left, slowMs_) : slowMs_));
}

void Replacements::saySlow()
{
    if (!out_.isEmpty()) {
        const Out& oldest = out_.first();
        const qint64 waited = clock().MonotonicMs() - oldest.sinceMs;
        if (waited >= slowMs_ && oldest.id != saidSlow_) {
            said_.append("A rewrite's sync has not returned after " + seconds(waited) + ": " + oldest.what
                         + ", waiting since " + Format(clock().Now().addMSecs(-waited), "hh:mm:ss")
                         + "; the replies that wait for it are held, everything else goes on; a line says when it "
                           "returns");
            saidSlow_ = oldest.id;
        }
    }
    watchSlow();
}

void Replacements::SetSlowSyncMs(int ms)
{
    slowMs_ = ms;
    slow_.stop();
    watchSlow();
}

QHash<QString, Replacements::File>::const_iterator Replacements::find(const QString& path) const
{
    const QString key = keyOf(path);
    const auto exact = files_.constFind(key);
    if (exact != files_.cend())
        return exact;
    // Names are found whatever their case (Paths.h): so is a new one.
    for (auto it = files_.cbegin(); it != files_.cend(); ++it)
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it;
    return files_.cend();
}

std::optional<QByteArray> Replacements::Bytes(const QString& path) const
{
    if (files_.isEmpty())
        return std::nullopt;
    const auto it = find(path);
    if (it != files_.cend() && it->foresight.rewrites > 0)
        return it->foresight.bytes;
    return Written(path);
}

std::optional<QByteArray> Replacements::Written(const QString& path) const
{
    if (files_.isEmpty())
        return std::nullopt;
    const auto it = find(path);
    if (it == files_.cend() || !it->view.shown)
        return std::nullopt;
    if (it->shared.onDisk)
        return sharedBytes(*it);
    return it->view.present();
}

// A file others rewrite too (the host's status file) is read as they left
// it: what waits here carries only this process's own changes, made again
// on what the name holds now. A rewrite held back by the disk must not
// hide what the host wrote meanwhile (the channel it gave this program).
QByteArray Replacements::sharedBytes(const File& f) const
{
    const std::optional<QByteArray> there = ReadAtName(f.key);
    if (!there || *there == *f.shared.onDisk)
        return f.view.present();
    QByteArray bytes = *there;
    try {
        for (const auto& change : f.shared.changes)
            change.second(bytes);
    } catch (const RuntimeError&) {
        // Said when the rewrite is made again on those bytes at its rename.
        return f.view.present();
    }
    return bytes;
}

void Replacements::Foresee(const QString& path, const QByteArray& bytes)
{
    File& f = files_[keyOf(path)];
    f.key = keyOf(path);
    ++f.foresight.rewrites;
    f.foresight.bytes = bytes;
}

void Replacements::Unforesee(const QString& path)
{
    const QString key = keyOf(path);
    const auto it = files_.find(key);
    if (it == files_.end())
        return;
    --it->foresight.rewrites;
    forgetIfIdle(key);
}

void Replacements::Appended(const QString& path, const QByteArray& bytes, int fd)
{
    if (files_.isEmpty())
        return;
    const auto it = files_.find(keyOf(path));
    if (it != files_.end() && it->view.shown)
        it->view.appended.append({inodeOf(fd), bytes});
}

void Replacements::Withdraw(const QString& path)
{
    if (files_.isEmpty())
        return;
    const QString key = keyOf(path);
    const auto it = files_.find(key);
    if (it == files_.end())
        return;
    File& f = *it;
    f.placed = f.latest;
    f.view.shown = false;
    f.shared.onDisk.reset();
    f.shared.changes.clear();
    inPlaceAgain(f, false);
    // A deleted file holds no reply back.
    f.inPlace->safe = f.latest;
    Durability().PartsChanged();
    if (f.retry.at) {
        f.retry.at.reset();
        finish(f, std::exchange(f.retry.then, {}));
    }
    if (f.stages.pending)
        finish(f, std::exchange(f.stages.pending, std::nullopt)->then);
    forgetIfIdle(key);
}

void Replacements::WatchFailures(const QString& path, QObject* context,
                                 std::function<void(const QByteArray& reason)> failed)
{
    watchers_.insert(keyOf(path), {context, std::move(failed)});
}

bool Replacements::Settle(std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (inFlight_ > 0 && Clock::now() < end) {
        // No loop turns here: what the loop would hand over, it is handed now.
        writeDueAgain();
        Durability().HandOverDue();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        for (const File& f : std::as_const(files_))
            if (f.retry.at)
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*f.retry.at - Clock::now()));
        SyncPool().DeliverWithin(std::max(wait, std::chrono::milliseconds(1)));
    }
    // The program may end now: what still fails is said.
    sayFailures();
    sayWhatWasSaid();
    return inFlight_ == 0;
}

bool Replacements::SettleAtEnd(std::chrono::milliseconds limit)
{
    if (Settle(limit))
        return true;
    // A file renamed since its last safe replacement holds newer contents
    // than its folder's sync has made sure of; the others hold what they held.
    QStringList renamed;
    QStringList unrenamed;
    for (const File& f : std::as_const(files_)) {
        if (f.inFlight == 0 || f.inPlace->safe >= f.latest) // deleted meanwhile: no contents to tell of
            continue;
        (f.placed > f.inPlace->safe ? renamed : unrenamed).append(f.key);
    }
    std::sort(renamed.begin(), renamed.end());
    std::sort(unrenamed.begin(), unrenamed.end());
    if (!renamed.isEmpty()) {
        const bool one = renamed.size() == 1;
        Report("The program ends while " + count(renamed.size()) + " renamed into place "
               + (one ? "waits for the sync of its folder: " : "wait for the sync of their folders: ") + named(renamed)
               + (one ? "; its" : "; their") + " new contents are in place but may not outlive a power cut");
    }
    if (!unrenamed.isEmpty()) {
        const bool one = unrenamed.size() == 1;
        Report("The program ends before " + count(unrenamed.size()) + (one ? " was" : " were")
               + " renamed into place: " + named(unrenamed) + (one ? "; it" : "; each")
               + " still holds its older contents, and any unfinished new file left beside it is removed at the "
                 "next start");
    }
    return false;
}

namespace {
// What the file routines ask of the program's replacements (FilesInFlight.h).
std::optional<QByteArray> coming(const QString& path) { return InFlightReplacements().Bytes(path); }
void put(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode, std::optional<timespec> modified)
{
    InFlightReplacements().Replace(path, bytes, mode, modified);
}
void appended(const QString& path, const QByteArray& bytes, int fd)
{
    InFlightReplacements().Appended(path, bytes, fd);
}
void withdraw(const QString& path) { InFlightReplacements().Withdraw(path); }

Replacements* made()
{
    auto* const replacements = new Replacements;
    KeepFilesInFlight({coming, put, appended, withdraw});
    return replacements;
}
} // namespace

Replacements& InFlightReplacements()
{
    // Made on the loop's thread, at the program's start; never destroyed:
    // a sync still out as the program ends finds it.
    static Replacements* const replacements = made();
    return *replacements;
}

} // namespace rt
