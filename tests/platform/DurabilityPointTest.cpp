// The durability point: a reply handed to it leaves only once the records
// written before it are on disk; one sync serves a whole turn of the event
// loop; a released file is synced before it is closed; a failed sync sends
// no reply that waits for it, stays due until it succeeds, and is said once
// an episode, as is its end.
#include "platform/runtime/DurabilityPoint.h"
#include "platform/runtime/KeptOpenFile.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sockets/ServerSocket.h"
#include "support/FileSizeLimit.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/TempProgramFolder.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QDir>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace rt;

namespace {

struct DurabilityPointTest : ::testing::Test {
    DurabilityPointTest()
    {
        EnsureApplication();
        Durability().SetReport([this](const QByteArray& text) { reports << text; });
        server.Listen(0, "127.0.0.1");
        peer.connectToHost(QHostAddress::LocalHost, quint16(server.LocalPort()));
        PumpUntil([&] { return server.Connections().Count() == 1 && peer.state() == QAbstractSocket::ConnectedState; });
        connection = server.Connections().Item(1);
        disk.probe = [this] { return OrderedDiskSync::Reached(peer); };
    }
    ~DurabilityPointTest() override
    {
        disk.failing = {};
        disk.failWith = 0;
        Durability().Sync(); // nothing left for the next test
        Durability().SetReport({});
    }

    QByteArray record(const QString& name, const QByteArray& bytes)
    {
        const QByteArray path = PathBytes(folder.file(name));
        file.Append(path, bytes);
        return path;
    }
    QByteArray received()
    {
        PumpFor(100);
        return peer.readAll();
    }
    // The syncs of a target that ends with `name`.
    qsizetype synced(const QByteArray& name) const
    {
        return std::count_if(disk.targets.begin(), disk.targets.end(), [&](const QByteArray& t) { return t.endsWith(name); });
    }
    // Whether the process still holds a descriptor of the file.
    bool heldOpen(const QByteArray& path) const
    {
        const QDir fds("/proc/self/fd");
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
            if (length > 0 && QByteArray(target, int(length)) == path)
                return true;
        }
        return false;
    }
    // Syncs of the target fail with EIO when it ends with one of the names.
    void failSyncsOf(QList<QByteArray> names)
    {
        disk.failing = [names](const QByteArray& target) {
            return std::any_of(names.begin(), names.end(), [&](const QByteArray& n) { return target.endsWith(n); }) ? EIO : 0;
        };
    }
    QByteArray temp() const { return PathBytes(folder.file("Temp")); }

    TempProgramFolder folder;
    KeptOpenFile file;
    OrderedDiskSync disk;
    QList<QByteArray> reports;
    ServerSocket server;
    QTcpSocket peer;
    ServerConnection* connection = nullptr;
};

} // namespace

TEST_F(DurabilityPointTest, RepliesLeaveAfterOneSyncOfWhatTheTurnWroteAndInTheirOrder)
{
    ASSERT_NE(connection, nullptr);
    connection->SendWhenDurable("nothing written yet;");
    EXPECT_TRUE(disk.syncs.isEmpty());
    EXPECT_EQ(received(), "nothing written yet;");

    // A new file: its data and its folder's entry.
    record("Temp/1.rec", "one\r\n");
    connection->SendWhenDurable("ack one;");
    record("Temp/1.rec", "two\r\n");
    connection->SendWhenDurable("ack two;");
    connection->Send("a command;"); // sent after the replies before it
    EXPECT_TRUE(Durability().Unsynced());
    EXPECT_EQ(received(), "ack one;ack two;a command;");
    EXPECT_EQ(disk.syncs, (QList<QByteArray>{"data", "folder " + PathBytes(folder.file("Temp"))}));
    EXPECT_EQ(disk.leftBefore, (QList<bool>{false, false}));

    // The file exists now: its data only.
    disk.syncs.clear();
    disk.leftBefore.clear();
    record("Temp/1.rec", "three\r\n");
    connection->SendWhenDurable("ack three;");
    EXPECT_EQ(received(), "ack three;");
    EXPECT_EQ(disk.syncs, QList<QByteArray>{"data"});
    EXPECT_EQ(disk.leftBefore, QList<bool>{false});
    EXPECT_TRUE(reports.isEmpty());
}

// A file handed to the host is closed at once by its writer, but what was
// written on it is synced before the replies that wait for it leave.
TEST_F(DurabilityPointTest, AReleasedFileIsSyncedBeforeItsRepliesLeave)
{
    const QByteArray path = record("Temp/2.rec", "four\r\n");
    file.Release(path);
    connection->SendWhenDurable("ack four;");
    record("Temp/3.rec", "five\r\n");
    connection->SendWhenDurable("ack five;");
    EXPECT_EQ(received(), "ack four;ack five;");
    EXPECT_EQ(disk.syncs.count("data"), 2);
    EXPECT_FALSE(disk.leftBefore.contains(true));
}

// The records may not be on disk: the replies that wait for them are not
// sent (their peers send their frames again), what is sent after them is;
// the failure is said once until a sync succeeds again.
TEST_F(DurabilityPointTest, AFailedSyncSendsNoReplyThatWaitedForItAndIsSaidOnce)
{
    disk.failWith = EIO;
    for (int i = 0; i < 3; ++i) {
        record("Temp/4.rec", "event\r\n");
        connection->SendWhenDurable("ack;");
        connection->Send("command;");
        EXPECT_EQ(received(), "command;");
    }
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains("fdatasync " + PathBytes(folder.file("Temp/4.rec")) + " failed (Input/output error)"))
        << reports[0].constData();

    disk.failWith = 0;
    record("Temp/4.rec", "event again\r\n");
    connection->SendWhenDurable("ack;");
    EXPECT_EQ(received(), "ack;");
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[1].startsWith("Records are safe on disk again")) << reports[1].constData();
    disk.failWith = EIO;
    record("Temp/4.rec", "event\r\n");
    connection->SendWhenDurable("ack;");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(reports.size(), 3); // a new episode
}

// A new file whose folder cannot be synced: its name may be lost with every
// record in it, so none is acknowledged, however many of its data syncs
// succeed, until a sync of the folder succeeds.
TEST_F(DurabilityPointTest, NoRecordInANewFileIsAcknowledgedBeforeItsFolderIsSynced)
{
    failSyncsOf({temp()});
    record("Temp/5.rec", "one\r\n");
    connection->SendWhenDurable("ack one;");
    EXPECT_EQ(received(), "");
    for (const QByteArray event : {"two", "three"}) {
        record("Temp/5.rec", event + "\r\n");
        connection->SendWhenDurable("ack " + event + ";");
        EXPECT_EQ(received(), "") << event.constData();
    }
    EXPECT_EQ(synced(temp()), 3); // tried at each turn

    disk.failing = {};
    disk.leftBefore.clear();
    record("Temp/5.rec", "four\r\n");
    connection->SendWhenDurable("ack four;");
    EXPECT_EQ(received(), "ack four;");
    EXPECT_EQ(disk.targets.last(), "folder " + temp());
    EXPECT_FALSE(disk.leftBefore.contains(true));
    EXPECT_FALSE(Durability().Unsynced());
}

// Each file and folder due is synced once a turn, whatever became of the
// others; only those that failed are tried again, and the turn's replies
// wait for them.
TEST_F(DurabilityPointTest, AFailingFileDoesNotStopTheOtherSyncsOfItsTurn)
{
    failSyncsOf({"/6.rec"});
    record("Temp/6.rec", "six\r\n");
    record("Temp/7.rec", "seven\r\n");
    connection->SendWhenDurable("ack;");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(disk.targets.size(), 3);
    EXPECT_EQ(synced("/6.rec"), 1);
    EXPECT_EQ(synced("/7.rec"), 1);
    EXPECT_EQ(synced(temp()), 1);

    disk.targets.clear();
    connection->SendWhenDurable("ack again;");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(disk.targets.size(), 1);
    EXPECT_EQ(synced("/6.rec"), 1);
}

// Nothing new comes: what failed is synced again by itself, so the end of
// the failure is known and said without waiting for the next record.
TEST_F(DurabilityPointTest, WhatFailedIsSyncedAgainWithoutANewRecord)
{
    disk.failWith = EIO;
    record("Temp/8.rec", "eight\r\n");
    connection->SendWhenDurable("ack;");
    EXPECT_EQ(received(), "");
    disk.failWith = 0;
    disk.targets.clear();
    ASSERT_TRUE(PumpUntil([] { return !Durability().Unsynced(); }, 5000));
    EXPECT_EQ(synced("/8.rec"), 1);
    EXPECT_EQ(synced(temp()), 1);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[1].startsWith("Records are safe on disk again")) << reports[1].constData();
    connection->SendWhenDurable("ack again;");
    EXPECT_EQ(received(), "ack again;");
}

// A file closed while its sync fails keeps its descriptor until the sync
// succeeds: its data is synced again, and its number is not reused.
TEST_F(DurabilityPointTest, AClosedFileWhoseSyncFailedIsKeptOpenUntilItIsSynced)
{
    disk.failWith = EIO;
    const QByteArray path = record("Temp/9.rec", "nine\r\n");
    const QByteArray real = PathBytes(QFileInfo(folder.file("Temp/9.rec")).canonicalFilePath());
    file.Release(path);
    Durability().Sync();
    EXPECT_TRUE(heldOpen(real));
    record("Temp/10.rec", "ten\r\n");
    disk.targets.clear();
    Durability().Sync();
    EXPECT_EQ(synced("/9.rec"), 1);
    EXPECT_EQ(synced("/10.rec"), 1);

    disk.failWith = 0;
    Durability().Sync();
    EXPECT_FALSE(heldOpen(real));
    EXPECT_FALSE(Durability().Unsynced());
}

// A folder whose entries changed (a file renamed into it) is synced before
// the next replies leave, and stays due until its sync succeeds.
TEST_F(DurabilityPointTest, AChangedFolderIsSyncedBeforeTheNextRepliesLeave)
{
    const QByteArray data = PathBytes(folder.file("Data"));
    Durability().FolderChanged(data);
    connection->SendWhenDurable("ack;");
    EXPECT_EQ(received(), "ack;");
    EXPECT_EQ(disk.syncs, QList<QByteArray>{"folder " + data});
    EXPECT_EQ(disk.leftBefore, QList<bool>{false});

    failSyncsOf({data});
    Durability().FolderChanged(data);
    connection->SendWhenDurable("ack two;");
    connection->Send("command;");
    EXPECT_EQ(received(), "command;");
    connection->SendWhenDurable("ack three;");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(synced(data), 3);
    disk.failing = {};
    connection->SendWhenDurable("ack four;");
    EXPECT_EQ(received(), "ack four;");
}

// A failure is said once an episode, whatever fails and however often; the
// episode ends, said once too, only when nothing due is left and records are
// written again. Each turn: n nothing fails, a every sync fails, d data
// syncs fail, f folder syncs fail, w the record cannot be written (a full
// disk). C: a line saying records cannot be made safe; S: safe again.
TEST_F(DurabilityPointTest, AFailureIsSaidOnceAnEpisodeAndSoIsItsEnd)
{
    const struct {
        const char* turns;
        const char* said;
    } cases[] = {
        {"nn", ""},   {"aaan", "CS"}, {"anan", "CSCS"}, {"fdfn", "CS"}, {"dnnfn", "CSCS"},
        {"wn", "CS"}, {"wwn", "CS"},  {"awn", "CS"},    {"wan", "CS"},  {"ndfa", "C"},
    };
    int n = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turns);
        reports.clear();
        for (const char turn : QByteArray(c.turns)) {
            disk.failing = [turn](const QByteArray& target) {
                const bool fails = turn == 'a' || (turn == 'd' && target.startsWith("data"))
                                   || (turn == 'f' && target.startsWith("folder"));
                return fails ? EIO : 0;
            };
            // A new file each turn: its data and its folder are due.
            const QByteArray path = PathBytes(folder.file("Temp/" + QString::number(n++) + ".rec"));
            try {
                std::optional<FileSizeLimit> full;
                if (turn == 'w')
                    full.emplace(0);
                file.Append(path, "a record\r\n");
            } catch (const RuntimeError&) {
                EXPECT_EQ(turn, 'w');
            }
            file.Release(path);
            Durability().Sync();
        }
        QByteArray said;
        for (const QByteArray& line : reports)
            said += line.startsWith("Records cannot be made safe on disk: ") ? 'C'
                : line.startsWith("Records are safe on disk again: ")        ? 'S'
                                                                             : '?';
        EXPECT_EQ(said, c.said);
        // The next case starts with no episode.
        disk.failing = {};
        file.Append(PathBytes(folder.file("Temp/19.rec")), "a record\r\n");
        Durability().Sync();
    }
}
