#pragma once
// What the durability point tells the operator (on standard error and in
// the error file, through the program's report): records that cannot be
// made safe, once an episode, with the system's reason; their end, once,
// when a sync of new records started after the last failure has succeeded
// and read back, nothing started before it is still out, no write has
// failed since, and no file whose sync failed waits for the host (said at
// whichever comes last); a file system that cannot read back past memory,
// once a program; a sync
// that has not returned after a while, and its return; files given up
// unsynced, once an episode, and their end with a failure's.
#include <QByteArray>
#include <functional>

namespace rt {

// What a failure means to the operator, in the program's own words:
// "<subject> cannot be made safe on disk: <what> failed (<reason>);
// <meaning>", ended by <again>.
struct DurabilityWords {
    QByteArray subject; // what cannot be made safe
    QByteArray meaning; // what becomes of it meanwhile, and that a line says when that ends
    QByteArray again;   // the line that ends the episode
    // The words of a program that writes records.
    static DurabilityWords Records();
};

class DurabilitySentences {
public:
    void SetReport(std::function<void(const QByteArray&)> report) { report_ = std::move(report); }
    void SetWords(DurabilityWords words) { words_ = std::move(words); }

    // A sync, a write or an open failed; `sent`: the last turn that handed
    // syncs over so far (only the syncs of a later one show the disk back).
    void Failed(const QByteArray& what, const QByteArray& reason, quint64 sent);
    // A write or an open failed: the episode lasts until a write succeeds.
    void WriteFailed(const QByteArray& what, const QByteArray& reason, quint64 sent);
    void Wrote() { writeFailed_ = false; }
    // A failure was said and records are not yet said to be safe again.
    bool Failing() const { return failing_; }
    // The file at path, the oldest past the bound of `most` files waiting
    // for a sync not returned within withinMs (or, failed, for the host
    // after a failed sync), is given up; said once an episode however many
    // follow, which ends as a failure's does.
    void GaveUp(const QByteArray& path, int most, bool failed, int withinMs, quint64 sent);
    // The latest turn whose sync of new records succeeded is `seq`;
    // notYet: one of that turn or an earlier one is still out, or a file
    // whose sync failed still waits for the host.
    void Synced(quint64 seq, bool notYet);
    // The file at path cannot be read back past the system's memory (error:
    // why), so a sync's word stands for what it covered: said once a
    // program, whichever road finds it.
    void NoDirectReads(const QByteArray& path, int error);
    // The line for that, the first time in the program; empty after: for a
    // road that says its lines elsewhere.
    static QByteArray NoDirectReadsLine(const QByteArray& path, int error);
    // For a test: the next such file is said again.
    static void ForgetNoDirectReads();

    // The sync of `what` has not returned for `ms`, since `since` (the
    // wall clock's time); said again, once, when it returns.
    void Slow(const QByteArray& what, qint64 ms, const QByteArray& since);
    bool SaidSlow(const QByteArray& what) const { return slow_ == what; }
    void Returned(const QByteArray& what, qint64 ms);

private:
    void say(const QByteArray& text);

    std::function<void(const QByteArray&)> report_;
    DurabilityWords words_ = DurabilityWords::Records();
    bool failing_ = false;     // said to fail, not yet said to be safe again
    bool givingUp_ = false;    // said to give files up, not yet said to be safe again
    bool writeFailed_ = false; // no record written since a write failed
    quint64 failedAfter_ = 0;  // the last turn that handed syncs over when it failed
    QByteArray slow_;          // the sync said to be slow, until it returns
};

} // namespace rt
