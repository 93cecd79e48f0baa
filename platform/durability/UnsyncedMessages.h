#pragma once
// Messages whose records are written and still wait to be safe, by the
// message's identity (a module's node, message identifier and body). A
// peer repeats a message whose reply has not come; while the records of
// the first still wait (a slow sync, a host that has not read the file
// yet), the repeat writes no second record: its reply waits for the same
// stake. An identity is forgotten once its stake is settled: safe (a
// repeat is then taken as new: its reply was lost) or lost (a sync of its
// file failed: the repeat writes it anew, into a new file). The rule is at
// the top of DurabilityPoint.h.
#include "platform/durability/Stake.h"

#include <QByteArray>
#include <QHash>
#include <deque>
#include <memory>

namespace rt {

class UnsyncedMessages {
public:
    // True when the message's records are written and still wait: the
    // frame's reply takes their stake, and nothing is to be written again.
    bool Repeat(const QByteArray& identity);
    // The message's records are written: the stake its frame's collector
    // holds now stands for them.
    void Written(const QByteArray& identity);
    // Identities whose stake still waits.
    qsizetype Size() const { return stakes_.size(); }

private:
    void forgetSettled();

    void watch();

    QHash<QByteArray, Stake> stakes_;
    // The identities in the order they were written, which is about the
    // order their stakes settle: a return looks from the oldest on and
    // stops at the first that still waits, so it costs what settled, not
    // everything waiting. One settled behind a waiting one stays a little
    // longer; a repeat of it finds it settled and takes the message anew.
    std::deque<QByteArray> order_;
    // While it lives (this object, not one assigned over it), the point's
    // returns reach forgetSettled.
    std::shared_ptr<int> alive_ = std::make_shared<int>();
    bool watching_ = false;
};

} // namespace rt
