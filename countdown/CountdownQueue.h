#pragma once
// The countdown queue: every pending countdown, ordered by priority time,
// each under the decimal text of its event number. Position 1 is the head,
// the countdown on screen.
#include "countdown/clsCDQueueType.h"

#include <memory>
#include <vector>

class CountdownQueue {
public:
    int Count() const { return static_cast<int>(entries_.size()); }
    bool IsEmpty() const { return entries_.empty(); }
    // Positions 1 to Count(); any other fails with Subscript out of range.
    clsCDQueueType& Item(int position) const;
    clsCDQueueType& Head() const { return Item(1); }
    // The position of the entry under the key; 0 when none.
    int PositionOf(const QByteArray& key) const;
    bool IsEventQueued(const QByteArray& key) const { return PositionOf(key) > 0; }

    void Remove(int position);
    // Removes the entry under the key when it is queued.
    void Remove(const QByteArray& key);

    // Puts the entry before the first one due later than it, so equal
    // priority times keep their arrival order. An entry whose key is
    // already queued is discarded and the queued one kept: false.
    bool InsertByPriority(std::unique_ptr<clsCDQueueType> entry);

private:
    std::vector<std::unique_ptr<clsCDQueueType>> entries_;
};
