/*
 * Holds owned entries in a vector kept in priority order, with 1-based positions: position p is
 * entries_[p-1]. Key lookup is a linear scan. Both Remove overloads go through a validated
 * position.
 */
#include "countdown/CountdownQueue.h"

#include "platform/runtime/RuntimeError.h"

#include <algorithm>

clsCDQueueType& CountdownQueue::Item(int position) const
{
    if (position < 1 || position > Count())
        rt::Raise(rt::ErrSubscript);
    return *entries_[position - 1];
}

int CountdownQueue::PositionOf(const QByteArray& key) const
{
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->Key() == key; });
    return found == entries_.end() ? 0 : static_cast<int>(found - entries_.begin()) + 1;
}

void CountdownQueue::Remove(int position)
{
    // Called only for its range check, so an invalid position raises before erase can touch the
    // vector.
    Item(position);
    entries_.erase(entries_.begin() + (position - 1));
}

void CountdownQueue::Remove(const QByteArray& key)
{
    if (const int position = PositionOf(key))
        Remove(position);
}

bool CountdownQueue::InsertByPriority(std::unique_ptr<clsCDQueueType> entry)
{
    if (IsEventQueued(entry->Key()))
        return false;
    const QDateTime due = entry->PriorityTime();
    const auto later = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const auto& e) { return e->PriorityTime().secsTo(due) < 0; });
    entries_.insert(later, std::move(entry));
    return true;
}
