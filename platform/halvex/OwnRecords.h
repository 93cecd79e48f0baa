#pragma once
// The records a program makes on its own account (a node going offline or
// coming back, its start-up record) have no sender to send them again, as
// a module sends an event that was not acknowledged. So the program keeps
// each one until it has landed by the durability point's rule (its file
// synced, or read by the host): one that cannot be written, or whose
// file's sync fails after it was written, is written again, in the order
// made, into the file records go to then, with the one pause of the kept
// file (KeptFile.h), never on a wait of the loop's; a later record of the
// program's own joins the wait behind it rather than overtaking it. An
// episode is said once, naming what waits, and once at its end, naming
// what joined it; the most that wait to be written is bounded, and past
// the bound the oldest are given up, said once an episode and named at
// its end. At
// the program's end what is not landed is tried once more and what is
// left is said.
#include "platform/durability/KeptFile.h"
#include "platform/durability/Stake.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <functional>

namespace halvex {

class OwnRecords : public QObject {
public:
    static constexpr int MostWaiting = 256;

    // What the program gives: the transfer file records go to now (the one
    // a waiting record was meant for may have gone to the host meanwhile),
    // the hand-over of that file once records waited into it, and where
    // the lines go.
    struct Road {
        std::function<QByteArray()> currentFile;
        std::function<void()> announce;
        std::function<void(const QByteArray&)> report;
    };
    // Appends a record's bytes to a file, or fails the step (rt::RuntimeError).
    using Write = std::function<void(const QByteArray& file, const QByteArray& bytes)>;

    explicit OwnRecords(Write write);

    void SetRoad(Road road) { road_ = std::move(road); }
    // A record for `file`, named `what` in the lines: written now, unless
    // it cannot be or others wait to be written; then it waits.
    void Add(const QByteArray& file, const QByteArray& bytes, const QByteArray& what);
    // The timer's turn: those that wait are written in order, until one fails.
    void Retry() { writeWaiting(); }
    // Kept and not landed yet: waiting to be written, or for their sync.
    qsizetype Waiting() const { return kept_.size(); }
    // Of those, the ones not written to a file yet.
    qsizetype Unwritten() const
    {
        return std::count_if(kept_.begin(), kept_.end(), [](const Entry& e) { return !e.handed; });
    }
    // The pause before the next try; 0 while no try is due.
    std::chrono::milliseconds Pause() const { return retry_.Pause(); }
    // At the end: one more try, then a line naming what has not landed.
    void SayWhatWaits(std::chrono::milliseconds limit = std::chrono::seconds(2));

private:
    struct Entry {
        QByteArray file; // as the caller named it
        QByteArray bytes;
        QByteArray what;
        rt::Stake stake;     // of its last write
        bool handed = false; // written, and waits for its stake
        bool joined = false; // named among what waits
    };
    void writeWaiting();
    void failed(const QByteArray& reason);
    void join(Entry& e);
    void lookAtHanded();
    void watch();
    void settled();
    void giveUpOldest();
    void say(const QByteArray& text) const;

    Write write_;
    Road road_;
    QList<Entry> kept_; // in the order made
    rt::UnlandedWait wait_;
    rt::RetryTimer retry_;
    QByteArrayList givenUp_; // in this episode
    bool writing_ = false;   // a record made while the waiting ones are written joins them
    bool watching_ = false;
};

// The records this library appends while one lives are the program's own
// (even within a frame's stake): one that cannot be written waits in the
// program's OwnRecords, named `what` in the lines about it.
class OwnRecord {
public:
    explicit OwnRecord(QByteArray what);
    ~OwnRecord();
    OwnRecord(const OwnRecord&) = delete;
    OwnRecord& operator=(const OwnRecord&) = delete;

    // The innermost one alive, or none.
    static const OwnRecord* Current();
    const QByteArray& What() const { return what_; }

private:
    QByteArray what_;
    const OwnRecord* outer_;
};

// The program's one wait for its own records, and its road.
OwnRecords& WaitingOwnRecords();
void SetOwnRecordRoad(OwnRecords::Road road);

} // namespace halvex
