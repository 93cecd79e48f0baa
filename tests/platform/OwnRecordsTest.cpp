// The records a program makes on its own account wait in it while the
// transfer folder cannot take them, and reach the file in order once it can.
#include "platform/halvex/Halvex.h"
#include "platform/halvex/HostFiles.h"
#include "platform/halvex/OwnRecords.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/RuntimeError.h"
#include "support/Failure.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/SmallFileSystem.h"
#include "support/TempProgramFolder.h"

#include <QMap>
#include <gtest/gtest.h>

using namespace halvex;

namespace {

// A transfer folder that is full while `full` is set: records are kept by
// the file they went to, the lines and hand-overs as the program gets them.
struct OwnRecordsTest : ::testing::Test {
    OwnRecordsTest()
    {
        records.SetRoad({[this] { return current; }, [this] { ++announced; },
                         [this](const QByteArray& line) { lines << line; }});
    }
    void add(const QByteArray& what) { records.Add("old.KVN", what + "\r\n", what); }
    qsizetype linesWith(const QByteArray& text) const
    {
        qsizetype n = 0;
        for (const QByteArray& line : lines)
            n += line.contains(text);
        return n;
    }

    bool application = (EnsureApplication(), true);
    bool full = true;
    QByteArray current = "new.KVN";
    QMap<QByteArray, QByteArray> files;
    int announced = 0;
    QByteArrayList lines;
    OwnRecords records{[this](const QByteArray& file, const QByteArray& bytes) {
        if (full)
            rt::Raise(rt::ErrDiskFull);
        files[file] += bytes;
    }};
};

constexpr char Lines[] = "The program's own records for the host: the transfer file they go to ";

TEST_F(OwnRecordsTest, WaitWhileFullAndReachTheCurrentFileInOrderOnceThereIsRoom)
{
    for (const QByteArray what : {"node 1 Offline", "node 2 Offline", "node 1 Online"})
        add(what);
    EXPECT_EQ(records.Waiting(), 3);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').constData();
    EXPECT_EQ(lines[0], Lines + QByteArray("can't be written; waiting for it: node 1 Offline. The system says: old.KVN: "
                                           "61 Disk full. No sender sends them again: they wait in the program "
                                           "meanwhile, and it is written again until it lands; a line says when"));
    EXPECT_EQ(records.Pause(), rt::RetryPause::First);

    // A try that fails again says nothing again.
    records.Retry();
    EXPECT_EQ(lines.size(), 1);
    EXPECT_TRUE(files.isEmpty());

    full = false;
    records.Retry();
    EXPECT_EQ(records.Waiting(), 0);
    EXPECT_EQ(records.Pause(), std::chrono::milliseconds(0));
    EXPECT_EQ(files, (QMap<QByteArray, QByteArray>{{"new.KVN", "node 1 Offline\r\nnode 2 Offline\r\nnode 1 Online\r\n"}}));
    EXPECT_EQ(announced, 1);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], Lines + QByteArray("is written again, with what waited for it: node 1 Offline; node 2 Offline; "
                                           "node 1 Online"));
}

TEST_F(OwnRecordsTest, ALaterRecordNeverOvertakesOneThatWaits)
{
    add("first");
    full = false;
    add("second"); // room now, but "first" waits for its turn
    EXPECT_TRUE(files.isEmpty());
    records.Retry();
    EXPECT_EQ(files.value(current), "first\r\nsecond\r\n");
    add("third"); // nothing waits: written at once, to the file named, with no line
    EXPECT_EQ(files.value("old.KVN"), "third\r\n");
    EXPECT_EQ(lines.size(), 2) << lines.join('\n').constData();
}

// More than the bound wait: one line when the first is given up, and one
// with the count and the names when the wait ends.
TEST_F(OwnRecordsTest, PastTheBoundTheOldestAreGivenUpSaidOnceAndNamedAtTheEnd)
{
    for (int i = 0; i <= OwnRecords::MostWaiting + 2; ++i)
        add("record " + QByteArray::number(i));
    EXPECT_EQ(records.Waiting(), OwnRecords::MostWaiting);
    EXPECT_EQ(linesWith("given up"), 1) << lines.join('\n').constData();
    EXPECT_EQ(linesWith("first record 0;"), 1);
    full = false;
    records.Retry();
    EXPECT_FALSE(files.value(current).contains("record 0\r\n"));
    EXPECT_TRUE(files.value(current).startsWith("record 3\r\nrecord 4\r\n"));
    EXPECT_EQ(files.value(current).count("\r\n"), OwnRecords::MostWaiting);
    EXPECT_EQ(lines.back(), "3 records of the program's own were given up and never reach the host: record 0; record 1; "
                            "record 2");
    EXPECT_EQ(lines.size(), 4) << lines.join('\n').constData();
}

TEST_F(OwnRecordsTest, AtTheEndWhatStillWaitsIsTriedOnceMoreThenSaid)
{
    add("node 1 Offline");
    add("node 2 Offline");
    records.SayWhatWaits();
    EXPECT_EQ(lines.back(), "The program's own records for the host: the program ends with the transfer file they go to not "
              "written (new.KVN: 61 Disk full); what waited for it: node 1 Offline; node 2 Offline. No sender sends "
              "them again, and they never reach the host")
        << lines.join('\n').constData();
    EXPECT_EQ(records.Waiting(), 0);
    add("node 3 Offline");
    full = false;
    records.SayWhatWaits();
    EXPECT_EQ(files.value(current), "node 3 Offline\r\n");
    EXPECT_EQ(linesWith("the program ends"), 1);
}

// Through the library, on a full file system: the program's own record
// waits and lands once there is room; a module's fails its step, as its
// module sends it again.
TEST(OwnRecordsOnDisk, OwnRecordWaitsForRoomWhereAModulesRecordFails)
{
    EnsureApplication();
    TempProgramFolder folder;
    SmallFileSystem temp(folder.file("Temp"), 64 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    const QByteArray transfer = (folder.path() + "\\Temp\\7.KVN").toLatin1();
    QByteArrayList lines;
    SetOwnRecordRoad({nullptr, nullptr, [&](const QByteArray& line) { lines << line; }});
    ASSERT_TRUE(temp.fill());

    EXPECT_EQ(FailureNumber([&] { LogMessageToZEK1(9, 0, "module's", transfer, 3); }), rt::ErrDiskFull);
    {
        const OwnRecord own("node 3 Offline record");
        EXPECT_EQ(FailureNumber([&] { LogMessageToZEK1(1, 3, "own", transfer, 0); }), 0);
    }
    EXPECT_EQ(WaitingOwnRecords().Waiting(), 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("can't be written; waiting for it: node 3 Offline record.")) << lines[0].constData();

    temp.freeUp();
    WaitingOwnRecords().Retry();
    EXPECT_TRUE(PumpUntil([] { return WaitingOwnRecords().Waiting() == 0; }));
    EXPECT_EQ(ReadTransferFile(folder.file("Temp/7.KVN")), QList<TransferRecord>({LogRecord{1, 3, 0, "own"}}));
    ReleaseTransferFile(transfer);
    rt::Durability().Sync();
    SetOwnRecordRoad({});
}

// Written, but its file's sync failed and the host will not read the file:
// no sender sends the record again, so the program writes it again, into
// the file records go to then, and keeps it until that lands.
TEST(OwnRecordsOnDisk, OneWhoseFileSyncFailsIsWrittenAgainUntilItLands)
{
    EnsureApplication();
    TempProgramFolder folder;
    OrderedDiskSync disk;
    const QByteArray first = (folder.path() + "\\Temp\\7.KVN").toLatin1();
    const QByteArray second = (folder.path() + "\\Temp\\8.KVN").toLatin1();
    int dataSyncs = 0;
    disk.Fail([&](const QByteArray& target) { return target.startsWith("data") && dataSyncs++ == 0 ? EIO : 0; });
    QByteArrayList lines;
    SetOwnRecordRoad({[&] { return second; }, nullptr, [&](const QByteArray& line) { lines << line; }});
    {
        const OwnRecord own("node 3 Offline record");
        EXPECT_EQ(FailureNumber([&] { LogMessageToZEK1(1, 3, "own", first, 0); }), 0);
    }
    EXPECT_EQ(WaitingOwnRecords().Waiting(), 1) << "kept until its sync is known";
    // Its sync failed: what the file holds is known once the host reads it,
    // and this host reads none of it.
    ASSERT_TRUE(PumpUntil([&] { return disk.Count("7.KVN") > 0 && !rt::Durability().Syncing(); }));
    EXPECT_EQ(WaitingOwnRecords().Waiting(), 1);
    rt::Durability().NotRead(QFile::encodeName(folder.file("Temp/7.KVN")));

    ASSERT_TRUE(PumpUntil([] { return WaitingOwnRecords().Waiting() == 0; }))
        << lines.join('\n').constData() << "\n" << disk.Targets().join('\n').constData();
    EXPECT_EQ(ReadTransferFile(folder.file("Temp/8.KVN")), QList<TransferRecord>({LogRecord{1, 3, 0, "own"}}));
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').constData();
    EXPECT_TRUE(lines[0].contains("waiting for it: node 3 Offline record. The system says: " + first
                                  + ": written, but its sync failed"))
        << lines[0].constData();
    EXPECT_TRUE(lines[1].endsWith("is written again, with what waited for it: node 3 Offline record"))
        << lines[1].constData();
    ReleaseTransferFile(first);
    ReleaseTransferFile(second);
    rt::Durability().Sync();
    SetOwnRecordRoad({});
}

} // namespace
