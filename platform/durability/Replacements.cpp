#include "platform/durability/Replacements.h"

#include "platform/runtime/DiskFailureReason.h"
#include "platform/durability/DiskSync.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/durability/SyncThreads.h"

#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace rt {

namespace {

// One name per file, however the caller spelled its path.
QString keyOf(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

} // namespace

void Replacements::SetInBackground(bool background)
{
    if (!background)
        Settle(std::chrono::seconds(30));
    background_ = background;
}

namespace {

// The new file's bytes, and its last-change time when one is given.
void fill(PreparedFile& file, const QByteArray& bytes, std::optional<timespec> modified)
{
    WriteAll(file.fd(), bytes.constData(), bytes.size());
    // The time is set after the last byte is out, or the write would renew it.
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified.value_or(timespec{0, UTIME_OMIT})};
    if (modified && ::futimens(file.fd(), times) != 0)
        Raise(ErrPermissionDenied);
}

} // namespace

// On the stack, not shared: this is also the road of a process that has
// no descriptor left, where nothing more should be asked of it.
void Replacements::replaceNow(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode,
                              std::optional<timespec> modified)
{
    PreparedFile file(path, mode);
    fill(file, bytes, modified);
    file.Sync();
    file.PutInPlace();
}

void Replacements::Replace(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode,
                           std::optional<timespec> modified, Then then)
{
    if (!background_) {
        replaceNow(path, bytes, mode, modified);
        if (then)
            then();
        return;
    }
    const QString key = keyOf(path);
    if (open_ >= MostOpen) {
        queued_.push_back({path, bytes, mode, modified, std::move(then), enter(key, bytes)});
        return;
    }
    auto file = write(path, bytes, mode, modified);
    startSync(key, enter(key, bytes), std::move(file), std::move(then));
}

std::shared_ptr<PreparedFile> Replacements::write(const QString& path, const QByteArray& bytes,
                                                  std::optional<mode_t> mode, std::optional<timespec> modified)
{
    auto file = std::make_shared<PreparedFile>(path, mode);
    // Locked while in flight, so the start of another program sharing the
    // folder leaves it alone (the lock ends with this process).
    ::flock(file->fd(), LOCK_EX | LOCK_NB);
    fill(*file, bytes, modified);
    return file;
}

quint64 Replacements::enter(const QString& key, const QByteArray& bytes)
{
    File& f = files_[key];
    f.bytes = bytes;
    f.viewed = true;
    ++f.inFlight;
    ++inFlight_;
    return ++f.latest;
}

void Replacements::leave(const QString& key, const Then& then)
{
    File& f = files_[key];
    --f.inFlight;
    --inFlight_;
    if (f.idle())
        files_.remove(key);
    if (then)
        then();
}

void Replacements::startSync(const QString& key, quint64 generation, std::shared_ptr<PreparedFile> file, Then then)
{
    ++open_;
    DiskSync* const disk = &Disk();
    const int fd = file->fd();
    SyncPool().Run(SyncThreads::Lane::Rewrites, [disk, fd] { return disk->SyncData(fd); }, &context_,
                   [this, key, generation, file = std::move(file), then = std::move(then)](int error) {
                       synced(key, generation, file, error);
                       if (then)
                           then();
                       --open_;
                       startQueued();
                   });
}

void Replacements::startQueued()
{
    while (open_ < MostOpen && !queued_.empty()) {
        Queued q = std::move(queued_.front());
        queued_.pop_front();
        const QString key = keyOf(q.path);
        if (q.generation != files_[key].latest) { // superseded while it waited
            leave(key, q.then);
            continue;
        }
        try {
            startSync(key, q.generation, write(q.path, q.bytes, q.mode, q.modified), std::move(q.then));
        } catch (const RuntimeError& e) {
            files_[key].viewed = false;
            failed(key, "its new file could not be written: " + e.description() + "; it keeps what it held before");
            leave(key, q.then);
        }
    }
}

void Replacements::synced(const QString& key, quint64 generation, const std::shared_ptr<PreparedFile>& file, int error)
{
    File& f = files_[key];
    --f.inFlight;
    --inFlight_;
    const bool newest = generation == f.latest;
    if (newest)
        f.viewed = false;
    // A superseded file goes as it is (its failure is the newer one's to
    // say); so does one that failed.
    if (newest && error != 0) {
        failed(key, "the sync of its new file failed: " + DiskFailureReason(error, PathBytes(key))
                   + "; it keeps what it held before");
    } else if (error == 0 && generation > f.placed) {
        try {
            file->PutInPlace();
            f.placed = generation;
            placed(key, newest ? std::exchange(f.appendedBytes, {}) : QByteArray());
        } catch (const RuntimeError& e) {
            if (newest)
                failed(key, "its new file could not be renamed into place: " + e.description()
                           + "; it keeps what it held before");
        }
    }
    // Looked up again: a report may have started a replacement of its own.
    if (files_.value(key).idle())
        files_.remove(key);
}

void Replacements::placed(const QString& key, const QByteArray& appended)
{
    if (!appended.isEmpty()) {
        try {
            AppendToFile(key, appended);
        } catch (const RuntimeError& e) {
            Report(PathBytes(key) + " lost " + QByteArray::number(appended.size())
                        + " bytes appended while it was replaced: " + e.description());
        }
    }
    // The new name is on disk once its folder is: said when it cannot be.
    const QByteArray folder = PathBytes(QFileInfo(key).absolutePath());
    FolderSync& f = folders_[folder];
    f.waiting.append(key);
    if (!f.out)
        syncFolder(folder);
}

void Replacements::syncFolder(const QByteArray& folder)
{
    FolderSync& f = folders_[folder];
    f.out = true;
    const QStringList covered = std::exchange(f.waiting, {});
    DiskSync* const disk = &Disk();
    SyncPool().Run(SyncThreads::Lane::Rewrites, [disk, folder] { return disk->SyncFolder(folder); }, &context_,
                   [this, folder, covered](int error) {
                       if (error != 0)
                           for (const QString& key : covered)
                               failed(key, "its new name may not be on disk, the fsync of its folder failed: "
                                              + DiskFailureReason(error, folder)
                                              + "; a power cut may bring back what it held before");
                       FolderSync& f = folders_[folder];
                       f.out = false;
                       if (f.waiting.isEmpty())
                           folders_.remove(folder);
                       else
                           syncFolder(folder);
                   });
}

void Replacements::failed(const QString& path, const QByteArray& reason)
{
    Report(PathBytes(path) + " was not replaced as written: " + reason);
}

void Replacements::Report(const QByteArray& text) const
{
    if (report_)
        report_(text);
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
    if (it != files_.cend() && it->foreseeing > 0)
        return it->foreseen;
    return Written(path);
}

std::optional<QByteArray> Replacements::Written(const QString& path) const
{
    if (files_.isEmpty())
        return std::nullopt;
    const auto it = find(path);
    if (it == files_.cend() || !it->viewed)
        return std::nullopt;
    return it->bytes + it->appendedBytes;
}

void Replacements::Foresee(const QString& path, const QByteArray& bytes)
{
    File& f = files_[keyOf(path)];
    ++f.foreseeing;
    f.foreseen = bytes;
}

void Replacements::Unforesee(const QString& path)
{
    const QString key = keyOf(path);
    const auto it = files_.find(key);
    if (it == files_.end())
        return;
    --it->foreseeing;
    if (it->idle())
        files_.erase(it);
}

void Replacements::Appended(const QString& path, const QByteArray& bytes)
{
    if (files_.isEmpty())
        return;
    const auto it = files_.find(keyOf(path));
    if (it != files_.end() && it->viewed)
        it->appendedBytes += bytes;
}

void Replacements::Withdraw(const QString& path)
{
    if (files_.isEmpty())
        return;
    const auto it = files_.find(keyOf(path));
    if (it == files_.end())
        return;
    it->placed = it->latest;
    it->viewed = false;
}

bool Replacements::Settle(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (inFlight_ > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !SyncPool().DeliverWithin(left))
            break;
    }
    return inFlight_ == 0;
}

Replacements& InFlightReplacements()
{
    // Never destroyed: a sync still out as the program ends finds it.
    static Replacements* const replacements = new Replacements;
    return *replacements;
}

} // namespace rt
