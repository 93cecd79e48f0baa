// The records a program makes on its own account wait in it while the
// transfer folder cannot take them, and reach the file in order once it can.
#include "platform/halvex/Halvex.h"
#include "platform/halvex/HostFiles.h"
#include "platform/halvex/OwnRecords.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/RuntimeError.h"
#include "support/Failure.h"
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

TEST_F(OwnRecordsTest, WaitWhileFullAndReachTheCurrentFileInOrderOnceThereIsRoom)
{
    for (const QByteArray what : {"node 1 Offline", "node 2 Offline", "node 1 Online"})
        add(what);
    EXPECT_EQ(records.Waiting(), 3);
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').constData();
    EXPECT_TRUE(lines[0].startsWith("node 1 Offline could not be written for the host (old.KVN: 61 Disk full): it "
                                    "waits in the program"))
        << lines[0].constData();
    EXPECT_TRUE(lines[2].startsWith("node 1 Online could not be written for the host (old.KVN: behind 2 that wait)"))
        << lines[2].constData();
    EXPECT_EQ(linesWith("senders"), 0);

    // Each try that fails pauses longer, up to a bound, and says nothing again.
    QList<int> pauses{records.PauseMs()};
    for (int i = 0; i < 6; ++i) {
        records.Retry();
        pauses << records.PauseMs();
    }
    EXPECT_EQ(pauses, (QList<int>{500, 1000, 2000, 4000, 8000, 8000, 8000}));
    EXPECT_EQ(lines.size(), 3);
    EXPECT_TRUE(files.isEmpty());

    full = false;
    records.Retry();
    EXPECT_EQ(records.Waiting(), 0);
    EXPECT_EQ(records.PauseMs(), 0);
    EXPECT_EQ(files, (QMap<QByteArray, QByteArray>{{"new.KVN", "node 1 Offline\r\nnode 2 Offline\r\nnode 1 Online\r\n"}}));
    EXPECT_EQ(announced, 1);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[3], "Written for the host after waiting, into new.KVN: node 1 Offline; node 2 Offline; node 1 Online");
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
    EXPECT_EQ(lines.size(), 3) << lines.join('\n').constData();
}

TEST_F(OwnRecordsTest, PastTheBoundTheOldestIsGivenUpByName)
{
    for (int i = 0; i <= OwnRecords::MostWaiting; ++i)
        add("record " + QByteArray::number(i));
    EXPECT_EQ(records.Waiting(), OwnRecords::MostWaiting);
    EXPECT_EQ(linesWith("record 0 is given up and never reaches the host"), 1);
    full = false;
    records.Retry();
    EXPECT_FALSE(files.value(current).contains("record 0\r\n"));
    EXPECT_TRUE(files.value(current).startsWith("record 1\r\nrecord 2\r\n"));
    EXPECT_EQ(files.value(current).count("\r\n"), OwnRecords::MostWaiting);
}

TEST_F(OwnRecordsTest, AtTheEndWhatStillWaitsIsTriedOnceMoreThenSaid)
{
    add("node 1 Offline");
    add("node 2 Offline");
    records.SayWhatWaits();
    EXPECT_EQ(lines.back(), "The program ends with 2 records of its own never written for the host: node 1 Offline; "
                            "node 2 Offline");
    full = false;
    records.SayWhatWaits();
    EXPECT_EQ(files.value(current), "node 1 Offline\r\nnode 2 Offline\r\n");
    EXPECT_EQ(linesWith("The program ends"), 1);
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
    EXPECT_TRUE(lines[0].startsWith("node 3 Offline record could not be written for the host")) << lines[0].constData();

    temp.freeUp();
    WaitingOwnRecords().Retry();
    EXPECT_EQ(WaitingOwnRecords().Waiting(), 0);
    EXPECT_EQ(ReadTransferFile(folder.file("Temp/7.KVN")), QList<TransferRecord>({LogRecord{1, 3, 0, "own"}}));
    ReleaseTransferFile(transfer);
    rt::Durability().Sync();
    SetOwnRecordRoad({});
}

} // namespace
