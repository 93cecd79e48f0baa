#include "platform/durability/UnsyncedMessages.h"

#include "platform/durability/DurabilityPoint.h"

namespace rt {

bool UnsyncedMessages::Repeat(const QByteArray& identity)
{
    const auto it = stakes_.constFind(identity);
    if (it == stakes_.cend())
        return false;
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
    watch();
}

void UnsyncedMessages::watch()
{
    if (std::exchange(watching_, true))
        return;
    Durability().AfterSync(nullptr, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock())
            forgetSettled();
    });
}

// At each return of a sync: what is kept is what still waits, no more.
void UnsyncedMessages::forgetSettled()
{
    watching_ = false;
    stakes_.removeIf([](const auto& entry) { return !entry.value().Waiting(); });
    if (!stakes_.isEmpty())
        watch();
}

} // namespace rt
