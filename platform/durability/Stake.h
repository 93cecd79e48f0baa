#pragma once
// What a reply stands for: the writes its frame made, each file or folder
// at the count of writes that must be safe before the reply may leave (the
// rule is at the top of DurabilityPoint.h). A stake answers by itself,
// whatever became of its files: each part shares its target's progress
// with the ledger, and keeps it as long as the stake lives.
//
// A frame's stake is gathered by a StakeCollector opened where the
// frame's handling starts: every write made while it is open goes into it,
// and the reply takes it. Writes made while no collector is open (a
// timer's, the host's) are no reply's.
#include <QList>
#include <QtGlobal>
#include <memory>
#include <utility>

namespace rt {

class Stake;

// How far the writes on one file or folder are known to be safe.
struct SyncProgress {
    quint64 safe = 0;  // writes safe: synced, or read by the host
    bool lost = false; // a sync failed: the writes past `safe` never will be
    // Of writes put off (LaterWrites): what was written for them at last,
    // which they are safe or lost with.
    std::shared_ptr<const Stake> madeBy;
};

class Stake {
public:
    struct Part {
        std::shared_ptr<const SyncProgress> target;
        quint64 writes = 0;
        // Its writes are safe (a part of no target stands for nothing).
        bool safe() const;
        // They never will be.
        bool lost() const;
    };
    bool isEmpty() const { return parts_.isEmpty(); }
    const QList<Part>& Parts() const { return parts_; }
    // Adds a part; a target already in holds the higher count.
    void Add(Part part);
    void Merge(const Stake& other);
    // Every part is safe.
    bool Safe() const;
    // Some part never will be: what it stands for is to be sent again.
    bool Lost() const;
    // Neither safe nor lost yet.
    bool Waiting() const { return !Safe() && !Lost(); }

private:
    QList<Part> parts_;
};

class StakeCollector {
public:
    // Opens: the writes from now on are this collector's.
    StakeCollector();
    // The collector opened before this one takes the writes again.
    ~StakeCollector();
    StakeCollector(const StakeCollector&) = delete;
    StakeCollector& operator=(const StakeCollector&) = delete;

    // The innermost open collector, or none.
    static StakeCollector* Current();
    const Stake& Collected() const { return stake_; }
    // What was collected; collecting goes on afresh.
    Stake Take() { return std::exchange(stake_, {}); }
    // The reply takes these too (a repeat whose records are already written
    // waits for their sync).
    void Include(const Stake& stake) { stake_.Merge(stake); }
    void Add(Stake::Part part) { stake_.Add(std::move(part)); }

private:
    Stake stake_;
    StakeCollector* outer_;
};

// Writes a reply stands on that are put off to a later turn of the loop.
// The collector open when they are put off takes their part, which is
// safe once what is written for them then is safe, and lost when that is
// lost or could not be written (the sender sends its frame again).
class LaterWrites {
public:
    // Put off now: the open collector, if any, takes their part.
    LaterWrites();
    // Whether a reply stands on them.
    bool Awaited() const { return progress_ != nullptr; }
    // They are written, and `written` is what that stands on.
    void Made(const Stake& written);
    // They could not be written.
    void Failed();

private:
    std::shared_ptr<SyncProgress> progress_;
};

} // namespace rt
