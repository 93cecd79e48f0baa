/*
 * Decides whether a reply's stake is safe or lost by checking each part against its shared
 * SyncProgress, falling back on the stake a put-off write recorded in madeBy. Collectors stack
 * through one static pointer: each constructor pushes itself and keeps the outer one, and each
 * destructor restores it, so collectors must close in reverse order of opening. LaterWrites joins
 * the open collector with fresh progress, settled later by Made or Failed.
 */
#include "platform/durability/Stake.h"

#include <algorithm>

namespace rt {

namespace {

// The collectors open on the loop, innermost last.
StakeCollector*& current()
{
    static StakeCollector* collector = nullptr;
    return collector;
}
} // namespace

bool Stake::Part::safe() const
{
    // For example, safe 3 against writes 5 counts as safe only through a madeBy stake that is
    // safe.
    return !target || target->safe >= writes || (target->madeBy && target->madeBy->Safe());
}

bool Stake::Part::lost() const
{
    // A failed sync does not undo writes already safe: lost with safe 5 and writes 5 is not lost.
    return target && ((target->lost && target->safe < writes) || (target->madeBy && target->madeBy->Lost()));
}

void Stake::Add(Part part)
{
    for (Part& p : parts_) {
        // Parts match by shared target pointer, so one progress keeps one part at the highest
        // count.
        if (p.target == part.target) {
            p.writes = std::max(p.writes, part.writes);
            return;
        }
    }
    parts_.append(std::move(part));
}

void Stake::Merge(const Stake& other)
{
    for (const Part& part : other.parts_)
        Add(part);
}

bool Stake::Safe() const { return std::all_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.safe(); }); }

bool Stake::Lost() const { return std::any_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.lost(); }); }

StakeCollector::StakeCollector() : outer_(std::exchange(current(), this)) {}

StakeCollector::~StakeCollector() { current() = outer_; }

StakeCollector* StakeCollector::Current() { return current(); }

LaterWrites::LaterWrites()
{
    if (StakeCollector* collector = StakeCollector::Current()) {
        progress_ = std::make_shared<SyncProgress>();
        // Its safe count stays 0, so count 1 is reached only through madeBy.
        collector->Add({progress_, 1});
    }
}

void LaterWrites::Made(const Stake& written)
{
    if (progress_)
        progress_->madeBy = std::make_shared<const Stake>(written);
}

void LaterWrites::Failed()
{
    if (progress_)
        progress_->lost = true;
}

} // namespace rt
