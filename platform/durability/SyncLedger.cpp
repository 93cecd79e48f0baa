#include "platform/durability/SyncLedger.h"

#include "platform/runtime/DiskSync.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rt {

namespace {
// FNV-1a: enough to tell a file's bytes from what a disk gives back instead.
quint64 hashed(quint64 hash, const QByteArray& bytes)
{
    for (const char c : bytes)
        hash = (hash ^ quint8(c)) * 0x100000001b3ULL;
    return hash;
}
} // namespace

void SyncLedger::Span::Add(qint64 at, const QByteArray& written)
{
    if (from == -1)
        from = to = at;
    if (from >= 0 && at == to) {
        hash = hashed(hash, written);
        to += written.size();
    } else {
        from = -2;
    }
}

bool SyncLedger::Span::ReadsAs(const QByteArray& read) const
{
    return read.size() == to - from && hashed(HashBasis, read) == hash;
}

bool SyncLedger::Target::waiting() const { return !lost() && !acknowledged && (synced < written || !name.safe()); }

SyncLedger::Target* SyncLedger::openFile(int fd)
{
    const auto it = std::find_if(targets_.begin(), targets_.end(),
                                 [fd](const Target& t) { return t.fd == fd && !t.closed; });
    return it == targets_.end() ? nullptr : &*it;
}

// A file's writes go on in its target while it is open, even once lost:
// they are lost with it. A folder that failed takes no more names.
SyncLedger::Target& SyncLedger::target(int fd, const QByteArray& path)
{
    Target* t = fd >= 0 ? openFile(fd) : nullptr;
    if (fd < 0) {
        const auto it = std::find_if(targets_.begin(), targets_.end(),
                                     [&](const Target& f) { return f.fd < 0 && f.path == path && !f.lost(); });
        t = it == targets_.end() ? nullptr : &*it;
    }
    if (!t) {
        t = &targets_.emplace_back();
        t->id = nextId_++;
        t->fd = fd;
        t->path = path;
    }
    return *t;
}

SyncLedger::~SyncLedger()
{
    for (Target& t : targets_)
        if (t.closed && (!t.call || t.call->Cancel()) && (!t.read || t.read->Cancel()))
            ::close(t.fd);
}

const SyncLedger::Target* SyncLedger::byId(quint64 id) const
{
    const auto it = std::find_if(targets_.begin(), targets_.end(), [id](const Target& t) { return t.id == id; });
    return it == targets_.end() ? nullptr : &*it;
}

SyncLedger::Target* SyncLedger::byId(quint64 id)
{
    return const_cast<Target*>(std::as_const(*this).byId(id));
}

const SyncLedger::Target* SyncLedger::Out(quint64 id, quint64 seq) const
{
    const Target* t = byId(id);
    return t && t->call && t->callSeq == seq ? t : nullptr;
}

Stake::Part SyncLedger::Wrote(int fd, const QByteArray& path, bool created, qint64 at, const QByteArray& bytes)
{
    // The file's target first: its data is synced before its folder.
    Target& file = target(fd, path);
    ++file.written;
    file.bytes.Add(at, bytes);
    file.sinceSent.Add(at, bytes);
    // The host took the file as it was when it acknowledged it: what is
    // written after that never reaches it, and no sync makes it safe.
    if (file.acknowledged && !file.lost())
        lose(file);
    if (created && !file.acknowledged)
        file.name = FolderChanged(FolderOf(path));
    return {file.progress, file.written};
}

Stake::Part SyncLedger::FolderChanged(const QByteArray& folder)
{
    Target& t = target(-1, folder);
    ++t.written;
    return {t.progress, t.written};
}

void SyncLedger::Close(int fd)
{
    Target* t = openFile(fd);
    if (!t) {
        ::close(fd);
        return;
    }
    t->closed = true; // kept open, so its number is not reused while it waits
    t->closedOrder = ++closings_;
    Forget();
}

QList<SyncLedger::LostFile> SyncLedger::HostAcknowledged(const QByteArray& path, QList<Target*>& toRead)
{
    QList<LostFile> lost;
    for (Target& t : targets_) {
        if (t.fd < 0 || t.path != path || t.acknowledged || t.read)
            continue;
        const ReadBack read = t.lost() || t.progress->safe >= t.written ? ReadBack::AsWritten : readBack(t);
        if (read == ReadBack::OffTheLoop) {
            t.read = std::make_shared<Ticket>();
            toRead << &t;
        } else if (acknowledge(t, read)) {
            lost.append({t.path, t.failedError});
        }
    }
    Forget();
    return lost;
}

QList<SyncLedger::LostFile> SyncLedger::HostRead(quint64 id, const Ticket* read, std::optional<bool> asWritten)
{
    Target* t = byId(id);
    if (!t || !t->read || t->read.get() != read)
        return {};
    t->read.reset();
    const bool lost = !t->acknowledged && acknowledge(*t, !asWritten ? ReadBack::Unknown
                                                       : *asWritten ? ReadBack::AsWritten
                                                                    : ReadBack::Otherwise);
    const LostFile file{t->path, t->failedError};
    Forget();
    return lost ? QList<LostFile>{file} : QList<LostFile>{};
}

// The host's acknowledgement of t, whose bytes read so: true when it lost t.
bool SyncLedger::acknowledge(Target& t, ReadBack read)
{
    // A failed file has no sync left to tell.
    if (read == ReadBack::Unknown && t.failed)
        read = ReadBack::Otherwise;
    if (read == ReadBack::Otherwise && !t.lost()) {
        lose(t);
        return true;
    }
    if (read != ReadBack::AsWritten)
        return false; // its sync, still due, tells
    t.acknowledged = true;
    if (!t.lost())
        t.progress->safe = t.written;
    if (keepSyncs_) {
        if (t.read && t.read->Cancel())
            t.read.reset();
    } else {
        takeBack(t);
    }
    return false;
}

SyncLedger::ReadBack SyncLedger::readBack(const Target& t)
{
    if (!t.bytes.Known())
        return ReadBack::Unknown;
    const DiskRead held = Disk().InMemory(t.fd, t.bytes.from, t.bytes.to - t.bytes.from);
    if (held.outcome == DiskRead::Outcome::NotDirectly)
        return ReadBack::OffTheLoop;
    if (held.outcome != DiskRead::Outcome::Read)
        return ReadBack::Unknown;
    return t.bytes.ReadsAs(held.bytes) ? ReadBack::AsWritten : ReadBack::Otherwise;
}

bool SyncLedger::HeldAsWritten(const QByteArray& path) const
{
    const auto it = std::find_if(targets_.begin(), targets_.end(),
                                 [&](const Target& t) { return t.fd >= 0 && t.path == path && !t.lost(); });
    if (it == targets_.end() || !it->closed || it->bytes.from != 0)
        return false;
    // The host reads the file by its name: one put in its place is another's.
    struct stat held {}, named {};
    return ::fstat(it->fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && named.st_dev == held.st_dev
        && named.st_ino == held.st_ino && held.st_size == it->bytes.to && readBack(*it) == ReadBack::AsWritten;
}

void SyncLedger::NotRead(const QByteArray& path)
{
    for (Target& t : targets_)
        if (t.failed && !t.lost() && !t.acknowledged && (t.path == path || t.path.startsWith(path + '/')))
            lose(t);
    Forget();
}

const SyncLedger::Target* SyncLedger::OpenFile(int fd) const
{
    return const_cast<SyncLedger*>(this)->openFile(fd);
}

const SyncLedger::Target* SyncLedger::FirstFailedOpenAfter(qint64 ms) const
{
    const Target* first = nullptr;
    for (const Target& t : targets_)
        if (t.fd >= 0 && !t.closed && t.failed && !t.lost() && t.failedMs > ms && (!first || t.failedMs < first->failedMs))
            first = &t;
    return first;
}

QList<QByteArray> SyncLedger::GiveUpBeyond(int most, bool failed, qint64 sentBy)
{
    QList<Target*> waiting;
    for (Target& t : targets_)
        if (t.fd >= 0 && t.closed && t.waiting() && t.failed == failed
            && (failed || (t.callSeq > 0 && t.sentMs <= sentBy)))
            waiting << &t;
    if (waiting.size() <= most)
        return {};
    std::sort(waiting.begin(), waiting.end(), [](const Target* a, const Target* b) { return a->closedOrder < b->closedOrder; });
    QList<QByteArray> givenUp;
    for (qsizetype i = 0; i < waiting.size() - most; ++i) {
        givenUp << waiting[i]->path;
        lose(*waiting[i]);
    }
    Forget();
    return givenUp;
}

QList<SyncLedger::Target*> SyncLedger::Due()
{
    QList<Target*> due;
    for (Target& t : targets_)
        if (t.due())
            due << &t;
    return due;
}

SyncLedger::Span SyncLedger::Sent(Target& t, std::shared_ptr<Ticket> call, quint64 seq, qint64 nowMs)
{
    t.call = std::move(call);
    t.callWrites = t.written;
    t.callSeq = seq;
    t.sentMs = nowMs;
    return std::exchange(t.sinceSent, {});
}

SyncLedger::Target* SyncLedger::Returned(quint64 id, quint64 seq, int error, qint64 nowMs)
{
    Target* t = byId(id);
    if (!t || !t->call || t->callSeq != seq)
        return nullptr; // taken back before it ran
    t->call.reset();
    if (t->lost() || t->acknowledged)
        return nullptr;
    if (error != 0 && t->fd >= 0)
        fail(*t, nowMs, error);
    if (error != 0 && t->fd < 0) {
        lose(*t);
        // The files whose names it held: the host may still read them whole.
        for (Target& file : targets_)
            if (file.name.target == t->progress && !file.name.safe() && !file.lost() && !file.acknowledged)
                fail(file, nowMs, error);
    }
    if (error != 0)
        return t;
    t->synced = std::max(t->synced, t->callWrites);
    raise(*t);
    if (t->fd < 0)
        for (Target& file : targets_)
            if (file.name.target == t->progress)
                raise(file);
    return t;
}

// A file's data counts only once its name is on disk too.
void SyncLedger::raise(Target& t)
{
    if (!t.name.safe())
        return;
    t.name = {};
    t.progress->safe = std::max(t.progress->safe, t.synced);
}

void SyncLedger::lose(Target& t)
{
    t.progress->lost = true;
    takeBack(t);
    if (t.fd >= 0 && !t.closed)
        newlyLost_ << t.path;
}

// The host may still have read it whole: it waits for its acknowledgement.
// One still written to goes on taking records for a while (the point
// says how long): they wait for the host with it.
void SyncLedger::fail(Target& t, qint64 nowMs, int error)
{
    if (std::exchange(t.failed, true))
        return;
    t.failedMs = nowMs;
    t.failedError = error;
    takeBack(t);
}

void SyncLedger::takeBack(Target& t)
{
    if (t.call && t.call->Cancel())
        t.call.reset();
    if (t.read && t.read->Cancel())
        t.read.reset();
}

void SyncLedger::Forget()
{
    for (auto it = targets_.begin(); it != targets_.end();) {
        const Target& t = *it;
        // A file still written to stays while it is lost or acknowledged: its
        // writer is to let it go, and its next writes are lost too.
        const bool done = !t.call && !t.read && !t.waiting() && (t.closed || t.fd < 0 || (!t.lost() && !t.acknowledged));
        if (!done) {
            ++it;
            continue;
        }
        if (t.closed)
            ::close(t.fd);
        it = targets_.erase(it);
    }
}

bool SyncLedger::Waiting() const
{
    return std::any_of(targets_.begin(), targets_.end(), [](const Target& t) { return t.waiting(); });
}

bool SyncLedger::FailedWaiting() const
{
    return std::any_of(targets_.begin(), targets_.end(), [](const Target& t) { return t.failed && t.waiting(); });
}

bool SyncLedger::CallsOut() const
{
    return std::any_of(targets_.begin(), targets_.end(), [](const Target& t) { return t.call != nullptr; });
}

const SyncLedger::Target* SyncLedger::OldestCall() const
{
    const Target* oldest = nullptr;
    for (const Target& t : targets_)
        if (t.call && (!oldest || t.callSeq < oldest->callSeq))
            oldest = &t;
    return oldest;
}

bool SyncLedger::CallsOutUpTo(quint64 seq) const
{
    return std::any_of(targets_.begin(), targets_.end(), [seq](const Target& t) { return t.call && t.callSeq <= seq; });
}

} // namespace rt
