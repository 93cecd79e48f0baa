#pragma once
// What a program writes on its own account and must not lose (its queue
// files, its own records, its error lines) is written again until it
// lands. This is the one piece that does so, in three parts:
//
// - RetryPause and RetryTimer: the one pause between tries, which grows
//   (a second, then twice as long each time, at most eight) and starts
//   again once the write has landed.
// - UnlandedWait: the one way of saying it. The first failure of an
//   episode says what is not written, what waits for it and why, in one
//   line; what joins the wait later is named in the line that says it has
//   landed; a program that ends meanwhile says what it leaves unwritten.
// - KeptFile: a file rewritten whole from what the program holds now,
//   which uses both. A writer whose "what to write again" is something
//   else (records or lines appended to a file) uses the first two itself,
//   and LandWithin for its last try at the end.
//
// Landed means what the rule at the top of DurabilityPoint.h calls in
// place: the new file synced and read back as written, renamed, and its
// folder synced after the rename (the durable replace, DurableReplace.h). KeptFile hands each write to the
// program's replacements (Replacements.h) and collects that write's own
// stake, so it knows when it lands whatever reply, if any, is being made;
// a reply made while it waits stands on it (StandOn) and leaves only then.
// A write that fails at once (a full disk, a refused folder), or whose
// stake is lost (its folder's sync failed), is made again after the pause
// from the program's bytes as they are then, until one lands. A write that
// fails once handed over in the background is written again by the
// replacements themselves, with the same pause, and said by them, and by
// the wait's line, which names what waits; its stake waits for that, and
// so do the replies that stand on it.
#include "platform/durability/Stake.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace rt {

// Where the lines go (the program's error file, as a rule).
using Say = std::function<void(const QByteArray&)>;

// The pause before the next try of a write that did not land.
class RetryPause {
public:
    static constexpr std::chrono::milliseconds First{1000};
    static constexpr std::chrono::milliseconds Longest{8000};

    // The pause before the next try: First after the first failure, then
    // twice the last, at most Longest.
    std::chrono::milliseconds Next();
    // It landed: the next failure starts again at First.
    void Reset() { failures_ = 0; }
    // Failures in a row since it last landed.
    int Failures() const { return failures_; }

private:
    int failures_ = 0;
};

// A timer that runs `again` after the pause: for a writer that keeps what
// it writes again itself (records or lines it appends).
class RetryTimer : public QObject {
public:
    explicit RetryTimer(std::function<void()> again);
    // A try failed: `again` runs after the next pause, unless already due.
    void Failed();
    // It landed: nothing is due, and the pause starts again at First.
    void Landed();
    bool Due() const { return timer_.isActive(); }
    // The pause last armed; 0 while nothing waits.
    std::chrono::milliseconds Pause() const { return pause_; }

private:
    RetryPause pauses_;
    QTimer timer_;
    std::chrono::milliseconds pause_{0};
};

// The lines of a write that did not land, with what waits for it.
class UnlandedWait {
public:
    // The words of the lines: "<procedure>: <subject> can't be written;
    // waiting for it: <what waits>. The system says: <reason>.
    // <meanwhile>, and it is written again until it lands; a line says
    // when", then "<procedure>: <subject> is written again, with what
    // waited for it: <what waits>", or at the end "<procedure>: the program
    // ends with <subject> not written (<reason>); what waited for it:
    // <what waits>. <atEnd>".
    struct Words {
        QByteArray procedure; // "clsEmailQ.SaveQueue"
        QByteArray subject;   // the file as the operator knows it: "\Temp\EmailQ.dat"
        QByteArray meanwhile; // "The queue is in memory only meanwhile"
        QByteArray atEnd;     // what the next start makes of it; may be empty
        QByteArray nothing;   // said as what waits when nothing was named
    };
    UnlandedWait(Words words, Say say);

    // What is new since it last landed joins what waits: named once it is
    // known to wait, and in the line that says it has landed.
    void Join(const QByteArrayList& what) { waiting_ += what; }
    // One given up leaves what waits: it is not named as written.
    void Leave(const QByteArray& what) { waiting_.removeOne(what); }
    // A try failed for `reason` (the system's error, as the operator reads
    // it): the first of an episode is said.
    void Failed(const QByteArray& reason);
    // It landed: said when its wait was; what waited is forgotten either way.
    void Landed();
    // The program ends with it unlanded: said, when anything waits.
    // `underItsName`: its newest bytes have their name, and wait only for
    // their folder's sync.
    void Ended(bool underItsName = false);

    // A failure was said and it has not landed since.
    bool Said() const { return said_; }
    const QByteArrayList& Waiting() const { return waiting_; }

private:
    QByteArray named() const;

    Words words_;
    Say say_;
    QByteArrayList waiting_;
    QByteArray reason_;
    bool said_ = false;
};

// Waits at most `limit`, without a turn of the loop, until the stake is
// safe or lost, handing over what the durability point holds due: for the
// last try as the program ends. True when it is safe.
bool LandWithin(const Stake& stake, std::chrono::milliseconds limit);

// A file written whole from what the program holds now, written again
// until it lands.
class KeptFile : public QObject {
public:
    // What the file is to hold now, and where. `present` may fail the step
    // (rt::RuntimeError): that try fails, as a refused write does.
    struct Content {
        QString path;
        QByteArray bytes;
        std::optional<mode_t> mode; // as ReplaceFile's; nothing: the system's default
    };
    KeptFile(UnlandedWait::Words words, std::function<Content()> present, Say say);

    // The program's bytes changed: the file is written from them now.
    // `added` names what the change brought, for the lines. The open
    // StakeCollector, if any, takes this write's landing: the reply leaves
    // once a write that holds it has landed. A step that raises nothing:
    // a failure is said and tried again, never thrown.
    void Save(const QByteArrayList& added = {});
    // A reply made now waits for the last change to land, as one made with it.
    void StandOn();
    // Runs on the loop each time writes land, with the number of the last
    // change they hold (Changes() counted it when it was saved).
    void OnLanded(std::function<void(quint64 change)> landed) { onLanded_ = std::move(landed); }
    quint64 Changes() const { return changes_; }
    // The number of the last change landed.
    quint64 Landed() const { return landed_->safe; }

    // A change saved has not landed yet.
    bool Unwritten() const { return changes_ > landed_->safe; }
    // A try failed, and the changes since have not landed: what waits.
    bool Failing() const { return wait_.Said(); }
    const QByteArrayList& Waiting() const { return wait_.Waiting(); }
    // The pause before the next try; 0 while no try is due.
    std::chrono::milliseconds Pause() const { return retry_.Pause(); }

    // The program ends: what has not landed is written once more and
    // waited for at most `limit`; what it leaves is said.
    void SayAtStop(std::chrono::milliseconds limit = std::chrono::seconds(2));

private:
    struct Handed {
        Stake stake; // the write's own: its new file, its name, its folder
        quint64 change = 0;
    };
    void write();
    void failed(const QByteArray& reason);
    void failedInTheBackground(const QByteArray& reason);
    bool newestNamed() const;
    void lookAtHanded();
    void landed(quint64 change);
    void tryAgain();

    std::function<Content()> present_;
    UnlandedWait wait_;
    RetryTimer retry_;
    std::function<void(quint64)> onLanded_;
    quint64 changes_ = 0;
    quint64 handedUpTo_ = 0; // the newest change a write was handed with
    QString handedPath_;     // where it went
    // The replies' part: safe up to the newest change landed.
    std::shared_ptr<SyncProgress> landed_ = std::make_shared<SyncProgress>();
    QList<Handed> handed_; // oldest first, not yet landed
    bool watching_ = false;
};

} // namespace rt
