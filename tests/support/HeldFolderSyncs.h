#pragma once
// A disk (DiskSync.h) for the length of a test whose folders' syncs, or
// files' own, wait while they are held, the next of which may be made to
// fail; it counts those that began. The other kind's syncs are the system's.
#include "platform/durability/SyncThreads.h"
#include "platform/runtime/DiskSync.h"

#include <condition_variable>
#include <mutex>
#include <utility>

class HeldSyncs : public rt::DiskSync {
public:
    enum class Of { Folders, Files };
    explicit HeldSyncs(Of of, bool held = false) : of_(of), held_(held) { rt::SetDisk(this); }
    ~HeldSyncs() override
    {
        LetAllGo();
        rt::SetDisk(nullptr);
    }
    HeldSyncs(const HeldSyncs&) = delete;
    HeldSyncs& operator=(const HeldSyncs&) = delete;

    int SyncFolder(const QByteArray& folder) override
    {
        return of_ == Of::Folders ? waitThen([&] { return rt::DiskSync::SyncFolder(folder); })
                                  : rt::DiskSync::SyncFolder(folder);
    }
    int SyncData(int fd) override
    {
        return of_ == Of::Files ? waitThen([&] { return rt::DiskSync::SyncData(fd); }) : rt::DiskSync::SyncData(fd);
    }
    void Hold(bool held)
    {
        const std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    void FailNext(int error)
    {
        const std::lock_guard lock(mutex_);
        failNext_ = error;
    }
    // Lets every held sync go and waits until the sync threads are done
    // with this disk. A class made from this one calls it in its own
    // destructor: a sync thread still in one of its calls would otherwise
    // meet the object half taken apart.
    void LetAllGo()
    {
        Hold(false);
        rt::SyncPool().Drain();
    }
    // The syncs of the kind held begun so far, held ones included.
    int Seen() const
    {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    template <typename Sync>
    int waitThen(Sync sync)
    {
        std::unique_lock lock(mutex_);
        ++seen_;
        changed_.wait(lock, [&] { return !held_; });
        const int error = std::exchange(failNext_, 0);
        lock.unlock();
        return error != 0 ? error : sync();
    }

    const Of of_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_;
    int failNext_ = 0;
    int seen_ = 0;
};

// The folders' syncs held, as most tests want them.
class HeldFolderSyncs : public HeldSyncs {
public:
    explicit HeldFolderSyncs(bool held = false) : HeldSyncs(Of::Folders, held) {}
    ~HeldFolderSyncs() override { LetAllGo(); }
};
