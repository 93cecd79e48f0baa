// The durability point: a reply handed to it leaves only once the records
// written for it are on disk; the syncs run on the point's own thread, one
// batch serving what a turn wrote, while the event loop goes on; a reply
// waits only for its own files; a released file is synced before it is
// closed; a failed sync sends no reply that waits for it, is tried again
// with a back-off, and is said once an episode, as is its end.
#include "platform/runtime/DurabilityPoint.h"
#include "platform/runtime/KeptOpenFile.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sockets/ServerSocket.h"
#include "support/FakeClock.h"
#include "support/FileSizeLimit.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/TempProgramFolder.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace rt;

namespace {

// A peer of the point's server: what the connection sends it arrives here.
struct Peer {
    Peer(ServerSocket& server)
    {
        const int before = server.Connections().Count();
        socket.connectToHost(QHostAddress::LocalHost, quint16(server.LocalPort()));
        PumpUntil([&] {
            return server.Connections().Count() > before && socket.state() == QAbstractSocket::ConnectedState;
        });
        connection = server.Connections().Item(server.Connections().Count());
    }
    QByteArray received()
    {
        PumpFor(100);
        return arrivals.Take();
    }
    QTcpSocket socket;
    PeerArrivals arrivals{socket};
    ServerConnection* connection = nullptr;
};

struct DurabilityPointTest : ::testing::Test {
    DurabilityPointTest()
    {
        EnsureApplication();
        Durability().SetReport([this](const QByteArray& text) { reports << text; });
        server.Listen(0, "127.0.0.1");
        peer.emplace(server);
        connection = peer->connection;
        disk.SetProbe(peer->arrivals.Probe());
    }
    ~DurabilityPointTest() override
    {
        disk.Release();
        disk.Fail({});
        Durability().Sync(); // nothing left for the next test
        Durability().SetReport({});
        Durability().SetSlowSyncMs(5000);
    }

    QByteArray record(const QString& name, const QByteArray& bytes)
    {
        const QByteArray path = PathBytes(folder.file(name));
        file.Append(path, bytes);
        return path;
    }
    QByteArray received() { return peer->received(); }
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
        disk.Fail([names](const QByteArray& target) {
            return std::any_of(names.begin(), names.end(), [&](const QByteArray& n) { return target.endsWith(n); }) ? EIO : 0;
        });
    }
    // Past any back-off: what failed is tried again at the next batch.
    void later() { clock.advance(10000); }
    QByteArray temp() const { return PathBytes(folder.file("Temp")); }

    FakeClock clock;
    TempProgramFolder folder;
    KeptOpenFile file;
    OrderedDiskSync disk;
    QList<QByteArray> reports;
    ServerSocket server;
    std::optional<Peer> peer;
    ServerConnection* connection = nullptr;
};

} // namespace

TEST_F(DurabilityPointTest, RepliesLeaveAfterOneSyncOfWhatTheTurnWroteAndInTheirOrder)
{
    ASSERT_NE(connection, nullptr);
    connection->SendWhenDurable("nothing written yet;");
    EXPECT_TRUE(disk.Syncs().isEmpty());
    EXPECT_EQ(received(), "nothing written yet;");

    // A new file: its data and its folder's entry.
    record("Temp/1.rec", "one\r\n");
    connection->SendWhenDurable("ack one;");
    record("Temp/1.rec", "two\r\n");
    connection->SendWhenDurable("ack two;");
    connection->Send("a command;"); // sent after the replies before it
    EXPECT_TRUE(Durability().Unsynced());
    EXPECT_EQ(received(), "ack one;ack two;a command;");
    EXPECT_EQ(disk.Syncs(), (QList<QByteArray>{"data", "folder " + PathBytes(folder.file("Temp"))}));
    EXPECT_EQ(disk.LeftBefore(), (QList<bool>{false, false}));

    // The file exists now: its data only.
    disk.Clear();
    record("Temp/1.rec", "three\r\n");
    connection->SendWhenDurable("ack three;");
    EXPECT_EQ(received(), "ack three;");
    EXPECT_EQ(disk.Syncs(), QList<QByteArray>{"data"});
    EXPECT_EQ(disk.LeftBefore(), QList<bool>{false});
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
    EXPECT_EQ(disk.Syncs().count("data"), 2);
    EXPECT_FALSE(disk.LeftBefore().contains(true));
}

// The records may not be on disk: the replies that wait for them are not
// sent (their peers send their frames again), what is sent after them is;
// the failure is said once until a sync succeeds again.
TEST_F(DurabilityPointTest, AFailedSyncSendsNoReplyThatWaitedForItAndIsSaidOnce)
{
    disk.FailWith(EIO);
    for (int i = 0; i < 3; ++i) {
        later();
        record("Temp/4.rec", "event\r\n");
        connection->SendWhenDurable("ack;");
        connection->Send("command;");
        EXPECT_EQ(received(), "command;");
    }
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains("fdatasync " + PathBytes(folder.file("Temp/4.rec")) + " failed (Input/output error)"))
        << reports[0].constData();

    disk.FailWith(0);
    later();
    record("Temp/4.rec", "event again\r\n");
    connection->SendWhenDurable("ack;");
    EXPECT_EQ(received(), "ack;");
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[1].startsWith("Records are safe on disk again")) << reports[1].constData();
    disk.FailWith(EIO);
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
        later();
        record("Temp/5.rec", event + "\r\n");
        connection->SendWhenDurable("ack " + event + ";");
        EXPECT_EQ(received(), "") << event.constData();
    }
    EXPECT_EQ(disk.Count(temp()), 3); // tried again at each batch past its back-off

    disk.Fail({});
    disk.Clear();
    later();
    record("Temp/5.rec", "four\r\n");
    connection->SendWhenDurable("ack four;");
    EXPECT_EQ(received(), "ack four;");
    EXPECT_EQ(disk.Targets().last(), "folder " + temp());
    EXPECT_FALSE(disk.LeftBefore().contains(true));
    EXPECT_FALSE(Durability().Unsynced());
}

// A reply waits only for the files its records went into: one file whose
// syncs fail holds back no reply of another. Those that waited for it are
// dropped at its failure; a repeat's reply, which waits for the same
// records, leaves once the file is synced.
TEST_F(DurabilityPointTest, AReplyWaitsOnlyForTheFilesItsRecordsWentInto)
{
    Peer other(server);
    failSyncsOf({"/6.rec"});
    record("Temp/6.rec", "six\r\n");
    const Stake six = Durability().Pending();
    connection->SendWhenDurable("ack six;");
    record("Temp/7.rec", "seven\r\n");
    other.connection->SendWhenDurable("ack seven;");
    EXPECT_EQ(other.received(), "ack seven;");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(disk.Count("/6.rec"), 1);
    EXPECT_EQ(disk.Count("/7.rec"), 1);

    // The repeat: nothing written, the same stake.
    Durability().Include(six);
    connection->SendWhenDurable("ack six;");
    record("Temp/7.rec", "eight\r\n");
    other.connection->SendWhenDurable("ack eight;");
    EXPECT_EQ(other.received(), "ack eight;");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(disk.Count("/6.rec"), 1); // not before its back-off

    disk.Fail({});
    later();
    ASSERT_TRUE(PumpUntil([&] { return Durability().Safe(six); }));
    EXPECT_EQ(received(), "ack six;");
    EXPECT_EQ(disk.Count("/6.rec"), 2);
}

// Nothing new comes: what failed is synced again by itself, so the end of
// the failure is known and said without waiting for the next record.
TEST_F(DurabilityPointTest, WhatFailedIsSyncedAgainWithoutANewRecord)
{
    disk.FailWith(EIO);
    record("Temp/8.rec", "eight\r\n");
    connection->SendWhenDurable("ack;");
    EXPECT_EQ(received(), "");
    disk.FailWith(0);
    disk.Clear();
    later();
    ASSERT_TRUE(PumpUntil([] { return !Durability().Unsynced(); }, 10000));
    EXPECT_EQ(disk.Count("/8.rec"), 1);
    EXPECT_EQ(disk.Count(temp()), 1);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[1].startsWith("Records are safe on disk again")) << reports[1].constData();
    connection->SendWhenDurable("ack again;");
    EXPECT_EQ(received(), "ack again;");
}

// A file that keeps failing is tried again after a second, then less and
// less often up to every few seconds, however many records come for it;
// its recovery is still seen within those few seconds.
TEST_F(DurabilityPointTest, AFailingFileIsTriedAgainWithABackOff)
{
    failSyncsOf({"/9.rec"});
    QList<qint64> tried; // fake ms of each try
    for (int tick = 0; tick < 600; ++tick) { // a minute, ten records a second
        const qsizetype before = disk.Count("/9.rec");
        record("Temp/9.rec", "nine\r\n");
        QCoreApplication::sendPostedEvents(); // the turn's end: what is due goes to the thread
        ASSERT_TRUE(PumpUntil([] { return !Durability().Syncing(); }));
        if (disk.Count("/9.rec") > before)
            tried << tick * 100;
        clock.advance(100);
    }
    ASSERT_GE(tried.size(), 4);
    for (qsizetype i = 1; i < tried.size(); ++i)
        EXPECT_GE(tried[i] - tried[i - 1], 1000) << i;
    EXPECT_EQ(tried[1] - tried[0], 1000);
    EXPECT_LE(tried.size(), 60 / 4 + 3);

    disk.Fail({});
    clock.advance(4000);
    record("Temp/9.rec", "nine\r\n");
    ASSERT_TRUE(PumpUntil([] { return !Durability().Unsynced(); }));
}

// A file closed while its sync fails keeps its descriptor until the sync
// succeeds: its data is synced again, and its number is not reused.
TEST_F(DurabilityPointTest, AClosedFileWhoseSyncFailedIsKeptOpenUntilItIsSynced)
{
    disk.FailWith(EIO);
    const QByteArray path = record("Temp/9.rec", "nine\r\n");
    const QByteArray real = PathBytes(QFileInfo(folder.file("Temp/9.rec")).canonicalFilePath());
    file.Release(path);
    Durability().Sync();
    EXPECT_TRUE(heldOpen(real));
    EXPECT_TRUE(Durability().ClosedFileStuck());
    record("Temp/10.rec", "ten\r\n");
    disk.Clear();
    Durability().Sync();
    EXPECT_EQ(disk.Count("/9.rec"), 1);
    EXPECT_EQ(disk.Count("/10.rec"), 1);

    disk.FailWith(0);
    Durability().Sync();
    EXPECT_FALSE(heldOpen(real));
    EXPECT_FALSE(Durability().Unsynced());
}

// A file whose sync failed is retired (its records go to a new file) only
// while no file closed before it still waits: at most two files are due.
TEST_F(DurabilityPointTest, AFailedFileIsRetiredOnlyWhileNoClosedFileWaits)
{
    disk.FailWith(EIO);
    const QByteArray first = record("Temp/11.rec", "one\r\n");
    EXPECT_FALSE(file.Retire(first)); // not failed yet
    Durability().Sync();
    EXPECT_TRUE(file.Retire(first));
    EXPECT_FALSE(file.Holds(first));
    const QByteArray second = record("Temp/12.rec", "two\r\n");
    Durability().Sync();
    EXPECT_FALSE(file.Retire(second)) << "the first still waits";
    EXPECT_TRUE(file.Holds(second));

    disk.FailWith(0);
    Durability().Sync();
    EXPECT_FALSE(Durability().ClosedFileStuck());
    EXPECT_FALSE(Durability().Unsynced());
}

// The loop never waits for the disk: while a sync does not return, replies
// that wait for nothing leave, records are written and batched for the
// next sync, and a line says what waits; the replies that wait for it
// leave when it returns, and a line says so.
TEST_F(DurabilityPointTest, WhileASyncDoesNotReturnTheLoopGoesOnAndSaysSo)
{
    Peer other(server);
    Durability().SetSlowSyncMs(50);
    disk.Hold();
    record("Temp/13.rec", "one\r\n");
    connection->SendWhenDurable("ack one;");
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == 1; }));
    other.connection->SendWhenDurable("nothing written;");
    EXPECT_EQ(other.received(), "nothing written;");
    record("Temp/13.rec", "two\r\n");
    connection->SendWhenDurable("ack two;");
    record("Temp/14.rec", "three\r\n");
    other.connection->SendWhenDurable("ack three;");
    ASSERT_TRUE(PumpUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(received(), "");
    EXPECT_EQ(other.received(), "");
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("A sync has not returned after 0.05 s: fdatasync "
                                      + PathBytes(folder.file("Temp/13.rec")) + ", waiting since 10:20:30"))
        << reports[0].constData();

    // A file closed behind the hanging sync is stuck after a second: no
    // other is to be closed while it waits.
    file.Release(PathBytes(folder.file("Temp/14.rec")));
    EXPECT_FALSE(Durability().ClosedFileStuck());
    clock.advance(1001);
    EXPECT_TRUE(Durability().ClosedFileStuck());

    clock.advance(30000);
    disk.Release();
    EXPECT_EQ(received(), "ack one;ack two;");
    EXPECT_EQ(other.received(), "ack three;");
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[1], "A sync that had not returned has returned after 31 s: fdatasync "
                              + PathBytes(folder.file("Temp/13.rec")));
    // The first batch: 13 and its folder; the second: what came meanwhile.
    EXPECT_EQ(disk.Syncs(), (QList<QByteArray>{"data", "folder " + temp(), "data", "data", "folder " + temp()}));
    EXPECT_FALSE(Durability().ClosedFileStuck());
}

// A folder whose entries changed (a file renamed into it) is synced before
// the next replies leave, and stays due until its sync succeeds.
TEST_F(DurabilityPointTest, AChangedFolderIsSyncedBeforeTheNextRepliesLeave)
{
    const QByteArray data = PathBytes(folder.file("Data"));
    Durability().FolderChanged(data);
    connection->SendWhenDurable("ack;");
    EXPECT_EQ(received(), "ack;");
    EXPECT_EQ(disk.Syncs(), QList<QByteArray>{"folder " + data});
    EXPECT_EQ(disk.LeftBefore(), QList<bool>{false});

    failSyncsOf({data});
    Durability().FolderChanged(data);
    connection->SendWhenDurable("ack two;");
    connection->Send("command;");
    EXPECT_EQ(received(), "command;");
    connection->SendWhenDurable("stands for nothing written;");
    EXPECT_EQ(received(), "stands for nothing written;");
    later();
    Durability().FolderChanged(data);
    connection->SendWhenDurable("ack three;");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(disk.Count(data), 3);
    disk.Fail({});
    later();
    Durability().FolderChanged(data);
    connection->SendWhenDurable("ack four;");
    ASSERT_TRUE(PumpUntil([] { return !Durability().Unsynced(); }, 10000));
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
            disk.Fail([turn](const QByteArray& target) {
                const bool fails = turn == 'a' || (turn == 'd' && target.startsWith("data"))
                                   || (turn == 'f' && target.startsWith("folder"));
                return fails ? EIO : 0;
            });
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
        disk.Fail({});
        file.Append(PathBytes(folder.file("Temp/19.rec")), "a record\r\n");
        Durability().Sync();
    }
}
