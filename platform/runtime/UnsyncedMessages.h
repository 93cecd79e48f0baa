#pragma once
// Messages whose records are written and still wait for their sync, by
// the message's identity (a module's node, message identifier and body).
// A peer repeats a message whose reply has not come; while the records of
// the first are still on their way to the disk (a slow or failing sync),
// the repeat writes no second record: its reply waits for the same syncs.
// Once those are done, a repeat is taken as new (its reply was lost).
#include "platform/runtime/DurabilityPoint.h"

#include <QByteArray>
#include <QHash>

namespace rt {

class UnsyncedMessages {
public:
    // True when the message's records are written and not yet on disk: the
    // next reply's stake takes them, and nothing is to be written again.
    bool Repeat(const QByteArray& identity);
    // The message's records are written: what the next reply stands for
    // now stands for them.
    void Written(const QByteArray& identity);

private:
    void forgetSynced();

    QHash<QByteArray, Stake> stakes_;
    qsizetype forgetAt_ = 64; // a look for those synced at this size
};

} // namespace rt
