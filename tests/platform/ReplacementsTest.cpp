// A file replaced whole never holds the event loop for the disk: the
// program reads its own new bytes while the sync is out, a later
// replacement wins whatever order the syncs come back in, and a sync that
// fails is said and leaves the old file.
#include "platform/profile/PrivateProfile.h"
#include "platform/durability/DiskSync.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/durability/Replacements.h"
#include "platform/durability/SyncThreads.h"
#include "support/BackgroundReplacements.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace rt;
using namespace std::chrono_literals;

namespace {

// A disk whose data syncs each wait until the test opens them, one by one
// by the bytes of their file, or all; folders' syncs are counted only. A
// sync can be made to fail.
class GatedDisk : public DiskSync {
public:
    GatedDisk() { SetDisk(this); }
    ~GatedDisk() override
    {
        OpenAll();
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
        const std::lock_guard lock(mutex_);
        ++folders_;
        return error_;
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
    void FailWith(int error)
    {
        const std::lock_guard lock(mutex_);
        error_ = error;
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

private:
    int pass(const QByteArray& bytes)
    {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return all_ || opened_.contains(bytes); });
        return error_;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QSet<QByteArray> opened_;
    bool all_ = false;
    int arrived_ = 0;
    int folders_ = 0;
    int error_ = 0;
};

// Delivers the sync threads' results until `done`, for a few seconds at most.
bool deliverUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < end)
        SyncPool().DeliverWithin(20ms);
    return done();
}

struct ReplacementsTest : ::testing::Test {
    ReplacementsTest()
    {
        InFlightReplacements().SetReport([this](const QByteArray& text) { reports.append(text); });
        folder.write("Data/Nodes.ini", "old");
    }
    ~ReplacementsTest() override
    {
        disk.OpenAll();
        EXPECT_TRUE(InFlightReplacements().Settle(10s));
        InFlightReplacements().SetReport(nullptr);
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

    BackgroundReplacements background;
    TempProgramFolder folder;
    GatedDisk disk;
    QByteArrayList reports;
    const QString path = folder.file("Data/Nodes.ini");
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

// A second replacement supersedes the first whichever sync returns first:
// the later bytes end in place, never the earlier ones over them, and no
// unfinished file is left.
TEST_F(ReplacementsTest, ALaterReplacementWinsWhicheverSyncReturnsFirst)
{
    for (const bool laterFirst : {true, false}) {
        SCOPED_TRACE(laterFirst ? "the later sync returns first" : "the earlier sync returns first");
        disk.CloseAll();
        const int base = disk.Arrived();
        WriteFileAtomically(path, "first");
        WriteFileAtomically(path, "second");
        EXPECT_EQ(ReadWholeFile(path), "second");
        ASSERT_TRUE(deliverUntil([&] { return disk.Arrived() == base + 2; }));
        disk.Open(laterFirst ? "second" : "first");
        ASSERT_TRUE(deliverUntil([&] { return onDisk() == (laterFirst ? "second" : "first"); }));
        EXPECT_EQ(ReadWholeFile(path), "second");
        disk.Open(laterFirst ? "first" : "second");
        ASSERT_TRUE(deliverUntil([&] { return InFlightReplacements().InFlight() == 0; }));
        EXPECT_EQ(onDisk(), "second");
        EXPECT_EQ(ReadWholeFile(path), "second");
        EXPECT_TRUE(unfinished().isEmpty()) << unfinished().join(' ').toStdString();
    }
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
}

// A burst of rewrites (two thousand node files in Brennor) while every
// sync hangs keeps a few dozen new files open, not one per file, reads
// every new value back, and puts each in place once the disk answers.
TEST_F(ReplacementsTest, ABurstWhileSyncsHangKeepsFewFilesOpenAndPutsEachInPlaceLater)
{
    const auto descriptors = [] { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); };
    const auto nodeFile = [&](int i) { return folder.file(QString("Data/%1.kvn").arg(i, 5, 10, QChar('0'))); };
    const int before = descriptors();
    constexpr int Files = 300;
    for (int i = 0; i < Files; ++i)
        WriteFileAtomically(nodeFile(i), "Use=" + QByteArray::number(i));
    EXPECT_LT(descriptors() - before, 200) << "two descriptors a file would be 600";
    for (int i = 0; i < Files; ++i)
        ASSERT_EQ(ReadWholeFile(nodeFile(i)), "Use=" + QByteArray::number(i));

    disk.OpenAll();
    ASSERT_TRUE(InFlightReplacements().Settle(30s));
    for (int i = 0; i < Files; ++i) {
        QFile file(nodeFile(i));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
        EXPECT_EQ(file.readAll(), "Use=" + QByteArray::number(i));
    }
    EXPECT_TRUE(unfinished().isEmpty()) << unfinished().size();
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
}

// A sync that fails: the old file stays, the program reads it again, and
// the error line names the file and the system's reason.
TEST_F(ReplacementsTest, AFailedSyncLeavesTheOldFileAndIsSaid)
{
    disk.FailWith(EIO);
    WriteFileAtomically(path, "new");
    disk.OpenAll();
    ASSERT_TRUE(InFlightReplacements().Settle(10s));
    EXPECT_EQ(onDisk(), "old");
    EXPECT_EQ(ReadWholeFile(path), "old");
    EXPECT_TRUE(unfinished().isEmpty());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(PathBytes(path) + " was not replaced as written")) << reports[0].constData();
    EXPECT_TRUE(reports[0].contains("Input/output error")) << reports[0].constData();
    EXPECT_TRUE(reports[0].contains("keeps what it held before")) << reports[0].constData();
}

// A refused write fails at once, as before: nothing is left in flight.
TEST_F(ReplacementsTest, AWriteRefusedOnTheLoopFailsAtOnce)
{
    EXPECT_ANY_THROW(WriteFileAtomically(folder.file("Missing/Nodes.ini"), "new"));
    EXPECT_EQ(InFlightReplacements().InFlight(), 0);
    EXPECT_EQ(disk.Arrived(), 0);
}

// What is appended to a file (the error file's lines) while its trimmed
// copy is on its way is in the copy once it takes the name; a file deleted
// meanwhile is not brought back.
TEST_F(ReplacementsTest, AppendsAndDeletionsWhileInFlightAreKept)
{
    WriteFileAtomically(path, "kept\r\n");
    AppendToFile(path, "line\r\n");
    EXPECT_EQ(ReadWholeFile(path), "kept\r\nline\r\n");
    disk.OpenAll();
    ASSERT_TRUE(InFlightReplacements().Settle(10s));
    EXPECT_EQ(onDisk(), "kept\r\nline\r\n");

    disk.FailWith(0);
    WriteFileAtomically(path, "new");
    DeleteFileIfExists(path);
    EXPECT_FALSE(FileExists(path));
    ASSERT_TRUE(InFlightReplacements().Settle(10s));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(unfinished().isEmpty());
}
