// A file the program keeps is written again until it lands, and landed
// means in place: its new file synced and read back, renamed, its folder
// synced after the rename. Its wait and its end are said once each, the
// pause between tries grows, and a reply made meanwhile waits for it.
#include "platform/durability/KeptFile.h"

#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/Replacements.h"
#include "platform/durability/SyncThreads.h"
#include "platform/runtime/DiskSync.h"
#include "support/BackgroundReplacements.h"
#include "support/HeldFolderSyncs.h"
#include "support/Pump.h"
#include "support/TempProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>
#include <optional>

using namespace rt;
using namespace std::chrono_literals;

namespace {

QByteArray onDisk(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the loop, and delivers the sync threads' results, until `done`.
bool deliverUntil(const std::function<bool()>& done, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs(ms));
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        SyncPool().DeliverWithin(5ms);
    }
    return done();
}

struct KeptFileTest : ::testing::Test {
    KeptFileTest() { EnsureApplication(); }
    ~KeptFileTest() override
    {
        disk.Hold(false);
        EXPECT_TRUE(InFlightReplacements().Settle(10s));
        Durability().Sync();
    }
    // A change of what the program holds, saved while a reply is made.
    Stake savedInFrame(const QByteArray& bytes, const QByteArrayList& added)
    {
        present = bytes;
        StakeCollector frame;
        kept.Save(added);
        return frame.Take();
    }
    qsizetype said(const QByteArray& part) const
    {
        return std::count_if(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.contains(part); });
    }

    TempProgramFolder folder;
    HeldFolderSyncs disk;
    // In a folder that is not there until a test makes it: its new file
    // cannot be made meanwhile, as in a full or refused one.
    const QString path = folder.file("Kept/Queue.dat");
    QByteArray present = "none";
    QByteArrayList lines;
    KeptFile kept{{"Test.Keep", "\\Kept\\Queue.dat", "The queue is in memory only meanwhile",
                   "What waited is asked for again at the next start", "nothing new"},
                  [this] { return KeptFile::Content{path, present, std::nullopt}; },
                  [this](const QByteArray& line) { lines << line; }};
};

TEST(RetryPause, GrowsFromASecondToEightAndStartsAgainOnceLanded)
{
    RetryPause pause;
    for (const auto expected : {1000ms, 2000ms, 4000ms, 8000ms, 8000ms, 8000ms})
        EXPECT_EQ(pause.Next(), expected);
    pause.Reset();
    EXPECT_EQ(pause.Next(), 1000ms);
}

// A write is landed only once its folder is synced after the rename, in
// place or in the background: a reply that stands on it waits till then,
// though the new bytes already have the name.
TEST_F(KeptFileTest, AReplyWaitsForTheFoldersSyncAfterTheRename)
{
    QDir().mkpath(folder.file("Kept"));
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "in the background" : "in place");
        std::optional<BackgroundReplacements> inBackground;
        if (background)
            inBackground.emplace();
        const int before = disk.Seen();
        disk.Hold(true);
        const QByteArray bytes = background ? "in the background" : "in place";
        const Stake reply = savedInFrame(bytes, {});
        ASSERT_TRUE(deliverUntil([&] { return onDisk(path) == bytes && disk.Seen() > before; }))
            << "renamed, and its folder's sync is out";
        EXPECT_TRUE(reply.Waiting()) << "the new name is not on disk yet";
        EXPECT_TRUE(kept.Unwritten());

        disk.Hold(false);
        ASSERT_TRUE(deliverUntil([&] { return reply.Safe(); }));
        EXPECT_FALSE(kept.Unwritten());
        EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').constData();
    }
}

// A write that fails (its new file cannot be made; its folder's sync
// fails after the rename) is said once with what waits and why, made
// again from the present bytes after a growing pause until it lands, and
// its landing is said with everything that waited for it.
TEST_F(KeptFileTest, AFailedWriteIsSaidOnceAndWrittenAgainUntilItLands)
{
    const struct {
        const char* name;
        std::function<void()> fail, heal;
        QByteArray reason;
    } cases[] = {
        {"its new file cannot be made", [&] { QDir(folder.file("Kept")).removeRecursively(); },
         [&] { QDir().mkpath(folder.file("Kept")); }, "The system says: 76 "},
        {"its folder's sync fails", [&] { disk.FailNext(EIO); }, [] {},
         "the sync of its folder failed"},
    };
    QDir().mkpath(folder.file("Kept"));
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        c.fail();
        const QByteArray first = "first " + QByteArray::number(++round);
        const Stake reply = savedInFrame(first, {"A"});
        const Stake later = savedInFrame(first + ", then more", {"B"});
        ASSERT_TRUE(deliverUntil([&] { return kept.Failing(); }));
        EXPECT_EQ(kept.Pause(), 1000ms);
        EXPECT_TRUE(reply.Waiting());
        EXPECT_TRUE(later.Waiting());

        c.heal();
        ASSERT_TRUE(deliverUntil([&] { return later.Safe(); })) << lines.join('\n').constData();
        EXPECT_TRUE(reply.Safe());
        EXPECT_EQ(onDisk(path), first + ", then more");
        EXPECT_EQ(kept.Pause(), 0ms) << "the pause starts again";
        ASSERT_EQ(lines.size(), 2) << lines.join('\n').constData();
        EXPECT_TRUE(lines[0].startsWith("Test.Keep: \\Kept\\Queue.dat can't be written; waiting for it: "))
            << lines[0].constData();
        EXPECT_TRUE(lines[0].contains(c.reason)) << lines[0].constData();
        EXPECT_TRUE(lines[0].contains("The queue is in memory only meanwhile, and it is written again until it lands"))
            << lines[0].constData();
        EXPECT_EQ(lines[1], "Test.Keep: \\Kept\\Queue.dat is written again, with what waited for it: A; B");
    }
}

TEST_F(KeptFileTest, EachLandingNamesTheLastChangeItHolds)
{
    QDir().mkpath(folder.file("Kept"));
    QList<quint64> landings;
    kept.OnLanded([&](quint64 change) { landings << change; });
    disk.Hold(true);
    savedInFrame("one", {});
    savedInFrame("two", {});
    EXPECT_EQ(kept.Changes(), 2u);
    disk.Hold(false);
    ASSERT_TRUE(deliverUntil([&] { return !kept.Unwritten(); }));
    EXPECT_EQ(landings.last(), 2u);
    EXPECT_TRUE(std::is_sorted(landings.begin(), landings.end()));
}

// At the end what has not landed is written once more and waited for; what
// it still cannot land is said with what waited for it.
TEST_F(KeptFileTest, TheEndTriesOnceMoreAndSaysWhatItLeaves)
{
    for (const bool heals : {true, false}) {
        SCOPED_TRACE(heals ? "the disk takes it at the end" : "the disk still refuses it");
        lines.clear();
        QDir(folder.file("Kept")).removeRecursively();
        const Stake reply = savedInFrame(heals ? "healed" : "refused", {"the alarm A"});
        ASSERT_TRUE(kept.Failing());
        if (heals)
            QDir().mkpath(folder.file("Kept"));
        kept.SayAtStop(WaitMs(10000) * 1ms);
        EXPECT_EQ(reply.Safe(), heals);
        ASSERT_EQ(lines.size(), 2) << lines.join('\n').constData();
        if (heals) {
            EXPECT_EQ(lines[1], "Test.Keep: \\Kept\\Queue.dat is written again, with what waited for it: the alarm A");
        } else {
            EXPECT_TRUE(lines[1].startsWith("Test.Keep: the program ends with \\Kept\\Queue.dat not written ("))
                << lines[1].constData();
            EXPECT_TRUE(lines[1].endsWith("); what waited for it: the alarm A. What waited is asked for again at the "
                                          "next start"))
                << lines[1].constData();
        }
        // The next save starts afresh.
        QDir().mkpath(folder.file("Kept"));
        savedInFrame("afresh", {});
        ASSERT_TRUE(deliverUntil([&] { return !kept.Unwritten(); }));
    }
}

} // namespace
