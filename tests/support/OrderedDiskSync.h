#pragma once
// A disk that records the order of what reaches it: put in the place of the
// program's own calls (rt::SetDisk) for the life of the object. Its syncs run
// on the sync threads, so what it records is read through calls
// that take its lock. Each sync runs the test's probe first (has an
// acknowledgement already left?), so a test sees what a peer had been
// sent before the records were made safe. A sync can be made to fail with
// an error number, every one or some by what they sync, and syncs can be
// held (a disk that does not answer) until they are let go.
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/SyncThreads.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

class OrderedDiskSync : public rt::DiskSync {
public:
    OrderedDiskSync() { rt::Durability().SetDiskSync(this); }
    ~OrderedDiskSync() override
    {
        Release();
        rt::Durability().SetDiskSync(nullptr);
        // The sync threads' calls took this disk with them.
        rt::SyncPool().Drain();
    }
    OrderedDiskSync(const OrderedDiskSync&) = delete;
    OrderedDiskSync& operator=(const OrderedDiskSync&) = delete;

    int SyncData(int fd) override { return record("data", "data " + pathOf(fd)); }
    int SyncFolder(const QByteArray& folder) override { return record("folder " + folder, "folder " + folder); }
    // As the system's, unless the memory is set to have let every file go,
    // or to be one that cannot tell what it holds (tmpfs, overlayfs).
    rt::DiskRead InMemory(int fd, qint64 offset, qint64 size) override
    {
        if (forgetful_ || cannotTell_)
            return {forgetful_ ? rt::DiskRead::Outcome::Failed : rt::DiskRead::Outcome::NotDirectly, {}, 0};
        if (tells_)
            return rt::DiskSync::InFile(fd, offset, size);
        return rt::DiskSync::InMemory(fd, offset, size);
    }
    // Memory tells at once what it holds, whatever the file system: the
    // host's acknowledgement is settled on the loop, with no read on a
    // sync thread.
    void MemoryTells(bool tells = true) { tells_ = tells; }
    // No file is in memory any more: each would be read from the disk.
    void ForgetFiles(bool forgetful = true) { forgetful_ = forgetful; }
    // The memory cannot tell what it holds: a read that may wait is made,
    // on a sync thread, held and failed as a sync is ("read <path>").
    void MemoryCannotTell(bool cannotTell = true) { cannotTell_ = cannotTell; }
    rt::DiskRead InFile(int fd, qint64 offset, qint64 size) override
    {
        const int error = record("read", "read " + pathOf(fd));
        return error != 0 ? rt::DiskRead{rt::DiskRead::Outcome::Failed, {}, error} : rt::DiskSync::InFile(fd, offset, size);
    }
    // As the system's, but what the test's pick says the disk gives back in
    // place of the file's bytes (from the file's path, its offset and its
    // bytes as the system gives them), on the sync thread.
    rt::DiskRead OnDisk(int fd, qint64 offset, qint64 size) override
    {
        const auto kept = locked([this] { return kept_; });
        rt::DiskRead read = rt::DiskSync::OnDisk(fd, offset, size);
        if (!kept)
            return read;
        // On a file system without direct reads, what memory holds stands in.
        if (read.outcome == rt::DiskRead::Outcome::NotDirectly)
            read = rt::DiskSync::InFile(fd, offset, size);
        return read.outcome == rt::DiskRead::Outcome::Read ? kept(pathOf(fd), offset, read.bytes) : read;
    }
    // A disk that says it wrote what it did not keep, or cannot read past
    // memory, or fails the read; empty: one that keeps all.
    void Keep(std::function<rt::DiskRead(const QByteArray& path, qint64 offset, const QByteArray& read)> kept)
    {
        locked([&] { return std::exchange(kept_, std::move(kept)), 0; });
    }

    // What was synced, in order ("data", "folder <path>").
    QList<QByteArray> Syncs() const { return locked([this] { return syncs_; }); }
    // What each sync was of, in order, named as Fail takes it: "data <path
    // of the file>" or "folder <path>".
    QList<QByteArray> Targets() const { return locked([this] { return targets_; }); }
    // Whether something had left before each sync, by the probe.
    QList<bool> LeftBefore() const { return locked([this] { return leftBefore_; }); }
    // Forgets what was recorded.
    void Clear()
    {
        locked([this] {
            syncs_.clear();
            targets_.clear();
            leftBefore_.clear();
            return 0;
        });
    }
    // The syncs of targets that end with `name`.
    qsizetype Count(const QByteArray& name) const
    {
        return locked([&] {
            return std::count_if(targets_.begin(), targets_.end(), [&](const QByteArray& t) { return t.endsWith(name); });
        });
    }

    // Every sync fails with the errno; 0: none does.
    void FailWith(int error)
    {
        Fail(error == 0 ? std::function<int(const QByteArray&)>() : [error](const QByteArray&) { return error; });
    }
    // The errno of each sync by what it syncs; empty: none fails.
    void Fail(std::function<int(const QByteArray& target)> failing)
    {
        locked([&] { return std::exchange(failing_, std::move(failing)), 0; });
    }
    // Runs before each sync, on the sync thread: it may only look at what is
    // safe to look at from there (Reached is).
    void SetProbe(std::function<bool()> probe)
    {
        locked([&] { return std::exchange(probe_, std::move(probe)), 0; });
    }
    // Syncs wait, as on a disk that does not answer, until Release: every
    // one, or those of targets (named as Fail takes them) that end with `name`.
    void Hold(const QByteArray& name = {})
    {
        HoldWhere([name](const QByteArray& target) { return target.endsWith(name); });
    }
    // The same for the targets the test picks.
    void HoldWhere(std::function<bool(const QByteArray& target)> held)
    {
        locked([&] { return held_ = std::move(held), holding_ = true; });
        released_.notify_all(); // those held before and no longer go on
    }
    void Release()
    {
        locked([this] { return holding_ = false; });
        released_.notify_all();
    }
    // Syncs waiting in Hold now.
    int Waiting() const { return locked([this] { return waiting_; }); }

private:
    template <typename F>
    std::invoke_result_t<F> locked(F f) const
    {
        const std::lock_guard lock(mutex_);
        return f();
    }
    int record(const QByteArray& what, const QByteArray& target)
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        released_.wait(lock, [&] { return !holding_ || !held_(target); });
        --waiting_;
        syncs_ << what;
        targets_ << target;
        leftBefore_ << (probe_ && probe_());
        return failing_ ? failing_(target) : 0;
    }
    static QByteArray pathOf(int fd)
    {
        char link[4096];
        const ssize_t length = ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), link, sizeof link);
        if (length < 0)
            return {};
        QByteArray path(link, int(length));
        // A file made without a name and linked to one later reads as
        // "<folder>/#<inode> (deleted)": its name is the entry with its inode.
        const qsizetype slash = path.lastIndexOf('/');
        struct stat st {};
        if (path.mid(slash + 1).startsWith('#') && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            const QByteArray folder = path.left(slash);
            if (DIR* entries = ::opendir(folder.isEmpty() ? "/" : folder.constData())) {
                while (const dirent* entry = ::readdir(entries))
                    if (entry->d_ino == st.st_ino) {
                        path = folder + '/' + entry->d_name;
                        break;
                    }
                ::closedir(entries);
            }
        }
        return path;
    }

    mutable std::mutex mutex_;
    std::condition_variable released_;
    QList<QByteArray> syncs_, targets_;
    QList<bool> leftBefore_;
    std::function<bool()> probe_;
    std::function<int(const QByteArray&)> failing_;
    bool holding_ = false;
    std::function<bool(const QByteArray&)> held_; // the targets held
    int waiting_ = 0;
    bool forgetful_ = false; // read on the loop only
    bool cannotTell_ = false; // read on the loop only
    bool tells_ = false;      // read on the loop only
    std::function<rt::DiskRead(const QByteArray&, qint64, const QByteArray&)> kept_;
};

// What reaches a peer's socket, for a probe on the sync thread: whether
// anything came that the test has not yet taken, read by Qt or not.
class PeerArrivals {
public:
    explicit PeerArrivals(QAbstractSocket& peer) : peer_(peer)
    {
        QObject::connect(&peer, &QAbstractSocket::readyRead, [came = came_] { *came = true; });
    }
    // A probe for OrderedDiskSync::SetProbe; valid while the peer lives.
    std::function<bool()> Probe() const
    {
        return [came = came_, descriptor = int(peer_.socketDescriptor())] {
            int waiting = 0;
            return *came || (::ioctl(descriptor, FIONREAD, &waiting) == 0 && waiting > 0);
        };
    }
    QByteArray Take()
    {
        *came_ = false;
        return peer_.readAll();
    }

private:
    QAbstractSocket& peer_;
    std::shared_ptr<std::atomic<bool>> came_ = std::make_shared<std::atomic<bool>>(false);
};
