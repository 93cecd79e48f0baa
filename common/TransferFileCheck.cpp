#include "common/TransferFileCheck.h"

#include "common/ErrorFile.h"
#include "common/Program.h"
#include "platform/halvex/HostRecords.h"
#include "platform/durability/DurableReplace.h"
#include "platform/durability/SyncThreads.h"
#include "platform/runtime/DiskSync.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/FilesInFlight.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool isRegularFile(const QByteArray& path)
{
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// What tells one state of a file from another: the file itself, its size
// and the time of its last change. Empty when there is no file.
QByteArray stampOf(const QByteArray& path)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return {};
    return QByteArray::number(quint64(status.st_dev)) + ':' + QByteArray::number(quint64(status.st_ino)) + ':'
        + QByteArray::number(qint64(status.st_size)) + ':' + QByteArray::number(qint64(status.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qint64(status.st_ctim.tv_nsec));
}

// The parser's description less its "Invalid file format: <file>, " head,
// which the line names already.
QByteArray faultOf(const rt::RuntimeError& e, const QString& file)
{
    const QByteArray head = rt::DescriptionOf(rt::ErrBadRecord) + ": " + rt::PathBytes(file) + ", ";
    return e.description().startsWith(head) ? e.description().mid(head.size()) : e.description();
}

// Beside the error file, where the operator looks: named after the
// transfer file and the moment (the stem, read on the loop), and never
// over an earlier one.
QString setAsideStem(const QString& transferFile)
{
    const QString folder = QFileInfo(rt::ResolvePath(Program().errorFile)).absolutePath();
    return folder + '/' + QFileInfo(transferFile).fileName() + '.'
        + QString::fromLatin1(rt::Format(rt::clock().Now(), "yyyymmdd-hhmmss"));
}

QString setAsideName(const QString& stem)
{
    QString name = stem + ".unreadable";
    for (int n = 2; rt::NameTaken(name); ++n)
        name = stem + '-' + QString::number(n) + ".unreadable";
    return name;
}

// A file's bytes, written whole, synced and read back under a temporary
// name beside it, to be put in place later (DurableReplace.h).
struct ReadyFile {
    rt::PreparedFile file;
    rt::Written written;
    ReadyFile(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode)
        : file(path, mode), written(rt::Written::Of(bytes))
    {
        rt::WriteAll(file.fd(), bytes.constData(), bytes.size());
        if (const int error = rt::SyncNewFile(rt::Disk(), file.fd(), written))
            rt::RaisePlaceFailure(rt::PlaceFailure::Of(rt::PlaceFailure::Step::Sync, error, rt::PathBytes(path)));
    }
};

// Each such line names a file of its own that the operator must find,
// however many come in a minute.
void say(const QByteArray& line)
{
    SayEverywhere(line, LineLimit::None);
}

// The files of that folder a mend wrote under unfinished names, by the
// name each stands for.
QList<std::pair<QString, QString>> unfinishedIn(const QString& folder, const QRegularExpression& target)
{
    QList<std::pair<QString, QString>> found;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        const QString stands = rt::TargetOfUnfinished(name);
        if (!stands.isEmpty() && target.match(stands).hasMatch())
            found.append({folder + '/' + name, folder + '/' + stands});
    }
    return found;
}

void removeLeftover(const QString& path)
{
    rt::DeleteFileIfExists(path);
    say("RemoveUnfinishedMends: " + rt::PathBytes(path)
        + " is removed: a check of a transfer file, ended before it finished, left it");
}

// A set-aside copy that took its name before a kill: the line naming it
// may not have been written, so it is named now (the transfer file, not
// yet mended, is checked again). A copy cut short is no copy: it goes.
void settleSetAsideCopy(const QString& unfinished, const QString& copy, const QString& transferFile)
{
    if (!QFileInfo(copy).isFile() || QFileInfo(copy).isSymLink())
        return;
    const QByteArray whole = rt::ReadWholeFile(unfinished);
    const QByteArray placed = rt::ReadWholeFile(copy);
    if (placed == whole)
        say("RemoveUnfinishedMends: " + rt::PathBytes(transferFile) + " holds " + QByteArray::number(whole.size())
            + " bytes the host cannot read (a check ended before it finished set them aside): they are set aside in "
            + rt::PathBytes(copy) + "; the transfer file is checked again");
    else if (whole.startsWith(placed))
        removeLeftover(copy);
}

// Whether the line is a whole record, and when it is none, the parser's
// words for why into `fault` where asked. A line with more separators
// than any record has is none: the parser, which splits out every field,
// is asked only for the words.
bool isRecord(const halvex::RecordLine& line, const QString& file, QByteArray* fault)
{
    if (!fault && line.text.count(halvex::RecordSeparator) > halvex::MostTransferSeparators)
        return false;
    try {
        halvex::ParseTransferRecord(line, file);
        return true;
    } catch (const rt::RuntimeError& e) {
        if (fault)
            *fault = faultOf(e, file);
        return false;
    }
}

// Where a whole record starts on a line that is none: after bytes another
// process put before it (appended while the program wrote). The line's
// size when no such record ends it. A record's fields hold no bare
// separator, so a record that ends the line starts with its type just
// before one of the line's last separators (as many as the most a record
// has): only those few places are parsed, whatever the line's length.
qsizetype wholeRecordAfter(const halvex::RecordLine& line, const QString& file)
{
    static const QByteArray types[] = {"EVENT", "LOG", "ATTRIBUTE"};
    const QByteArray& text = line.text;
    qsizetype separators[halvex::MostTransferSeparators];
    int found = 0;
    for (qsizetype at = text.size() - 1; at >= 0 && found < halvex::MostTransferSeparators; --at)
        if (text[at] == halvex::RecordSeparator)
            separators[found++] = at;
    while (found-- > 0) { // the earliest candidate first
        for (const QByteArray& type : types) {
            const qsizetype at = separators[found] - type.size();
            if (at < 1 || QByteArrayView(text).sliced(at, type.size()) != type)
                continue;
            try {
                halvex::ParseTransferRecord({line.number, text.mid(at), line.start + at, line.size - at, line.ended}, file);
                return at;
            } catch (const rt::RuntimeError&) {
            }
        }
    }
    return line.size;
}

QByteArray setAsideLine(const char* procedure, const QString& file, const QString& aside,
                        const TransferFileParts& parts)
{
    const int n = parts.recordCount;
    const QByteArray rest = n == 0
        ? QByteArray("the transfer file, with no record left, is removed")
        : "its " + QByteArray::number(n) + (n == 1 ? " record goes" : " records go") + " to the host";
    return QByteArray(procedure) + ": " + rt::PathBytes(file) + " holds " + QByteArray::number(parts.unreadable.size())
        + " bytes the host cannot read (" + parts.firstFault + "): they are set aside in " + rt::PathBytes(aside)
        + "; " + rest;
}

// One check's work, which may run off the loop but for its line and what
// it asks of the files in flight: a sync thread sees the disk alone
// (FilesInFlight.h), so the check is made on the loop with the bytes on
// their way to the transfer file. Both new files are written and synced
// under unfinished names first: a failure leaves nothing (the next check
// tries again). The set-aside copy takes its name before the line names
// it, its unfinished name staying until the line is said (a kill in
// between leaves both, for the next start to name), and the transfer file
// loses its bytes last.
class Mend {
public:
    Mend(const char* procedure, const QByteArray& path)
        : procedure_(procedure), path_(path), file_(rt::PathFromBytes(path)), stem_(setAsideStem(file_)),
          coming_(rt::inflight::Coming(file_))
    {
    }

    // Reads the file; when it holds bytes the host cannot read, writes and
    // syncs both new files, the copy under its name too. False when there
    // is nothing to mend: no regular file, or one that reads whole.
    bool Prepare()
    {
        if (!isRegularFile(path_))
            return false;
        parts_ = SplitTransferFile(coming_ ? *coming_ : rt::ReadWholeFile(file_), file_);
        if (parts_.unreadable.isEmpty())
            return false;
        aside_ = setAsideName(stem_);
        try {
            rt::EnsureParentFolder(aside_);
            asideFile_.emplace(aside_, parts_.unreadable, 0644);
            if (parts_.recordCount > 0)
                kept_.emplace(file_, parts_.records, std::nullopt);
            asideFile_->file.PutBesideUnfinished();
        } catch (const rt::RuntimeError&) {
            asideFile_.reset();
            kept_.reset();
            throw;
        }
        return true;
    }
    QByteArray Line() const { return setAsideLine(procedure_, file_, aside_, parts_); }
    // The copy keeps its name alone; the transfer file keeps its records
    // only, or goes when it has none.
    void Finish()
    {
        asideFile_.reset();
        if (kept_)
            rt::PutInPlaceNow(kept_->file, kept_->written);
        else
            rt::DeleteFileIfExists(file_);
        kept_.reset();
    }
    // Records are left to offer.
    bool Offer() const { return parts_.recordCount > 0; }
    // On the loop, before Finish runs off it: a transfer file that goes
    // takes what is in flight for it with it.
    void Withdraw() const
    {
        if (!Offer())
            rt::inflight::Withdraw(file_);
    }

    std::optional<rt::RuntimeError> failure; // of the step run off the loop

private:
    const char* procedure_;
    QByteArray path_;
    QString file_;
    QString stem_;
    std::optional<QByteArray> coming_;
    QString aside_;
    TransferFileParts parts_;
    std::optional<ReadyFile> asideFile_;
    std::optional<ReadyFile> kept_;
};

// Runs `work` on a sync thread and then `then` on the loop with its
// result; a failure of the step is kept in the mend.
void offTheLoop(const std::shared_ptr<Mend>& mend, std::function<bool()> work, std::function<void(bool)> then)
{
    rt::SyncPool().Run(
        rt::SyncThreads::Lane::Rewrites,
        [mend, work = std::move(work)] {
            try {
                return work() ? 1 : 0;
            } catch (const rt::RuntimeError& e) {
                mend->failure = e;
                return -1;
            }
        },
        nullptr, [then = std::move(then)](int result) { then(result == 1); });
}
} // namespace

TransferFileParts SplitTransferFile(const QByteArray& contents, const QString& file)
{
    TransferFileParts parts;
    for (const halvex::RecordLine& line : halvex::RecordLines(contents)) {
        const QByteArray bytes = contents.mid(line.start, line.size);
        if (isRecord(line, file, parts.unreadable.isEmpty() ? &parts.firstFault : nullptr)) {
            parts.records += bytes;
            ++parts.recordCount;
            continue;
        }
        const qsizetype cut = wholeRecordAfter(line, file);
        parts.unreadable += bytes.left(cut);
        if (cut < bytes.size()) {
            parts.records += bytes.mid(cut);
            ++parts.recordCount;
        }
    }
    return parts;
}

// Deep enough for every folder a program makes in the host's tree
// (Temp/KvnZtext), bounded against a tree an operator keeps there.
constexpr int FoldersDeep = 3;

// The rewrites' leftovers in every folder the programs write (the program
// folder and the host's tree below it), at any depth; a link is not
// followed.
void removeUnfinishedRewrites(const QString& folder, int depth)
{
    // A mend's (a transfer file, named by a counter and an upper-case
    // extension, or its set-aside copy) is the first pass's, or another
    // program's that may be running it.
    static const QRegularExpression mended(
        QStringLiteral("^[0-9]+\\.[A-Z]+(\\.[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.unreadable)?$"));
    const QDir dir(folder);
    int lockError = 0;
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks)) {
        const QString path = folder + '/' + name;
        const QString target = rt::TargetOfUnfinished(name);
        // A rewrite another running program has in flight is marked so
        // (rt::PreparedFile) and stays.
        if (!target.isEmpty() && !mended.match(target).hasMatch() && rt::RemoveUnfinishedIfAbandoned(path, &lockError))
            say("RemoveUnfinishedMends: " + rt::PathBytes(path)
                + " is removed: a rewrite of a file, ended before it was put in place, left it");
    }
    if (lockError != 0)
        say("RemoveUnfinishedMends: the unfinished files (*.zek1-unfinished.*) in " + rt::PathBytes(folder)
            + " stay: its file system takes no locks (" + rt::DiskFailureReason(lockError, rt::PathBytes(folder))
            + "), so one a rewrite left cannot be told from one another running program is writing; remove them "
              "while no program runs");
    if (depth == 0)
        return;
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden))
        removeUnfinishedRewrites(folder + '/' + sub, depth - 1);
}

void RemoveUnfinishedMends()
{
    const QString transferFile = QStringLiteral("[0-9]+\\.")
        + QRegularExpression::escape(QString::fromLatin1(Program().transferExtension));
    const QString temp = rt::ResolvePath("\\Temp");
    for (const auto& left : unfinishedIn(temp, QRegularExpression('^' + transferFile + '$')))
        removeLeftover(left.first);
    const QRegularExpression setAside(QStringLiteral("^(") + transferFile
                                      + QStringLiteral(")\\.[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.unreadable$"));
    const QString besideErrorFile = QFileInfo(rt::ResolvePath(Program().errorFile)).absolutePath();
    for (const auto& [unfinished, copy] : unfinishedIn(besideErrorFile, setAside)) {
        const QString of = setAside.match(QFileInfo(copy).fileName()).captured(1);
        settleSetAsideCopy(unfinished, copy, temp + '/' + of);
        removeLeftover(unfinished);
    }
    removeUnfinishedRewrites(rt::ProgramFolder(), 0);
    for (const char* tree : {"Temp", "Data", "System", "History", "Sync", "EmailDat"})
        if (const QString folder = rt::ResolvePath(tree); QFileInfo(folder).isDir())
            removeUnfinishedRewrites(folder, FoldersDeep);
}

bool CheckTransferFile(const char* procedure, const QByteArray& path)
{
    Mend mend(procedure, path);
    if (!mend.Prepare())
        return true;
    say(mend.Line());
    mend.Finish();
    return mend.Offer();
}

void CheckTransferFileOffTheLoop(const char* procedure, const QByteArray& path,
                                 std::function<void(CheckOutcome, const std::optional<rt::RuntimeError>&)> done)
{
    auto mend = std::make_shared<Mend>(procedure, path);
    offTheLoop(mend, [mend] { return mend->Prepare(); }, [mend, done](bool prepared) {
        if (mend->failure || !prepared) {
            done(mend->failure ? CheckOutcome::Failed : CheckOutcome::Offer, mend->failure);
            return;
        }
        say(mend->Line());
        mend->Withdraw();
        offTheLoop(mend, [mend] { return mend->Finish(), true; }, [mend, done](bool) {
            const CheckOutcome outcome =
                mend->failure ? CheckOutcome::Failed : mend->Offer() ? CheckOutcome::Offer : CheckOutcome::Gone;
            done(outcome, mend->failure);
        });
    });
}

bool CheckTransferFileAgain(const char* procedure, const QByteArray& path)
{
    static QByteArray checkedWhole; // the path and the stamp of the file as it read whole
    const QByteArray stamp = stampOf(path);
    if (!stamp.isEmpty() && checkedWhole == path + '|' + stamp)
        return true;
    checkedWhole.clear();
    const bool offer = CheckTransferFile(procedure, path);
    const QByteArray after = stampOf(path);
    if (offer && !after.isEmpty())
        checkedWhole = path + '|' + after;
    return offer;
}
