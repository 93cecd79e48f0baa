#include "platform/runtime/UnsyncedMessages.h"

namespace rt {

bool UnsyncedMessages::Repeat(const QByteArray& identity)
{
    const auto it = stakes_.constFind(identity);
    if (it == stakes_.cend())
        return false;
    if (Durability().Safe(*it)) {
        stakes_.erase(it);
        return false;
    }
    Durability().Include(*it);
    return true;
}

void UnsyncedMessages::Written(const QByteArray& identity)
{
    stakes_.insert(identity, Durability().Pending());
    if (stakes_.size() >= forgetAt_)
        forgetSynced();
}

// Now and then rather than at every message: a look at all of them costs
// their number, and their number doubles at most between two looks.
void UnsyncedMessages::forgetSynced()
{
    const DurabilityPoint& point = Durability();
    stakes_.removeIf([&](const auto& entry) { return point.Safe(entry.value()); });
    forgetAt_ = std::max<qsizetype>(64, 2 * stakes_.size());
}

} // namespace rt
