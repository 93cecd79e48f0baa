#pragma once
// The e-mail queue's file (\Temp\EmailQ.dat), rewritten whole after every
// change of the queue. A rewrite that fails (a full disk, a folder the
// program may not write) is said once, naming what waits for it (the
// alarms and report requests queued since the file was last written) and
// the reason; it is made again from the queue as it is then, after a pause
// that doubles up to a minute, until it lands, and that is said too. A
// reply made while it waits (a command file's) stands on it: it leaves
// once the file is written. Written means in place: a write handed to the
// replacements' sync threads (Replacements.h) lands once its new file is
// synced, renamed and its folder synced.
#include "platform/durability/Stake.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class KeptQueueFile : public QObject {
public:
    static constexpr int FirstPauseMs = 1000;
    static constexpr int LongestPauseMs = 60000;

    // The file (a backslash path); `present` gives its bytes for the queue
    // as it is now.
    KeptQueueFile(QByteArray file, std::function<QByteArray()> present);

    // Writes the file from the present queue; `added` names what this
    // change queued (empty for a removal or a count).
    void Save(const QByteArrayList& added = {});
    // A reply made now waits for the last write to land, as one made with it.
    void StandOn();
    // What waits for a write that has not landed; empty when none does.
    const QByteArrayList& Waiting() const { return waiting_; }
    bool Unwritten() const { return unwritten_; }
    // The program ends: one last try, and what it leaves unwritten is said.
    void SayAtStop();

private:
    // False when it failed: `failure` runs then, the failure being handled.
    bool write(const std::function<void()>& failure = {});
    void failed(const QByteArrayList& added);
    void schedule();
    void watch();
    void landed(quint64 writes);
    void retry();

    QByteArray file_;
    std::function<QByteArray()> present_;
    QTimer retry_;
    bool unwritten_ = false;
    int failures_ = 0;
    QByteArrayList waiting_;
    QByteArray reason_; // of the last failure
    // What the replies standing on the file wait for: writes made, and
    // (in the progress) those landed.
    quint64 writes_ = 0;
    std::shared_ptr<rt::SyncProgress> landed_ = std::make_shared<rt::SyncProgress>();
    // The newest write handed over: what it stands on, and the writes it holds.
    rt::Stake handed_;
    quint64 handedWrites_ = 0;
    bool watching_ = false;
};
