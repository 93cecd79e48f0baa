#pragma once
// Files replaced whole without the event loop waiting for the disk. A
// replacement writes its new file beside the old one at once (under an
// unfinished name, see NoFollowFiles.h), hands that file's fdatasync to a
// sync thread (SyncThreads.h) and, when it is back, renames the file into
// place and hands the folder's fsync over too. So a hanging disk holds the
// file's new name back, never the program.
//
// Meanwhile the program reads its own new bytes: the reads of whole files
// (ReadWholeFile, the settings reader) ask here first. A later replacement
// of the same path supersedes one still in flight: the later bytes win, a
// rename never puts older bytes over newer ones, and a superseded new file
// is removed. A replacement whose sync or rename fails is said, with the
// reason, where SetReport says; its new file is removed and the old file
// stays. What cannot be done on the loop (a refused open, a full disk at
// the write) still fails the step at once, as any write does.
//
// At most a few dozen new files are open at once; the replacements past
// them wait, their bytes read back meanwhile, and a failure to write one
// then is said as a failed sync is.
//
// What is in flight when the program ends is left: the start-up's cleanup
// removes the unfinished files by their mark.
//
// Only a program whose loop serves peers asks for this (SetInBackground):
// elsewhere (the tools, the programs whose next step hands the file to
// another process, tests of one step) a replacement is synced and in place
// when the call returns, as the next reader, perhaps another process,
// expects.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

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
    // Runs on the loop once the replacement is in place, superseded or
    // failed.
    using Then = std::function<void()>;

    // Writes the new file now (or fails the step), and puts it in place
    // once it is on disk. `mode` as ReplaceFile's; `modified`: the file's
    // last-change time, when not now.
    void Replace(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode = std::nullopt,
                 std::optional<timespec> modified = std::nullopt, Then then = {});
    // The bytes the file at path will hold once what is in flight is in
    // place (and what was appended to it meanwhile); nothing when none is.
    // A change foreseen (Foresee) comes first.
    std::optional<QByteArray> Bytes(const QString& path) const;
    // The same without what is foreseen: what is written and in flight.
    std::optional<QByteArray> Written(const QString& path) const;
    // A rewrite to come later (its folder held, see FolderLock.h) will
    // leave these bytes: reads get them until it is done (Unforesee).
    void Foresee(const QString& path, const QByteArray& bytes);
    void Unforesee(const QString& path);
    // Bytes appended to the file at path while a replacement is in flight
    // went to the old file: they are appended to the new one too once it
    // is in place.
    void Appended(const QString& path, const QByteArray& bytes);
    // The file at path is deleted: nothing in flight takes its name again.
    void Withdraw(const QString& path);
    // Replacements not yet in place nor failed.
    int InFlight() const { return inFlight_; }
    // Whether replacements sync on the sync threads, as said above; a
    // switch back first waits for what is in flight.
    void SetInBackground(bool background);
    bool InBackground() const { return background_; }
    // Waits at most `limit` for what is in flight (the end of the program,
    // the end of a test); true when nothing is left.
    bool Settle(std::chrono::milliseconds limit);

    // Where a failed sync or rename is said.
    void SetReport(std::function<void(const QByteArray&)> report) { report_ = std::move(report); }
    // Says a failure of a replacement there.
    void Report(const QByteArray& text) const;

private:
    struct File {
        quint64 latest = 0; // the newest replacement handed over
        quint64 placed = 0; // the newest in place
        int inFlight = 0;
        bool viewed = false; // the newest is still to come: reads get `bytes`
        QByteArray bytes;
        QByteArray appendedBytes; // to the old file, since the newest was written
        int foreseeing = 0;       // rewrites to come
        QByteArray foreseen;
        bool idle() const { return inFlight == 0 && foreseeing == 0; }
    };
    QHash<QString, File>::const_iterator find(const QString& path) const;
    void synced(const QString& key, quint64 generation, const std::shared_ptr<PreparedFile>& file, int error);
    void placed(const QString& key, const QByteArray& appended);
    void failed(const QString& path, const QByteArray& reason);

    // A replacement waiting for one of the open new files to be done with.
    struct Queued {
        QString path;
        QByteArray bytes;
        std::optional<mode_t> mode;
        std::optional<timespec> modified;
        Then then;
        quint64 generation;
    };
    // New files open at once, each waiting for its sync: a burst of
    // rewrites (two thousand node files) must not take every descriptor,
    // nor put more than a few syncs before a record's on the sync threads.
    static constexpr int MostOpen = 16;
    // A folder's fsync, one out at a time: the names put in place while it
    // is out wait for the next, so a burst costs a few, not one a file.
    struct FolderSync {
        bool out = false;
        QStringList waiting; // the files whose new names the next one covers
    };

    void replaceNow(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode,
                    std::optional<timespec> modified);
    static std::shared_ptr<PreparedFile> write(const QString& path, const QByteArray& bytes,
                                               std::optional<mode_t> mode, std::optional<timespec> modified);
    quint64 enter(const QString& key, const QByteArray& bytes);
    void leave(const QString& key, const Then& then);
    void startSync(const QString& key, quint64 generation, std::shared_ptr<PreparedFile> file, Then then);
    void startQueued();
    void syncFolder(const QByteArray& folder);

    QHash<QString, File> files_;
    int inFlight_ = 0;
    int open_ = 0;
    std::deque<Queued> queued_;
    QHash<QByteArray, FolderSync> folders_;
    QObject context_; // what the sync threads' results are delivered to
    bool background_ = false;
    std::function<void(const QByteArray&)> report_;
};

// The program's replacements.
Replacements& InFlightReplacements();

} // namespace rt
