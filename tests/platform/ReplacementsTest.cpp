// A file replaced whole never holds the event loop for the disk: the
// program reads its own new bytes while the sync is out, a later
// replacement wins whatever order the syncs come back in, a reply that
// stands on it waits until it is in place, and one that fails is said and
// written again until it is.
#include "platform/runtime/DiskSync.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/Replacements.h"
#include "platform/durability/SyncThreads.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "support/BackgroundReplacements.h"
#include "support/FakeClock.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/TempProgramFolder.h"

#include <random>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace rt;
using namespace std::chrono_literals;

namespace {

// A disk whose data syncs each wait until the test opens them, one by one
// by the bytes of their file, or all; folders' syncs wait while folders
// are held, and see what the file holds as they run. A sync can be made
// to fail.
class GatedDisk : public DiskSync {
public:
    explicit GatedDisk(QString watched) : watched_(std::move(watched)) { SetDisk(this); }
    ~GatedDisk() override
    {
        OpenAll();
        HoldFolders(false);
        SyncPool().Drain();
        SetDisk(nullptr);
    }
    int SyncData(int fd) override
    {
        // The file is open to write only: read through a name of its own.
        QFile file("/proc/self/fd/" + QString::number(fd));
        return pass(file.open(QIODevice::ReadOnly) ? file.read(64) : QByteArray());
    }
    int SyncFolder(const QByteArray&) override
    {
        std::unique_lock lock(mutex_);
        ++foldersHeld_;
        changed_.wait(lock, [&] { return !holdFolders_; });
        --foldersHeld_;
        mostFolders_ = std::max(mostFolders_, ++foldersOut_);
        lock.unlock();
        std::this_thread::sleep_for(1ms); // time for another one to overlap, if it may
        QFile file(watched_);
        const QByteArray seen = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        lock.lock();
        --foldersOut_;
        ++folders_;
        seenByFolders_ << seen;
        return folderError_;
    }

    // The data syncs of files that hold these bytes.
    void Open(const QByteArray& bytes)
    {
        const std::lock_guard lock(mutex_);
        opened_.insert(bytes);
        changed_.notify_all();
    }
    // Every sync waits again.
    void CloseAll()
    {
        const std::lock_guard lock(mutex_);
        opened_.clear();
        all_ = false;
    }
    void OpenAll()
    {
        const std::lock_guard lock(mutex_);
        all_ = true;
        changed_.notify_all();
    }
    void HoldFolders(bool hold)
    {
        const std::lock_guard lock(mutex_);
        holdFolders_ = hold;
        changed_.notify_all();
    }
    void FailWith(int error)
    {
        const std::lock_guard lock(mutex_);
        error_ = error;
    }
    void FailFoldersWith(int error)
    {
        const std::lock_guard lock(mutex_);
        folderError_ = error;
    }
    int Arrived() const
    {
        const std::lock_guard lock(mutex_);
        return arrived_;
    }
    int Folders() const
    {
        const std::lock_guard lock(mutex_);
        return folders_;
    }
    // The folder syncs that wait while folders are held.
    int FoldersHeld() const
    {
        const std::lock_guard lock(mutex_);
        return foldersHeld_;
    }
    // The most folder syncs out at once.
    int MostFoldersAtOnce() const
    {
        const std::lock_guard lock(mutex_);
        return mostFolders_;
    }
    // What the watched file held as each folder sync ran.
    QByteArrayList SeenByFolders() const
    {
        const std::lock_guard lock(mutex_);
        return seenByFolders_;
    }

private:
    int pass(const QByteArray& bytes)
    {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return all_ || opened_.contains(bytes); });
        return error_;
    }

    const QString watched_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QSet<QByteArray> opened_;
    bool all_ = false;
    bool holdFolders_ = false;
    int arrived_ = 0;
    int folders_ = 0;
    int foldersOut_ = 0;
    int foldersHeld_ = 0;
    int mostFolders_ = 0;
    QByteArrayList seenByFolders_;
    int error_ = 0;
    int folderError_ = 0;
};

// Runs the loop, and delivers the sync threads' results, until `done`.
bool deliverUntil(const std::function<bool()>& done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs(ms));
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        SyncPool().DeliverWithin(5ms);
    }
    return done();
}

struct ReplacementsTest : ::testing::Test {
    ReplacementsTest()
    {
        EnsureApplication(); // the sync threads' results and the folders' syncs come through its loop
        InFlightReplacements().SetReport([this](const QByteArray& text) { reports.append(text); });
        folder.write("Data/Nodes.ini", "old");
    }
    ~ReplacementsTest() override
    {
        disk.OpenAll();
        disk.HoldFolders(false);
        disk.FailWith(0);
        disk.FailFoldersWith(0);
        EXPECT_TRUE(InFlightReplacements().Settle(10s));
        // A folder's sync that failed began the durability point's episode.
        folder.EndFailureEpisode();
        InFlightReplacements().SetReport(nullptr);
        InFlightReplacements().SetSlowSyncMs(5000);
    }
    // What the file of that name holds now, read past the program's view.
    QByteArray onDisk() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What a replacement in flight or cut short left beside the file.
    QStringList unfinished() const
    {
        return QDir(folder.file("Data")).entryList(QStringList{"*" + QString(UnfinishedMark) + "*"}, QDir::Files);
    }
    // A replacement made while a reply's frame is handled: the stake it takes.
    static Stake replacedInFrame(const QString& file, const QByteArray& bytes)
    {
        StakeCollector frame;
        WriteFileAtomically(file, bytes);
        return frame.Take();
    }
    qsizetype said(const QByteArray& part) const
    {
        return std::count_if(reports.begin(), reports.end(), [&](const QByteArray& r) { return r.contains(part); });
    }

    BackgroundReplacements background;
    TempProgramFolder folder;
    const QString path = folder.file("Data/Nodes.ini");
    GatedDisk disk{path};
    QByteArrayList reports;
};

} // namespace

// While the sync is out the call has returned, the old file is still in
// place, and every read of the program gets the new bytes; once it is back
// the new file takes the name and the folder is synced.
TEST_F(ReplacementsTest, TheNewBytesAreReadBackBeforeTheirSyncReturns)
{
    WriteFileAtomically(path, "[Main]\r\nKey=new\r\n");
    ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() == 1; }));
    EXPECT_EQ(onDisk(), "old");
    EXPECT_EQ(unfinished().size(), 1);
    EXPECT_EQ(ReadWholeFile(path), "[Main]\r\nKey=new\r\n");
    EXPECT_EQ(FileLength(path), 17);
    EXPECT_EQ(profile::GetPrivateProfileString("Main", "Key", "none", 256, path), "new");

    disk.Open("[Main]\r\nKey=new\r\n");
    ASSERT_TRUE(deliverUntil([&] { return disk.Folders() == 1; })) << "the folder's sync follows the rename";
    EXPECT_EQ(onDisk(), "[Main]\r\nKey=new\r\n");
    EXPECT_TRUE(unfinished().isEmpty());
    EXPECT_TRUE(InFlightReplacements().Settle(10s));
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
}

// Another thread (a sync thread's call) sees and changes the disk alone,
// never the loop's tables: it reads the old file while the new bytes are
// in flight, and a file it replaces is in place when the call returns.
// What it must see of the bytes in flight, the loop hands it.
TEST_F(ReplacementsTest, AnotherThreadSeesAndChangesTheDiskAlone)
{
    WriteFileAtomically(path, "new");
    ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() == 1; }));
    const QString other = folder.file("Data/Other.ini");
    disk.Open("other");
    QByteArray seen;
    std::thread([&] {
        seen = ReadWholeFile(path);
        WriteFileAtomically(other, "other");
    }).join();
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(ReadWholeFile(path), "new") << "the loop reads its own new bytes";
    QFile placed(other);
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), "other");
    EXPECT_EQ(InFlightReplacements().InFlight(), 1) << "the loop's replacement alone is in flight";

    disk.Open("new");
    EXPECT_TRUE(InFlightReplacements().Settle(10s));
    EXPECT_EQ(onDisk(), "new");
}

// A reply that stands on a replacement is safe only once the new file is
// in place: its data synced, renamed, and its folder synced after the
// rename (a folder's sync before it keeps only the old name).
TEST_F(ReplacementsTest, AReplyWaitsUntilTheNewFileIsInPlace)
{
    disk.HoldFolders(true);
    const Stake reply = replacedInFrame(path, "new");
    ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() == 1; }));
    EXPECT_TRUE(reply.Waiting()) << "its data is not synced";

    disk.Open("new");
    ASSERT_TRUE(deliverUntil([&] { return onDisk() == "new" && disk.FoldersHeld() == 1; }));
    EXPECT_TRUE(reply.Waiting()) << "its folder is not synced since the rename";
    EXPECT_FALSE(InFlightReplacements().Settle(100ms)) << "an end waits for the folder's sync too";

    disk.HoldFolders(false);
    ASSERT_TRUE(deliverUntil([&] { return reply.Safe(); }));
    ASSERT_FALSE(disk.SeenByFolders().isEmpty());
    EXPECT_EQ(disk.SeenByFolders().last(), "new");
    EXPECT_EQ(InFlightReplacements().InFlight(), 0);
}

// A replacement that fails (its data's sync, its rename, its folder's sync
// after the rename) is said once with the reason it got, and written again
// from the program's present bytes until it is in place; its reply waits
// meanwhile, and its landing is said.
TEST_F(ReplacementsTest, AFailedReplacementIsWrittenAgainUntilItIsInPlace)
{
    const QString inTheWay = path + "/in the way";
    const struct {
        const char* name;
        std::function<void()> fail, heal;
        QByteArray reason;
    } cases[] = {
        {"its data's sync fails", [&] { disk.FailWith(EIO); }, [&] { disk.FailWith(0); }, "Device I/O error"},
        {"its rename fails",
         [&] {
             QFile::remove(path);
             QDir().mkpath(inTheWay); // a folder full of something, where the name goes
         },
         [&] { QDir(path).removeRecursively(); }, "Is a directory"},
        {"its folder's sync fails", [&] { disk.FailFoldersWith(EIO); }, [&] { disk.FailFoldersWith(0); },
         "the sync of its folder failed"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        disk.CloseAll();
        const QByteArray bytes = "new " + QByteArray::number(++round);
        const Stake reply = replacedInFrame(path, bytes);
        c.fail();
        disk.OpenAll();
        ASSERT_TRUE(deliverUntil([&] { return said("was not replaced as written") > 0; }));
        EXPECT_TRUE(reply.Waiting());
        EXPECT_EQ(ReadWholeFile(path), bytes) << "the program keeps what it wrote";
        // A try again, which fails too: only then is there a third.
        const int tried = disk.Arrived();
        ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() >= tried + 2; }));
        EXPECT_TRUE(reply.Waiting());

        c.heal();
        ASSERT_TRUE(deliverUntil([&] { return reply.Safe(); }, 20000)) << reports.join('\n').constData();
        EXPECT_EQ(onDisk(), bytes);
        EXPECT_TRUE(unfinished().isEmpty()) << unfinished().join(' ').toStdString();
        ASSERT_EQ(said("was not replaced as written"), 1) << reports.join('\n').constData();
        EXPECT_EQ(said(c.reason), 1) << reports.join('\n').constData();
        EXPECT_EQ(said("Permission denied"), 0) << reports.join('\n').constData();
        EXPECT_EQ(said(PathBytes(path) + " is replaced as written now"), 1) << reports.join('\n').constData();
    }
}

// A second replacement made while the first's sync is out waits for it,
// read back meanwhile, and is written once it is back: the earlier bytes
// take the name first, the later ones over them, and no unfinished file
// is left.
TEST_F(ReplacementsTest, ALaterReplacementWaitsForTheSyncBeforeItAndWins)
{
    WriteFileAtomically(path, "first");
    WriteFileAtomically(path, "second");
    EXPECT_EQ(ReadWholeFile(path), "second");
    ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() == 1; }));
    PumpFor(100);
    EXPECT_EQ(disk.Arrived(), 1) << "one sync of a file out at a time";
    EXPECT_EQ(unfinished().size(), 1);
    disk.Open("first");
    ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() == 2; }));
    EXPECT_EQ(ReadWholeFile(path), "second");
    disk.Open("second");
    ASSERT_TRUE(deliverUntil([&] { return InFlightReplacements().InFlight() == 0; }));
    EXPECT_EQ(onDisk(), "second");
    EXPECT_EQ(ReadWholeFile(path), "second");
    EXPECT_TRUE(unfinished().isEmpty()) << unfinished().join(' ').toStdString();
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
}

// Rewrites of one file while its sync hangs wait as one, the newest: one
// new file written and one sync out however many come (each wrote and
// synced a whole copy, up to the bound of files open, and every one was
// kept), and once the disk answers the newest lands with two syncs in all
// and every reply that stood on a superseded rewrite is released.
TEST_F(ReplacementsTest, RewritesOfOneFileWhileItsSyncHangsWaitAsOneTheNewest)
{
    constexpr int Rewrites = 2000;
    std::vector<Stake> replies;
    for (int i = 0; i < Rewrites; ++i)
        replies.push_back(replacedInFrame(path, "rewrite " + QByteArray::number(i)));
    ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() == 1; }));
    PumpFor(100);
    EXPECT_EQ(disk.Arrived(), 1);
    EXPECT_EQ(unfinished().size(), 1);
    EXPECT_EQ(InFlightReplacements().InFlight(), 2) << "the one out and the newest";
    EXPECT_EQ(ReadWholeFile(path), "rewrite " + QByteArray::number(Rewrites - 1));
    EXPECT_TRUE(std::all_of(replies.begin(), replies.end(), [](const Stake& r) { return r.Waiting(); }));

    disk.OpenAll();
    ASSERT_TRUE(deliverUntil([&] { return replies.back().Safe(); }));
    EXPECT_TRUE(std::all_of(replies.begin(), replies.end(), [](const Stake& r) { return r.Safe(); }));
    EXPECT_EQ(onDisk(), "rewrite " + QByteArray::number(Rewrites - 1));
    EXPECT_EQ(disk.Arrived(), 2);
    EXPECT_EQ(InFlightReplacements().InFlight(), 0);
    EXPECT_TRUE(unfinished().isEmpty()) << unfinished().join(' ').toStdString();
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
}

// A new file's sync that hangs is said once it has waited the limit, with
// the time since, as a record's is; its return is said too, and a quick
// one's never.
TEST_F(ReplacementsTest, ARewriteWhoseSyncHangsIsSaidAfterTheLimitAndSoIsItsReturn)
{
    FakeClock clock;
    InFlightReplacements().SetSlowSyncMs(50);
    const Stake reply = replacedInFrame(path, "new");
    ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() == 1; }));
    PumpFor(200);
    EXPECT_TRUE(reports.isEmpty()) << "said before it waited the limit: " << reports.join('\n').constData();

    clock.advance(6000);
    ASSERT_TRUE(deliverUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(reports[0], "A rewrite's sync has not returned after 6 s: fdatasync of the new " + PathBytes(path)
                              + ", waiting since 10:20:30; the replies that wait for it are held, everything else "
                                "goes on; a line says when it returns");
    EXPECT_TRUE(reply.Waiting());
    clock.advance(25000);
    disk.OpenAll();
    ASSERT_TRUE(deliverUntil([&] { return reply.Safe(); }));
    PumpFor(100);
    EXPECT_EQ(reports.value(1),
              "A rewrite's sync that had not returned has returned after 31 s: fdatasync of the new " + PathBytes(path));
    EXPECT_EQ(reports.size(), 2) << reports.join('\n').constData();
}

// A sick disk fails many files at once: one line says the first with its
// reason, how many more and which (the first few), and once they are all
// in place one more line says so, however often each was tried again.
TEST_F(ReplacementsTest, FilesThatFailTogetherAreSaidInOneLineAndTheirEndInOneMore)
{
    constexpr int Files = 30;
    const auto nodeFile = [&](int i) { return folder.file(QString("Data/%1.kvn").arg(i, 5, 10, QChar('0'))); };
    disk.FailWith(EIO);
    disk.OpenAll();
    std::vector<Stake> replies;
    for (int i = 0; i < Files; ++i)
        replies.push_back(replacedInFrame(nodeFile(i), "Use=" + QByteArray::number(i)));
    ASSERT_TRUE(deliverUntil([&] { return !reports.isEmpty(); }));
    // Each tried again, and failing again: only then is each tried a third time.
    ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() >= 3 * Files; }, 30000));
    EXPECT_TRUE(std::all_of(replies.begin(), replies.end(), [](const Stake& r) { return r.Waiting(); }));
    disk.FailWith(0);
    ASSERT_TRUE(deliverUntil([&] { return std::all_of(replies.begin(), replies.end(), [](const Stake& r) { return r.Safe(); }); },
                             30000));
    PumpFor(100);
    ASSERT_EQ(reports.size(), 2) << reports.join('\n').constData();
    const QByteArray data = PathBytes(folder.file("Data")) + '/';
    // Those failed by the time the first was tried again: all of them, but
    // on a slow machine perhaps not yet.
    EXPECT_TRUE(reports[0].contains(" was not replaced as written: the sync of its new file failed: Device I/O "
                                    "error; nor were "))
        << reports[0].constData();
    EXPECT_TRUE(reports[0].endsWith(" more; they are written again until they are in place, as is any that fails "
                                    "meanwhile, and a line says when they all are"))
        << reports[0].constData();
    EXPECT_EQ(reports[0].count(data), 11) << "the first and ten more named: " << reports[0].constData();
    EXPECT_TRUE(reports[1].startsWith("30 files are replaced as written now: " + data)) << reports[1].constData();
    EXPECT_TRUE(reports[1].endsWith(" and 20 more")) << reports[1].constData();
    EXPECT_EQ(reports[1].count(data), 10) << reports[1].constData();
    for (int i = 0; i < Files; ++i) {
        QFile file(nodeFile(i));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
        EXPECT_EQ(file.readAll(), "Use=" + QByteArray::number(i));
    }
}

// A burst of rewrites (two thousand node files in Brennor) while every
// sync hangs keeps sixteen new files open (two descriptors each), not one
// per file, reads every new value back, and puts each in place once the
// disk answers, with one sync of their folder out at a time.
TEST_F(ReplacementsTest, ABurstWhileSyncsHangKeepsFewFilesOpenAndPutsEachInPlaceLater)
{
    const auto descriptors = [] { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); };
    const auto nodeFile = [&](int i) { return folder.file(QString("Data/%1.kvn").arg(i, 5, 10, QChar('0'))); };
    const int before = descriptors();
    constexpr int Files = 300;
    for (int i = 0; i < Files; ++i)
        WriteFileAtomically(nodeFile(i), "Use=" + QByteArray::number(i));
    EXPECT_LE(descriptors() - before, 40) << "64 files open would be 128";
    for (int i = 0; i < Files; ++i)
        ASSERT_EQ(ReadWholeFile(nodeFile(i)), "Use=" + QByteArray::number(i));

    disk.OpenAll();
    ASSERT_TRUE(InFlightReplacements().Settle(30s));
    for (int i = 0; i < Files; ++i) {
        QFile file(nodeFile(i));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
        EXPECT_EQ(file.readAll(), "Use=" + QByteArray::number(i));
    }
    EXPECT_EQ(disk.MostFoldersAtOnce(), 1);
    EXPECT_LT(disk.Folders(), Files / 2) << "a folder's sync covers the names put in place while it was out";
    EXPECT_TRUE(unfinished().isEmpty()) << unfinished().size();
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
}

// An orderly stop while the disk hangs leaves the replacements in flight,
// each said by name as it is: one renamed into place before its folder's
// sync hung holds its new contents, which a power cut may undo; those
// whose data sync hangs still hold their older contents, and the next
// start removes their unfinished files.
TEST_F(ReplacementsTest, AStopWhileSyncsHangSaysWhatEachFileLeftHolds)
{
    disk.HoldFolders(true);
    WriteFileAtomically(path, "renamed");
    disk.Open("renamed");
    ASSERT_TRUE(deliverUntil([&] { return disk.FoldersHeld() == 1; }));
    ASSERT_EQ(onDisk(), "renamed");
    folder.write("Data/00001.kvn", "old");
    folder.write("Data/00002.kvn", "old");
    const QStringList hung = {folder.file("Data/00001.kvn"), folder.file("Data/00002.kvn")};
    for (const QString& file : hung)
        WriteFileAtomically(file, "new");
    ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() == 3; }));

    EXPECT_FALSE(InFlightReplacements().SettleAtEnd(100ms));
    ASSERT_EQ(reports.size(), 2) << reports.join('\n').constData();
    EXPECT_EQ(reports[0], "The program ends while 1 file renamed into place waits for the sync of its folder: "
                              + PathBytes(path) + "; its new contents are in place but may not outlive a power cut");
    EXPECT_EQ(reports[1], "The program ends before 2 files were renamed into place: " + PathBytes(hung[0]) + ", "
                              + PathBytes(hung[1])
                              + "; each still holds its older contents, and any unfinished new file left beside it "
                                "is removed at the next start");
    EXPECT_EQ(onDisk(), "renamed");
    for (const QString& file : hung) {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "old") << file.toStdString();
    }
    EXPECT_EQ(unfinished().size(), hung.size());

    disk.OpenAll();
    disk.HoldFolders(false);
    EXPECT_TRUE(InFlightReplacements().SettleAtEnd(10s));
    EXPECT_EQ(reports.size(), 2) << "nothing left, nothing said: " << reports.join('\n').constData();
}

// A refused write fails at once, as before: nothing is left in flight.
TEST_F(ReplacementsTest, AWriteRefusedOnTheLoopFailsAtOnce)
{
    EXPECT_ANY_THROW(WriteFileAtomically(folder.file("Missing/Nodes.ini"), "new"));
    EXPECT_EQ(InFlightReplacements().InFlight(), 0);
    EXPECT_EQ(disk.Arrived(), 0);
}

// What is appended to a file (the error file's lines) while its trimmed
// copy is on its way is in the copy once it takes the name, once: a trim
// that reads it back takes it in, and it is not appended again. A file
// deleted meanwhile is not brought back.
TEST_F(ReplacementsTest, AppendsAndDeletionsWhileInFlightAreKept)
{
    WriteFileAtomically(path, "kept\r\n");
    AppendToFile(path, "line\r\n");
    EXPECT_EQ(ReadWholeFile(path), "kept\r\nline\r\n");
    WriteFileAtomically(path, ReadWholeFile(path).mid(2)); // a trim
    EXPECT_EQ(ReadWholeFile(path), "pt\r\nline\r\n");
    AppendToFile(path, "next\r\n");
    disk.OpenAll();
    ASSERT_TRUE(InFlightReplacements().Settle(10s));
    EXPECT_EQ(onDisk(), "pt\r\nline\r\nnext\r\n");
    EXPECT_EQ(ReadWholeFile(path), "pt\r\nline\r\nnext\r\n");

    WriteFileAtomically(path, "new");
    DeleteFileIfExists(path);
    EXPECT_FALSE(FileExists(path));
    ASSERT_TRUE(InFlightReplacements().Settle(10s));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(unfinished().isEmpty());
}

// A burst of rewrites of one file past the bound of files open at once,
// whose syncs come back in any order (a loaded disk): the newest bytes end
// in place, and the reply that stands on the burst is met. An older sync
// coming back while the newest waited for its rename once took its turn,
// and the newest was never written.
TEST_F(ReplacementsTest, ABurstWhoseSyncsReturnInAnyOrderPutsItsNewestBytesInPlace)
{
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        disk.CloseAll();
        QByteArrayList written;
        Stake reply;
        {
            StakeCollector frame;
            for (int i = 1; i <= 18; ++i) {
                written << "round " + QByteArray::number(round) + ", rewrite " + QByteArray::number(i);
                WriteFileAtomically(path, written.last());
            }
            reply = frame.Take();
        }
        const QByteArray newest = written.last();
        std::shuffle(written.begin(), written.end(), random);
        for (const QByteArray& bytes : written) {
            disk.Open(bytes);
            deliverUntil([] { return false; }, 3); // a few results back before the next
        }
        disk.OpenAll();
        ASSERT_TRUE(deliverUntil([&] { return reply.Safe(); }, 5000)) << "on disk: " << onDisk().constData();
        ASSERT_TRUE(deliverUntil([&] { return InFlightReplacements().InFlight() == 0; }));
        EXPECT_EQ(onDisk(), newest);
    }
    EXPECT_TRUE(unfinished().isEmpty()) << unfinished().join(' ').toStdString();
}

// Another process (the host, or one that passed over the folder's turn)
// replaced a shared file after this one read it: the rewrite is made again
// on what the name holds, in place (after a wait for its turn) or in the
// background, so its change does not take theirs away; a rewrite that
// found the file as it read it is put in place as made.
TEST_F(ReplacementsTest, ARewriteKeepsWhatAnotherProcessPutAtTheNameMeanwhile)
{
    disk.OpenAll();
    int makes = 0;
    int turns = 0;
    const auto addOurs = [&makes](QByteArray& bytes) {
        ++makes;
        bytes += "ours\n";
    };
    const struct {
        const char* name;
        bool background;
        QByteArray theirs; // what the other process put there; empty: nothing
        QByteArray expected;
        int remakes;
        int turns; // waits for the turn
    } cases[] = {
        {"in place, replaced meanwhile", false, "old\ntheirs\n", "old\ntheirs\nours\n", 1, 1},
        {"in the background, replaced meanwhile", true, "old\ntheirs\n", "old\ntheirs\nours\n", 1, 0},
        {"in place, as read", false, "", "old\nours\n", 0, 0},
        {"in the background, as read", true, "", "old\nours\n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("Data/Nodes.ini", "old\n");
        if (!c.theirs.isEmpty())
            folder.write("Data/Nodes.ini", c.theirs);
        InFlightReplacements().SetInBackground(c.background);
        QByteArray made = "old\n";
        addOurs(made);
        makes = turns = 0;
        Stake reply;
        {
            StakeCollector frame;
            InFlightReplacements().Replace(path, made, std::nullopt, std::nullopt, {},
                                           Replacements::Change{"old\n", addOurs, [&] { ++turns; }});
            reply = frame.Take();
        }
        ASSERT_TRUE(deliverUntil([&] { return reply.Safe() && InFlightReplacements().InFlight() == 0; }));
        EXPECT_EQ(onDisk(), c.expected);
        EXPECT_EQ(makes, c.remakes);
        EXPECT_EQ(turns, c.turns);
    }
    EXPECT_TRUE(unfinished().isEmpty()) << unfinished().join(' ').toStdString();
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
}

// A program's rewrites of a settings file wait for their sync, one upon
// another, while another process replaces the file with a key of its
// own: every key is there once the last is in place, and the reply that
// stood on them is safe only then.
TEST_F(ReplacementsTest, RewritesInFlightKeepAKeyAnotherProcessWroteMeanwhile)
{
    folder.write("Data/Nodes.ini", "[Main]\r\nA=1\r\n");
    Stake reply;
    {
        StakeCollector frame;
        profile::WritePrivateProfileString("Main", "B", "2", path);
        profile::WritePrivateProfileString("Main", "C", "3", path);
        reply = frame.Take();
    }
    ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() >= 1; }));
    folder.write("Data/Nodes.ini", "[Main]\r\nA=1\r\nTheirs=9\r\n");
    disk.OpenAll();
    ASSERT_TRUE(deliverUntil([&] { return reply.Safe() && InFlightReplacements().InFlight() == 0; }));
    for (const auto& [key, value] : {std::pair{"A", "1"}, {"Theirs", "9"}, {"B", "2"}, {"C", "3"}})
        EXPECT_EQ(profile::GetPrivateProfileString("Main", key, "<lost>", 256, path), value) << key;
    EXPECT_TRUE(unfinished().isEmpty()) << unfinished().join(' ').toStdString();
}

// The host writes its status file while this program's rewrites of it
// wait for a disk that hangs or fails every sync: the program reads the
// host's keys at once, its own with them, and what lands once the disk is
// back keeps both (the host's channel must not wait for a healthy disk).
TEST_F(ReplacementsTest, WhileItsRewritesWaitTheProgramReadsWhatAnotherProcessWroteWithItsOwnKeys)
{
    const struct {
        const char* name;
        std::function<void()> sick, heal;
    } cases[] = {
        {"every sync hangs", [] {}, [&] { disk.OpenAll(); }},
        {"every sync fails",
         [&] {
             disk.FailWith(EIO);
             disk.OpenAll();
         },
         [&] { disk.FailWith(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disk.CloseAll();
        folder.write("Data/Nodes.ini", "[Main]\r\nA=1\r\n");
        c.sick();
        const int before = disk.Arrived();
        profile::WritePrivateProfileString("Main", "B", "2", path);
        ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() > before; }));
        folder.write("Data/Nodes.ini", "[DDEChannel]\r\n507=3\r\n[Main]\r\nA=1\r\n");
        EXPECT_EQ(profile::GetPrivateProfileString("DDEChannel", "507", "-1", 256, path), "3");
        EXPECT_EQ(profile::GetPrivateProfileString("Main", "B", "<lost>", 256, path), "2");
        // A rewrite made now is made on what the other process wrote.
        profile::WritePrivateProfileString("Main", "C", "3", path);
        EXPECT_EQ(profile::GetPrivateProfileString("DDEChannel", "507", "-1", 256, path), "3");
        EXPECT_EQ(profile::GetPrivateProfileString("Main", "C", "<lost>", 256, path), "3");
        EXPECT_EQ(onDisk(), "[DDEChannel]\r\n507=3\r\n[Main]\r\nA=1\r\n") << "nothing is in place yet";

        c.heal();
        ASSERT_TRUE(deliverUntil([&] { return InFlightReplacements().InFlight() == 0; }, 30000))
            << reports.join('\n').constData();
        EXPECT_EQ(onDisk(), "[DDEChannel]\r\n507=3\r\n[Main]\r\nA=1\r\nB=2\r\nC=3\r\n");
        EXPECT_TRUE(unfinished().isEmpty()) << unfinished().join(' ').toStdString();
    }
}

namespace {

// A disk that may say it wrote what it did not keep (OrderedDiskSync::Keep).
struct ReadBackTest : ::testing::Test {
    ReadBackTest()
    {
        EnsureApplication();
        InFlightReplacements().SetReport([this](const QByteArray& text) { reports.append(text); });
        folder.write("Data/Nodes.ini", "old");
    }
    ~ReadBackTest() override
    {
        disk.Keep({});
        EXPECT_TRUE(InFlightReplacements().Settle(10s));
        // A rewrite the disk did not give back began the durability point's episode.
        folder.EndFailureEpisode();
        InFlightReplacements().SetReport(nullptr);
    }
    QByteArray onDisk() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    qsizetype said(const QByteArray& part) const
    {
        return std::count_if(reports.begin(), reports.end(), [&](const QByteArray& r) { return r.contains(part); });
    }

    TempProgramFolder folder;
    const QString path = folder.file("Data/Nodes.ini");
    OrderedDiskSync disk;
    QByteArrayList reports;
};

// What the disk gives back of a new file, past memory, after its sync.
struct ReadBackCase {
    const char* name;
    std::function<DiskRead(const QByteArray& written)> disk;
    QByteArray failure; // why its sync failed, as said; empty: it is in place
};
void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

DiskRead read(const QByteArray& bytes) { return {DiskRead::Outcome::Read, bytes, 0}; }

const QByteArray otherBytes = "it returned, but the disk gives back other bytes than were written";
const ReadBackCase readBackCases[] = {
    {"KeptWhole", [](const QByteArray& written) { return read(written); }, {}},
    {"ZerosInItsPlace", [](const QByteArray& written) { return read(QByteArray(written.size(), '\0')); }, otherBytes},
    {"CutShort", [](const QByteArray& written) { return read(written.left(written.size() / 2)); }, otherBytes},
    {"TheReadFails", [](const QByteArray&) { return DiskRead{DiskRead::Outcome::Failed, {}, EIO}; },
     "Device I/O error"},
    {"NoDirectReads", [](const QByteArray&) { return DiskRead{DiskRead::Outcome::NotDirectly, {}, EINVAL}; }, {}},
};
const auto caseName = [](const auto& info) { return std::string(info.param.name); };

class ReplacementReadBackCases : public ReadBackTest, public ::testing::WithParamInterface<ReadBackCase> {
protected:
    BackgroundReplacements background;
};

} // namespace

// A new file's sync counts only once the disk gives its bytes back as
// written: one that gives back others (a device that kept part of the
// write) is a failed sync: said, its reply held, the old file left at the
// name, and written again from the program's bytes until it lands, which
// is said too; a rewrite meanwhile builds on the program's bytes. Where the file system cannot read past memory, the sync's
// word is taken.
TEST_P(ReplacementReadBackCases, ARewriteIsInPlaceOnlyOnceTheDiskGivesItBack)
{
    const ReadBackCase& c = GetParam();
    const bool inPlace = c.failure.isEmpty();
    const QByteArray bytes = "[Main]\r\nKey=new\r\n";
    disk.Keep([&c](const QByteArray&, qint64, const QByteArray& read) { return c.disk(read); });
    Stake reply;
    {
        StakeCollector frame;
        WriteFileAtomically(path, bytes);
        reply = frame.Take();
    }
    ASSERT_TRUE(deliverUntil([&] { return reply.Safe() || !reports.isEmpty(); })) << reports.join('\n').constData();
    EXPECT_EQ(reply.Safe(), inPlace);
    EXPECT_FALSE(reply.Lost()) << "a replacement is written again, never given up";
    EXPECT_EQ(onDisk(), inPlace ? bytes : "old");
    EXPECT_EQ(ReadWholeFile(path), bytes);
    EXPECT_EQ(said(PathBytes(path) + " was not replaced as written: the sync of its new file failed: " + c.failure),
              inPlace ? 0 : 1)
        << reports.join('\n').constData();
    // A rewrite meanwhile builds on the program's bytes, not on the disk's.
    profile::WritePrivateProfileString("Main", "Other", "2", path);

    disk.Keep({});
    ASSERT_TRUE(deliverUntil([&] { return reply.Safe() && InFlightReplacements().InFlight() == 0; }, 20000))
        << reports.join('\n').constData();
    EXPECT_EQ(onDisk(), bytes + "Other=2\r\n");
    EXPECT_EQ(said(PathBytes(path) + " is replaced as written now"), inPlace ? 0 : 1) << reports.join('\n').constData();
    EXPECT_EQ(reports.size(), inPlace ? 0 : 2) << reports.join('\n').constData();
}

INSTANTIATE_TEST_SUITE_P(Disk, ReplacementReadBackCases, ::testing::ValuesIn(readBackCases), caseName);

class InPlaceReadBackCases : public ReadBackTest, public ::testing::WithParamInterface<ReadBackCase> {};

// Where a replacement is put in place by the call itself, a new file the
// disk gives back otherwise fails the step, and the old file stays.
TEST_P(InPlaceReadBackCases, AReplacementInPlaceFailsWhenTheDiskGivesBackOtherBytes)
{
    const ReadBackCase& c = GetParam();
    disk.Keep([&c](const QByteArray&, qint64, const QByteArray& read) { return c.disk(read); });
    if (c.failure.isEmpty()) {
        WriteFileAtomically(path, "new");
        EXPECT_EQ(onDisk(), "new");
    } else {
        EXPECT_THROW(WriteFileAtomically(path, "new"), RuntimeError);
        EXPECT_EQ(onDisk(), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(Disk, InPlaceReadBackCases, ::testing::ValuesIn(readBackCases), caseName);
