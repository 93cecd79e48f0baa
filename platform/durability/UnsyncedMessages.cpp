/*
 * Maps each message identity to the stake its written records wait on, so a repeat joins that
 * stake instead of writing again. Written stores the collector's stake and arms one after-sync
 * callback; each sync return runs forgetSettled, which drops settled identities from the oldest
 * and rearms while any remain.
 */
#include "platform/durability/UnsyncedMessages.h"

#include "platform/durability/DurabilityPoint.h"

namespace rt {

bool UnsyncedMessages::Repeat(const QByteArray& identity)
{
    const auto it = stakes_.constFind(identity);
    if (it == stakes_.cend())
        return false;
    // A settled stake found here goes at once, so the repeat is written as new.
    if (!it->Waiting()) {
        stakes_.erase(it);
        return false;
    }
    if (StakeCollector* collector = StakeCollector::Current())
        collector->Include(*it);
    return true;
}

void UnsyncedMessages::Written(const QByteArray& identity)
{
    const StakeCollector* collector = StakeCollector::Current();
    if (!collector || !collector->Collected().Waiting())
        return;
    stakes_.insert(identity, collector->Collected());
    order_.push_back(identity);
    watch();
}

void UnsyncedMessages::watch()
{
    if (std::exchange(watching_, true))
        return;
    // The weak pointer makes a return that outlives this object do nothing.
    Durability().AfterSync(nullptr, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock())
            forgetSettled();
    });
}

// At each return of a sync: the oldest identities that settled go.
void UnsyncedMessages::forgetSettled()
{
    watching_ = false;
    while (!order_.empty()) {
        const auto it = stakes_.constFind(order_.front());
        if (it != stakes_.cend() && it->Waiting())
            break;
        if (it != stakes_.cend())
            stakes_.erase(it);
        order_.pop_front();
    }
    if (!order_.empty())
        watch();
}

} // namespace rt
