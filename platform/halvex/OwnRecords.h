#pragma once
// The records a program makes on its own account (a node going offline or
// coming back, its start-up record) have no sender to send them again, as
// a module sends an event that was not acknowledged. One that cannot be
// written waits here, in the order made, and is written again on a timer
// whose pause grows, never on a wait of the loop's, until the disk takes
// it; a later record of the program's own joins the wait behind it rather
// than overtaking it. Each record that waits is said once, with what it is
// and why, and said again once written; the most that wait is bounded, and
// the oldest is given up, by name, past the bound. At the program's end
// what still waits is tried once more and what is left is said.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

namespace halvex {

class OwnRecords : public QObject {
public:
    static constexpr int MostWaiting = 256;
    static constexpr int FirstPauseMs = 500;
    static constexpr int LongestPauseMs = 8000;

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
    // it cannot be or others wait; then it waits.
    void Add(const QByteArray& file, const QByteArray& bytes, const QByteArray& what);
    // The timer's turn: the waiting records in order, until one fails.
    void Retry()
    {
        retry_.stop();
        writeWaiting();
    }
    qsizetype Waiting() const { return waiting_.size(); }
    // The pause before the next try; 0 while nothing waits.
    int PauseMs() const { return pauseMs_; }
    // At the end: one more try, then a line naming what is still not written.
    void SayWhatWaits();

private:
    struct Entry {
        QByteArray file; // as the caller named it
        QByteArray bytes;
        QByteArray what;
        bool said = false; // its wait was said
    };
    void writeWaiting();
    void sayWaiting(const QByteArray& file, const QByteArray& reason);
    void retryLater();
    void say(const QByteArray& text) const;

    Write write_;
    Road road_;
    QList<Entry> waiting_;
    QTimer retry_;
    int pauseMs_ = 0;
    bool writing_ = false; // a record made while the waiting ones are written joins them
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
