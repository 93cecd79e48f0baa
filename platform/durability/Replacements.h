#pragma once
// Files replaced whole without the event loop waiting for the disk, by the
// steps of the durable replace (DurableReplace.h), with what a file the
// program keeps rewriting needs between them. A replacement writes its new
// file beside the old one at once (under an unfinished name, see
// NoFollowFiles.h), hands that file's sync and read-back (SyncNewFile) to
// a sync thread (SyncThreads.h) and, when it is back, its rename into
// place too; then the folder that holds the new name is synced through the
// durability point (DurabilityPoint.h), whose rule for a folder's sync
// holds here as everywhere. So a hanging disk holds the file's new name
// back, never the program.
//
// When a replacement is in place, and so safe, is the rule at the top of
// DurabilityPoint.h. A reply that stands on it (one made while a
// StakeCollector is open) takes it as a part of its stake and waits for
// it. A replacement that fails (its sync or the read-back after it, its
// rename, its folder's sync, the write of its new file when its turn came)
// is said with the reason, and written again from the program's present
// bytes for that file, after the kept files' pause (RetryPause, KeptFile.h),
// until one is in place. The files that fail together (a sick
// disk fails them all) are said in one line, and once they are all in
// place in one more. A sync or rename that has not returned after a while
// is said, as the durability point says a record's, and its return too.
//
// Meanwhile the program reads its own new bytes: the reads of whole files
// (ReadWholeFile, the settings reader) ask here first. Of a file other
// processes rewrite too (Change, below) only its own changes: they are
// made on what the name holds at each read, so what the host wrote there
// meanwhile is read as it wrote it, however long the disk holds the
// rewrite back. A later replacement
// of the same path supersedes one still in flight: the later bytes win, a
// rename never puts older bytes over newer ones (one rename of a file is
// out at a time), and a superseded new file is removed. One new file of a
// path is written and synced at a time, as the durability point keeps one
// sync a file: the replacements made meanwhile wait as one, the newest,
// written once that sync is back, so a disk that hangs holds one of them
// however many come. What cannot be done on the loop when the new file is
// written at once (a refused open, a full disk at the write) fails the
// step at once, as any write does.
//
// Bytes appended to the file (an error file's lines) while a replacement
// is in flight go to whichever file has the name then; those that did not
// go to the new file are appended to it once it has the name. That replay
// is an append like the ones the loop makes to the file anyway, and stays
// on the loop so that it keeps its place among them.
//
// At most a few dozen new files are open at once; the replacements past
// them wait, their bytes read back meanwhile.
//
// What is in flight when the program ends is left, and said by name
// (SettleAtEnd): a file renamed into place whose folder's sync is not
// back holds its new contents, which a power cut may undo; one not yet
// renamed holds its older contents, and the start-up's cleanup removes its
// unfinished file by its mark. No reply stood on them.
//
// A file that other processes rewrite too (a status file, FolderLock.h)
// may be replaced by one of them between a rewrite's read and its rename:
// when the turn was passed over, or when one of them never asks for it.
// Put in place as made, the rewrite would bring back what it read and
// lose their change. So a rewrite that says how it made its bytes (Change)
// reads the name again just before its rename, and when the file there is
// no longer what it read, nor what this process put in place since, it is
// made again from what is there, with every change of this process not
// yet in place. Left: the moment between that read and the rename, and a
// rewrite made in place that others keep replacing the file under, sync
// after sync (MostRemakes).
//
// Only a program whose loop serves peers asks for this (SetInBackground):
// elsewhere (the tools, the programs whose next step hands the file to
// another process, tests of one step) a replacement is synced, read back
// and in place when the call returns (or the step fails), as the next
// reader, perhaps another process, expects; a reply that stands on it
// still waits for its folder's sync.
#include "platform/durability/KeptFile.h"
#include "platform/durability/Stake.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <time.h>

namespace rt {

class PreparedFile;

class Replacements {
public:
    Replacements();

    // Runs on the loop once the replacement has its name or is superseded;
    // one that fails hands it to the replacement written in its place.
    using Then = std::function<void()>;
    // How a rewrite made its bytes: the file as it read it, and its change,
    // which makes the same change on other bytes (on any thread). Where
    // replacements are made in place, `turn` runs before the change is
    // made again: the rewrite waits there for the turn it passed over.
    struct Change {
        QByteArray read;
        std::function<void(QByteArray&)> make;
        std::function<void()> turn;
    };

    // Writes the new file now (or fails the step), and puts it in place
    // once it is on disk. `mode` as ReplaceFile's; `modified`: the file's
    // last-change time, when not now.
    void Replace(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode = std::nullopt,
                 std::optional<timespec> modified = std::nullopt, Then then = {},
                 std::optional<Change> change = std::nullopt);
    // The bytes the file at path will hold once what is in flight is in
    // place (and what was appended to it meanwhile); nothing when none is.
    // A change foreseen (Foresee) comes first.
    std::optional<QByteArray> Bytes(const QString& path) const;
    // The same without what is foreseen: what is written and in flight.
    // Of a file other processes rewrite too (Change): what its name holds
    // now, with this process's changes not yet in place made on it.
    std::optional<QByteArray> Written(const QString& path) const;
    // A rewrite to come later (its folder held, see FolderLock.h) will
    // leave these bytes: reads get them until it is done (Unforesee).
    void Foresee(const QString& path, const QByteArray& bytes);
    void Unforesee(const QString& path);
    // Bytes were appended, on fd, to the file at path.
    void Appended(const QString& path, const QByteArray& bytes, int fd);
    // The file at path is deleted: nothing in flight takes its name again.
    void Withdraw(const QString& path);
    // Replacements not yet in place, nor superseded.
    int InFlight() const { return inFlight_; }
    // Whether replacements sync on the sync threads, as said above; a
    // switch back first waits for what is in flight.
    void SetInBackground(bool background);
    bool InBackground() const { return background_; }
    // Waits at most `limit` for what is in flight (the end of the program,
    // the end of a test); true when nothing is left.
    bool Settle(std::chrono::milliseconds limit);
    // The same as the program ends: what is still not in place then (a
    // disk that hangs) is said once, by name: renamed into place but not
    // yet made sure of by its folder's sync, or left in its older contents
    // for the next start to clean up after.
    bool SettleAtEnd(std::chrono::milliseconds limit);

    // Runs `failed` on the loop, while `context` lives, each time the
    // newest replacement of path fails once handed over (it is written
    // again all the same): for a writer whose own lines name what waits.
    void WatchFailures(const QString& path, QObject* context, std::function<void(const QByteArray& reason)> failed);

    // Where a failure, and the end of one, is said.
    void SetReport(std::function<void(const QByteArray&)> report) { report_ = std::move(report); }
    // Says a failure of a replacement there.
    void Report(const QByteArray& text) const;
    // How long a sync or rename is out before it is said (tests shorten it).
    void SetSlowSyncMs(int ms);

private:
    using Clock = std::chrono::steady_clock;
    // A new file on its way: written, synced, renamed, its folder synced.
    struct Generation {
        quint64 number = 0;
        std::shared_ptr<PreparedFile> file;
        Then then;
        Stake::Part name; // the folder's sync that holds its new name
        QByteArray bytes; // what its new file holds
    };
    struct AppendedBytes {
        ino_t inode = 0; // of the file they went to; 0: not the newest's new file
        QByteArray bytes;
    };
    // What the program reads as the file while its newest replacement is
    // on its way, and what that replacement is written again with.
    struct View {
        bool shown = false; // the newest is still to come: reads get `bytes`
        QByteArray bytes;
        std::optional<mode_t> mode; // the newest's
        std::optional<timespec> modified;
        QList<AppendedBytes> appended; // since the newest was handed over
        QByteArray present() const;
    };
    // Rewrites to come (their folder held, FolderLock.h), and what they leave.
    struct Foresight {
        int rewrites = 0;
        QByteArray bytes;
    };
    // Where a file's replacements are. Each is in one stage at a time:
    // waiting to be written (pending, the newest only), its new file's sync
    // out (one at a time), synced and waiting for the rename out (toRename,
    // the newest of those only), its rename out (one at a time), renamed and
    // waiting for its folder's sync (naming); or, failed, the newest waits
    // to be written again (Retry). A superseded one leaves at its next stage.
    struct Stages {
        std::optional<Generation> pending;
        bool queued = false; // pending waits for one of the open new files
        bool syncing = false;
        std::optional<Generation> toRename;
        bool renaming = false;
        QList<Generation> naming;
    };
    // The newest failed: it is written again at `at` from the view.
    struct Retry {
        bool failing = false; // failed, not yet in place again
        RetryPause pause;     // grows with the failures in a row
        std::optional<Clock::time_point> at;
        Then then;
    };
    // A file rewritten by other processes too (Change): what the name holds
    // as this process last read or placed it, and the changes made since,
    // each by the first replacement that carries it.
    struct Shared {
        std::optional<QByteArray> onDisk;
        QList<QPair<quint64, std::function<void(QByteArray&)>>> changes;
        quint64 remade = 0; // replacements up to it were made on bytes replaced since
    };
    struct File {
        QString key;
        quint64 latest = 0; // the newest replacement handed over
        quint64 placed = 0; // the newest renamed into place
        int inFlight = 0;   // handed over, neither in place nor superseded
        // Replacements in place: a reply's part is safe once its own, or a
        // later one, is.
        std::shared_ptr<SyncProgress> inPlace = std::make_shared<SyncProgress>();
        View view;
        Foresight foresight;
        Stages stages;
        Retry retry;
        Shared shared;
        bool idle() const { return inFlight == 0 && foresight.rewrites == 0; }
    };
    QHash<QString, File>::const_iterator find(const QString& path) const;
    QByteArray sharedBytes(const File& f) const;

    // New files open at once, each waiting for its sync: a burst of
    // rewrites (two thousand node files) must not take every descriptor,
    // nor put more than a few syncs before a record's on the sync threads.
    static constexpr int MostOpen = 16;

    void replaceNow(const QString& path, QByteArray bytes, std::optional<mode_t> mode,
                    std::optional<timespec> modified, std::optional<Change> change);
    void followChange(File& f, const std::optional<Change>& change);
    void remake(File& f, Generation& g, const QByteArray& there);
    static std::shared_ptr<PreparedFile> write(const QString& key, const QByteArray& bytes,
                                               std::optional<mode_t> mode, std::optional<timespec> modified);
    quint64 enter(File& f, const QString& key, const QByteArray& bytes, std::optional<mode_t> mode,
                  std::optional<timespec> modified);
    void finish(File& f, const Then& then);
    void pend(File& f, Generation g);
    void start(File& f, Generation g);
    void startSync(File& f, Generation g);
    void startQueued();
    void synced(const QString& key, Generation g, int error);
    void rename(File& f, Generation g);
    void renamed(const QString& key, Generation g, int error, const QByteArray& there);
    void placed(File& f, Generation g);
    void watchNames();
    void namesChanged();
    void landed(File& f, quint64 number);
    void failed(File& f, Generation& g, const QByteArray& reason);
    void failing(File& f, const QByteArray& reason, Clock::time_point sayAt);
    void inPlaceAgain(File& f, bool landed);
    void sayFailures();
    void writeDueAgain();
    void writeAgain(const QString& key);
    void forgetIfIdle(const QString& key);
    void sayWhatWasSaid();
    quint64 handOver(const QByteArray& what);
    void returned(quint64 id);
    void watchSlow();
    void saySlow();

    // The files that failed since all were last in place (withdrawn ones
    // aside), in the order they failed: said together once the first has
    // waited its first pause (sayAt; none once said), and once none is
    // failing any more, said to be in place.
    struct Failures {
        QStringList files;
        QByteArray reason; // the first one's
        std::optional<Clock::time_point> sayAt;
    };
    // A new file's sync or a rename on a sync thread, from its hand-over
    // (the program's clock, as the durability point's slow line counts).
    struct Out {
        quint64 id = 0;
        QByteArray what;
        qint64 sinceMs = 0;
    };

    struct Watcher {
        QPointer<QObject> context;
        std::function<void(const QByteArray&)> failed;
    };

    QHash<QString, File> files_;
    QHash<QString, Watcher> watchers_; // by the file's key
    int inFlight_ = 0;
    int open_ = 0;
    std::deque<QString> queued_; // files whose pending replacement waits for one of the open new files
    bool watching_ = false;
    QObject context_; // what the sync threads' results and the timers are delivered to
    bool background_ = false;
    std::function<void(const QByteArray&)> report_;
    QByteArrayList said_; // to say once this turn's work is done
    Failures failures_;
    int failingFiles_ = 0;
    QList<Out> out_; // in the order handed over
    quint64 outs_ = 0;
    quint64 saidSlow_ = 0; // the one said to be slow, until it returns
    int slowMs_;
    QTimer slow_; // armed for the oldest out
};

// The program's replacements, made at its start on the loop's thread,
// where the file routines ask them for the files in flight
// (FilesInFlight.h).
Replacements& InFlightReplacements();

} // namespace rt
