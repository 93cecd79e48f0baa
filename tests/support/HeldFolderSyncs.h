#pragma once
// A disk (DiskSync.h) for the length of a test whose folders' syncs wait
// while they are held, the next of which may be made to fail; it counts
// those that began. Files' own syncs are the system's.
#include "platform/durability/SyncThreads.h"
#include "platform/runtime/DiskSync.h"

#include <condition_variable>
#include <mutex>
#include <utility>

class HeldFolderSyncs : public rt::DiskSync {
public:
    explicit HeldFolderSyncs(bool held = false) : held_(held) { rt::SetDisk(this); }
    ~HeldFolderSyncs() override
    {
        Hold(false);
        rt::SyncPool().Drain();
        rt::SetDisk(nullptr);
    }
    HeldFolderSyncs(const HeldFolderSyncs&) = delete;
    HeldFolderSyncs& operator=(const HeldFolderSyncs&) = delete;

    int SyncFolder(const QByteArray& folder) override
    {
        std::unique_lock lock(mutex_);
        ++seen_;
        changed_.wait(lock, [&] { return !held_; });
        const int error = std::exchange(failNext_, 0);
        lock.unlock();
        return error != 0 ? error : rt::DiskSync::SyncFolder(folder);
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
    // The folders' syncs begun so far, held ones included.
    int Seen() const
    {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_;
    int failNext_ = 0;
    int seen_ = 0;
};
