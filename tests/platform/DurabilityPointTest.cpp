// The durability point: a reply leaves only once its frame's stake is
// safe (synced, or read and acknowledged by the host), never when a sync
// of it failed; the syncs run on the sync threads, one per file at a time,
// while the event loop goes on; a reply waits only for its own files; a
// failed sync is never trusted again; the files that wait are bounded; a
// failure is said once an episode, as is its end.
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/DurableReplace.h"
#include "platform/durability/KeptOpenFile.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/durability/SyncThreads.h"
#include "platform/durability/UnsyncedMessages.h"
#include "platform/sockets/ServerSocket.h"
#include "support/FakeClock.h"
#include "support/FileSizeLimit.h"
#include "support/OpenFiles.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/SmallFileSystem.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace rt;

namespace {

// A peer of the point's server: what the connection sends it arrives here.
struct Peer {
    // Its own connection, found by its port: the server may be letting go
    // of the connections of peers gone meanwhile.
    Peer(ServerSocket& server)
    {
        socket.connectToHost(QHostAddress::LocalHost, quint16(server.LocalPort()));
        PumpUntil([&] {
            if (socket.state() != QAbstractSocket::ConnectedState)
                return false;
            for (int i = 1; i <= server.Connections().Count() && !connection; ++i)
                if (server.Connections().Item(i)->RemotePort() == socket.localPort())
                    connection = server.Connections().Item(i);
            return connection != nullptr;
        });
    }
    // What came once every sync the test's disk lets run has come back,
    // and a while more (longer on a slow machine).
    QByteArray received()
    {
        PumpFor(WaitMs(100));
        const auto* disk = dynamic_cast<const OrderedDiskSync*>(&Disk());
        PumpUntil([&] { return !disk || SyncPool().Outstanding() == disk->Waiting(); });
        PumpFor(WaitMs(20));
        return arrivals.Take();
    }
    QTcpSocket socket;
    PeerArrivals arrivals{socket};
    ServerConnection* connection = nullptr;
};

QList<QByteArray> sorted(QList<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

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
        // Nothing left for the next test, no episode either: a record synced
        // well ends any, once no failed file waits for a host (none reads
        // here).
        Durability().NotRead(temp());
        const QByteArray well = path("Temp/well.rec");
        file.Append(well, "well\r\n");
        file.Release(well);
        Durability().Sync();
        Durability().SetReport({});
        Durability().SetSlowSyncMs(5000);
    }

    QByteArray path(const QString& name) const { return PathBytes(folder.file(name)); }
    // One frame that writes a record: the stake its reply takes.
    Stake record(const QString& name, const QByteArray& bytes)
    {
        StakeCollector frame;
        file.Append(path(name), bytes);
        return frame.Take();
    }
    Stake folderChanged(const QByteArray& folder)
    {
        StakeCollector frame;
        Durability().FolderChanged(folder);
        return frame.Take();
    }
    // The end of the loop's turn: what is due goes to the sync threads.
    static void endTurn() { QCoreApplication::sendPostedEvents(); }
    QByteArray received() { return peer->received(); }
    // Syncs of the target fail with EIO when it ends with one of the names.
    void failSyncsOf(QList<QByteArray> names)
    {
        disk.Fail([names](const QByteArray& target) {
            return std::any_of(names.begin(), names.end(), [&](const QByteArray& n) { return target.endsWith(n); }) ? EIO : 0;
        });
    }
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
    connection->SendWhenDurable("nothing written yet;", {});
    EXPECT_TRUE(disk.Syncs().isEmpty());
    EXPECT_EQ(received(), "nothing written yet;");

    // A new file: its data and its folder's entry.
    connection->SendWhenDurable("ack one;", record("Temp/1.rec", "one\r\n"));
    connection->SendWhenDurable("ack two;", record("Temp/1.rec", "two\r\n"));
    connection->Send("a command;"); // sent after the replies before it
    EXPECT_TRUE(Durability().Waiting());
    EXPECT_EQ(received(), "ack one;ack two;a command;");
    EXPECT_EQ(sorted(disk.Syncs()), (QList<QByteArray>{"data", "folder " + temp()}));
    EXPECT_EQ(disk.LeftBefore(), (QList<bool>{false, false}));

    // The file exists now: its data only.
    disk.Clear();
    connection->SendWhenDurable("ack three;", record("Temp/1.rec", "three\r\n"));
    EXPECT_EQ(received(), "ack three;");
    EXPECT_EQ(disk.Syncs(), QList<QByteArray>{"data"});
    EXPECT_EQ(disk.LeftBefore(), QList<bool>{false});
    EXPECT_TRUE(reports.isEmpty());
}

// A file handed to the host is closed at once by its writer, but what was
// written on it is synced before the replies that wait for it leave.
TEST_F(DurabilityPointTest, AReleasedFileIsSyncedBeforeItsRepliesLeave)
{
    const Stake four = record("Temp/2.rec", "four\r\n");
    file.Release(path("Temp/2.rec"));
    connection->SendWhenDurable("ack four;", four);
    connection->SendWhenDurable("ack five;", record("Temp/3.rec", "five\r\n"));
    EXPECT_EQ(received(), "ack four;ack five;");
    EXPECT_EQ(disk.Syncs().count("data"), 2);
    // Nothing had left before the released file's sync (the other file's
    // may run after "ack four" left, which does not wait for it).
    const qsizetype released = disk.Targets().indexOf("data " + path("Temp/2.rec"));
    ASSERT_GE(released, 0) << disk.Targets().join(" ").constData();
    EXPECT_FALSE(disk.LeftBefore().at(released));
    EXPECT_FALSE(HeldOpen(folder.file("Temp/2.rec"))) << disk.Targets().join(" ").constData();
}

// After a failed fdatasync the system may mark what failed as clean, and the
// next call succeeds without the data. So a file whose sync failed is never
// synced again (its later writes go with it), and its replies wait for the
// host: a repeat meanwhile writes nothing. Once the host will not read it,
// the records are lost: the sender's repeat is written anew, into a new
// file, whose own sync acknowledges it.
TEST_F(DurabilityPointTest, AFailedSyncIsNeverTrustedAgain)
{
    UnsyncedMessages unsynced;
    const auto event = [&](const QString& name) {
        StakeCollector frame;
        if (!unsynced.Repeat("event")) {
            file.Append(path(name), "event\r\n");
            unsynced.Written("event");
        }
        return frame.Take();
    };
    std::atomic<int> failures{0};
    disk.Fail([&](const QByteArray& target) { return target.startsWith("data") && failures++ == 0 ? EIO : 0; });
    const Stake first = event("Temp/4.rec");
    connection->SendWhenDurable("ack;", first);
    EXPECT_EQ(received(), "");
    EXPECT_TRUE(first.Waiting()) << "for the host";
    EXPECT_TRUE(event("Temp/4.rec").Waiting()) << "a repeat takes the same stake";
    EXPECT_EQ(unsynced.Size(), 1);

    // The disk "succeeds" from now on: a write on the failed file goes
    // with it, and the file is not synced again.
    const Stake more = record("Temp/4.rec", "more\r\n");
    connection->SendWhenDurable("ack more;", more);
    Durability().Sync();
    EXPECT_EQ(received(), "");
    EXPECT_EQ(disk.Count("/4.rec"), 1);

    // Its writer lets it go once it has taken records long enough, and the
    // host never reads it.
    EXPECT_FALSE(file.Retire(path("Temp/4.rec")));
    clock.advance(DurabilityPoint::FailedTakesRecordsMs);
    EXPECT_TRUE(file.Retire(path("Temp/4.rec")));
    Durability().NotRead(path("Temp/4.rec"));
    EXPECT_TRUE(first.Lost());
    EXPECT_TRUE(more.Lost());
    EXPECT_TRUE(PumpUntil([&] { return unsynced.Size() == 0; })) << "forgotten once lost";
    const Stake repeat = event("Temp/5.rec");
    EXPECT_FALSE(repeat.isEmpty()) << "written anew";
    connection->SendWhenDurable("ack;", repeat);
    EXPECT_EQ(received(), "ack;");
    EXPECT_EQ(disk.Count("/4.rec"), 1);
    EXPECT_EQ(disk.Count("/5.rec"), 1);
    EXPECT_FALSE(disk.LeftBefore().contains(true));
    EXPECT_EQ(folder.read("Temp/5.rec"), "event\r\n");
}

// A device may say it wrote what it kept only part of (one that ran out of
// room in the middle of a write, whose pages the system then drops as
// written): a sync is good only once the disk gives back, past memory, the
// bytes it covered; one that gives back others, or whose read fails,
// failed. Where the file system cannot read past memory, the sync's word
// is taken, and that is said once.
struct KeptCase {
    const char* name;
    std::function<DiskRead(const QByteArray& written)> disk;
    bool safe;
    const char* said; // "<file>": the file's path
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptOnDiskCases : public DurabilityPointTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptOnDiskCases, ASyncCountsOnlyForWhatTheDiskGivesBack)
{
    const KeptCase& c = GetParam();
    DurabilitySentences::ForgetNoDirectReads();
    const Stake first = record("Temp/7.rec", "LOG|9|0|3|first\r\n");
    Durability().Sync();
    ASSERT_TRUE(first.Safe());

    disk.Keep([&c](const QByteArray& file, qint64, const QByteArray& read) {
        return file.endsWith("/7.rec") || file.endsWith("/7b.rec") ? c.disk(read) : DiskRead{DiskRead::Outcome::Read, read, 0};
    });
    const Stake second = record("Temp/7.rec", "LOG|9|0|3|second\r\n");
    connection->SendWhenDurable("ack second;", second);
    Durability().Sync();
    EXPECT_EQ(second.Safe(), c.safe);
    EXPECT_EQ(second.Waiting(), !c.safe) << "a failed file's records wait for the host";
    EXPECT_TRUE(first.Safe()) << "what an earlier sync made safe stays so";
    EXPECT_EQ(received(), c.safe ? "ack second;" : "");
    EXPECT_EQ(Durability().TakeSyncFailed(path("Temp/7.rec")), !c.safe) << "looked at before the host first sees it";
    clock.advance(DurabilityPoint::FailedTakesRecordsMs);
    EXPECT_EQ(file.Retire(path("Temp/7.rec")), !c.safe) << "a file that failed takes no more records after a while";

    // Another file on the same disk: a failure is said once an episode, the
    // file system that cannot read directly once a program.
    file.Release(path("Temp/7.rec"));
    record("Temp/7b.rec", "LOG|9|0|3|third\r\n");
    Durability().Sync();
    disk.Keep({});
    const QByteArray said = QByteArray(c.said).replace("<file>", path("Temp/7.rec"));
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [&](const QByteArray& r) { return r.contains(said); }),
              said.isEmpty() ? 0 : 1)
        << reports.join('\n').constData();
    if (said.isEmpty())
        EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
}

INSTANTIATE_TEST_SUITE_P(
    Disk, KeptOnDiskCases,
    ::testing::Values(
        KeptCase{"KeptWhole", [](const QByteArray& read) { return DiskRead{DiskRead::Outcome::Read, read, 0}; }, true, ""},
        KeptCase{"ZerosInItsPlace",
                 [](const QByteArray& read) { return DiskRead{DiskRead::Outcome::Read, QByteArray(read.size(), '\0'), 0}; },
                 false,
                 "fdatasync <file> failed (it returned, but the disk gives back other bytes than were written)"},
        KeptCase{"CutShort",
                 [](const QByteArray& read) { return DiskRead{DiskRead::Outcome::Read, read.left(read.size() / 2), 0}; },
                 false,
                 "fdatasync <file> failed (it returned, but the disk gives back other bytes than were written)"},
        KeptCase{"TheReadFails", [](const QByteArray&) { return DiskRead{DiskRead::Outcome::Failed, {}, EIO}; }, false,
                 "the read-back of <file> failed ("},
        KeptCase{"NoDirectReads", [](const QByteArray&) { return DiskRead{DiskRead::Outcome::NotDirectly, {}, EINVAL}; },
                 true, "Syncs are taken at their word, not read back from the disk: <file> cannot be read past"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process appends to the file while records go in: each record is
// read back where it landed, past the other's bytes, so no sync fails for
// them (the file that grew otherwise takes no more records).
TEST_F(DurabilityPointTest, ARecordIsReadBackWhereItLandedPastAnotherAppendersBytes)
{
    const QByteArray name = path("Temp/41.rec");
    std::atomic<bool> stop{false};
    std::thread other([&] {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        while (fd >= 0 && !stop)
            (void)!::write(fd, "x", 1);
        ::close(fd);
    });
    int written = 0;
    for (int tries = 0; tries < 400; ++tries) {
        written += file.Append(name, "LOG|9|0|3|record\r\n") ? 1 : 0;
        Durability().Sync();
    }
    stop = true;
    other.join();
    EXPECT_GT(written, 0);
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
}

// A repeat that comes while the first record still waits writes nothing:
// its reply waits for the same sync and leaves once, for both; the
// identity is forgotten as the sync returns.
TEST_F(DurabilityPointTest, ARepeatWhileItsRecordWaitsWritesNothingAndLeavesOnceWithIt)
{
    UnsyncedMessages unsynced;
    disk.Hold();
    for (int frame = 0; frame < 3; ++frame) {
        StakeCollector collector;
        if (!unsynced.Repeat("event")) {
            file.Append(path("Temp/6.rec"), "event\r\n");
            unsynced.Written("event");
        }
        connection->SendWhenDurable("ack;", collector.Take());
        endTurn();
    }
    EXPECT_EQ(received(), "");
    EXPECT_EQ(unsynced.Size(), 1);
    disk.Release();
    EXPECT_EQ(received(), "ack;");
    EXPECT_EQ(folder.read("Temp/6.rec"), "event\r\n");
    EXPECT_EQ(unsynced.Size(), 0);
}

// One file of ten that fails or hangs holds only its own reply: the nine
// others leave at once, each after its own file's sync. The sick file comes
// last, so no hand-over after it starts a thread the others would need.
TEST_F(DurabilityPointTest, OneFailingOrHangingFileHoldsOnlyItsOwnReply)
{
    for (const bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "hangs" : "fails");
        const QByteArray sick = "/sick" + QByteArray::number(hangs) + ".rec";
        if (hangs)
            disk.Hold(sick);
        else
            failSyncsOf({sick});
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < 10; ++i) {
            peers.push_back(std::make_unique<Peer>(server));
            const QString name = i == 9 ? "Temp" + QString::fromLatin1(sick) : "Temp/" + QString::number(hangs) + "-" + QString::number(i) + ".rec";
            peers.back()->connection->SendWhenDurable("ack " + QByteArray::number(i) + ";", record(name, "event\r\n"));
            endTurn();
        }
        for (int i = 0; i < 10; ++i) {
            if (i == 9)
                continue;
            QByteArray got;
            EXPECT_TRUE(PumpUntil([&] { return (got += peers[i]->arrivals.Take()) == "ack " + QByteArray::number(i) + ";"; }))
                << i << " " << got.constData();
        }
        EXPECT_EQ(peers[9]->received(), "");
        disk.Release();
        disk.Fail({});
        EXPECT_EQ(peers[9]->received(), hangs ? "ack 9;" : "") << "a hanging sync that returns well counts";
    }
}

// The host reads the files on this machine: a record in a file it has
// acknowledged is safe without the file's sync, and its reply leaves while
// the disk hangs. Its descriptor goes as soon as no thread is in a call on
// it.
TEST_F(DurabilityPointTest, WhatTheHostAcknowledgedIsSafeWithoutItsSync)
{
    disk.Hold();
    const Stake read = record("Temp/7.rec", "seven\r\n");
    file.Release(path("Temp/7.rec"));
    connection->SendWhenDurable("ack seven;", read);
    endTurn();
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == 2; })); // its data and its folder
    EXPECT_EQ(received(), "");
    Durability().HostAcknowledged(path("Temp/7.rec"));
    EXPECT_EQ(received(), "ack seven;");
    EXPECT_TRUE(read.Safe());
    EXPECT_TRUE(HeldOpen(folder.file("Temp/7.rec"))) << "a thread is in its fdatasync";
    disk.Release();
    EXPECT_TRUE(PumpUntil([&] { return !HeldOpen(folder.file("Temp/7.rec")); }));
    EXPECT_TRUE(PumpUntil([] { return !Durability().Waiting(); }));

}

// A full disk fails the syncs of every file while the host still reads them
// from memory: safe is on disk or read by the host. A file whose sync
// failed and that the host acknowledged while it reads as written delivers
// its records (their replies leave once, and a module's repeats meanwhile
// wait for them rather than going to new files); one that reads otherwise,
// or that the host will not read, loses them. The disk is not said to be
// well again meanwhile.
TEST_F(DurabilityPointTest, AFailedFileTheHostAcknowledgedAsWrittenDeliversItsRecords)
{
    for (const bool readsAsWritten : {true, false}) {
        SCOPED_TRACE(readsAsWritten ? "reads as written" : "reads otherwise");
        reports.clear();
        UnsyncedMessages unsynced;
        const QString name = "Temp/8-" + QString::number(readsAsWritten) + ".rec";
        failSyncsOf({"/8-" + QByteArray::number(readsAsWritten) + ".rec"});
        for (int resend = 0; resend < 3; ++resend) {
            StakeCollector frame;
            if (!unsynced.Repeat("fire")) {
                file.Append(path(name), "LOG|9|0|3|fire\r\n");
                unsynced.Written("fire");
            }
            connection->SendWhenDurable("ack fire;", frame.Take());
            Durability().Sync();
        }
        file.Release(path(name));
        connection->SendWhenDurable("ack other;", folderChanged(PathBytes(folder.file("Data"))));
        EXPECT_EQ(received(), "");
        EXPECT_EQ(disk.Count(name.mid(4).toUtf8()), 1) << "written once, synced once";
        if (!readsAsWritten) {
            QFile damaged(folder.file(name));
            ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
            damaged.write(QByteArray(int(damaged.size()), '\0'));
        }
        Durability().HostAcknowledged(path(name));
        EXPECT_EQ(received(), readsAsWritten ? "ack fire;ack other;" : "ack other;");
        EXPECT_EQ(reports.join().contains("Records are safe on disk again"), false) << reports.join('\n').constData();
        EXPECT_FALSE(HeldOpen(folder.file(name)));
        disk.Fail({});
    }
}

// The host read the file from the system's memory. Where a write-back
// failed, the system may have dropped the pages and given the host the
// disk's bytes instead (zeros, or what an earlier file left there), or the
// file was replaced by its records only: the host's acknowledgement then
// covers what it read, not what was written. The record is lost at once
// and said so; a file no longer in memory to tell waits for its sync.
struct ReadBackCase {
    const char* name;
    std::function<void(const QByteArray& file)> meanwhile; // before the host reads it
    bool forgotten;                                     // no longer in memory
    bool safeAtTheHostsAcknowledgement;
    bool lost;
};
void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

class ReadBackCases : public DurabilityPointTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackCases, TheHostsAcknowledgementCountsOnlyForAFileThatReadsAsWritten)
{
    const ReadBackCase& c = GetParam();
    disk.Hold();
    const QByteArray name = path("Temp/6.rec");
    const Stake stake = record("Temp/6.rec", "LOG|9|0|3|six\r\n");
    file.Release(name);
    connection->SendWhenDurable("ack six;", stake);
    endTurn();
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == 2; }));
    c.meanwhile(name);
    disk.ForgetFiles(c.forgotten);
    Durability().HostAcknowledged(name);
    EXPECT_EQ(stake.Safe(), c.safeAtTheHostsAcknowledgement);
    EXPECT_EQ(stake.Lost(), c.lost);
    EXPECT_EQ(received(), c.safeAtTheHostsAcknowledgement ? "ack six;" : "");
    EXPECT_EQ(reports.join().contains("the read-back of " + name), c.lost) << reports.join('\n').constData();
    disk.ForgetFiles(false);
    disk.Release();
    EXPECT_TRUE(PumpUntil([] { return !Durability().Waiting(); }));
    EXPECT_EQ(received(), !c.lost && !c.safeAtTheHostsAcknowledgement ? "ack six;" : "") << "its sync decides";
}

INSTANTIATE_TEST_SUITE_P(
    HostRead, ReadBackCases,
    ::testing::Values(
        ReadBackCase{"AsWritten", [](const QByteArray&) {}, false, true, false},
        ReadBackCase{"AnotherProcessAppended",
                     [](const QByteArray& f) {
                         QFile other(QString::fromLocal8Bit(f));
                         ASSERT_TRUE(other.open(QIODevice::Append));
                         other.write("tail");
                     },
                     false, true, false},
        ReadBackCase{"ZerosInItsPlace",
                     [](const QByteArray& f) {
                         QFile other(QString::fromLocal8Bit(f));
                         ASSERT_TRUE(other.open(QIODevice::ReadWrite));
                         other.write(QByteArray(int(other.size()), '\0'));
                     },
                     false, false, true},
        ReadBackCase{"AnEarlierFilesRecordInItsPlace",
                     [](const QByteArray& f) {
                         QFile other(QString::fromLocal8Bit(f));
                         ASSERT_TRUE(other.open(QIODevice::ReadWrite));
                         other.write("LOG|9|0|3|old\r\n");
                     },
                     false, false, true},
        ReadBackCase{"ZerosSetAsideAndTheFileReplacedByItsRecordsOnly",
                     [](const QByteArray& f) {
                         QFile damaged(QString::fromLocal8Bit(f));
                         ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
                         damaged.write(QByteArray(int(damaged.size()), '\0'));
                         damaged.close();
                         const QString mended = QString::fromLocal8Bit(f) + ".mended";
                         QFile other(mended);
                         ASSERT_TRUE(other.open(QIODevice::WriteOnly));
                         other.close();
                         ASSERT_EQ(::rename(QFile::encodeName(mended).constData(), f.constData()), 0);
                     },
                     false, false, true},
        ReadBackCase{"NoLongerInMemory", [](const QByteArray&) {}, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file whose sync failed is checked before the host first sees it, for
// the system may have dropped what it failed to write back. One handed
// over that memory still holds as written, with nothing else in it, needs
// no check: the host takes it whole at once. Told without a read that may
// wait, or not at all.
struct HeldCase {
    const char* name;
    bool released; // handed over: its writer let it go
    std::function<void(const QByteArray& file)> meanwhile;
    bool forgotten;  // no longer in memory
    bool cannotTell; // a memory that cannot tell what it holds
    bool held;
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldAsWrittenCases : public DurabilityPointTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldAsWrittenCases, AFailedFileNeedsNoCheckWhileMemoryHoldsItAsWritten)
{
    const HeldCase& c = GetParam();
    const QByteArray name = path("Temp/8.rec");
    failSyncsOf({"/8.rec"});
    record("Temp/8.rec", "LOG|9|0|3|eight\r\n");
    Durability().Sync();
    ASSERT_TRUE(Durability().TakeSyncFailed(name));
    record("Temp/8.rec", "LOG|9|0|3|after its failure\r\n");
    if (c.released)
        file.Release(name);
    c.meanwhile(name);
    disk.ForgetFiles(c.forgotten);
    disk.MemoryCannotTell(c.cannotTell);
    EXPECT_EQ(Durability().HeldAsWritten(name), c.held);
    disk.ForgetFiles(false);
    disk.MemoryCannotTell(false);
    const QList<QByteArray> targets = disk.Targets();
    EXPECT_TRUE(std::none_of(targets.begin(), targets.end(), [](const QByteArray& t) { return t.startsWith("read "); }))
        << "no read that may wait";
    file.Release(name);
}

INSTANTIATE_TEST_SUITE_P(
    FirstShowing, HeldAsWrittenCases,
    ::testing::Values(HeldCase{"AsWritten", true, [](const QByteArray&) {}, false, false, true},
                      HeldCase{"StillWrittenTo", false, [](const QByteArray&) {}, false, false, false},
                      HeldCase{"AnotherProcessAppended", true,
                               [](const QByteArray& f) {
                                   QFile other(QString::fromLocal8Bit(f));
                                   ASSERT_TRUE(other.open(QIODevice::Append));
                                   other.write("tail");
                               },
                               false, false, false},
                      HeldCase{"ZerosInItsPlace", true,
                               [](const QByteArray& f) {
                                   QFile other(QString::fromLocal8Bit(f));
                                   ASSERT_TRUE(other.open(QIODevice::ReadWrite));
                                   other.write(QByteArray(int(other.size()), '\0'));
                               },
                               false, false, false},
                      HeldCase{"NoLongerInMemory", true, [](const QByteArray&) {}, true, false, false},
                      HeldCase{"MemoryCannotTell", true, [](const QByteArray&) {}, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the system cannot tell what its memory holds without a read that
// may wait (tmpfs, overlayfs over ext4), the file the host acknowledged is
// read on a sync thread, never on the loop: the acknowledgement returns at
// once with the reply still held, and the reply leaves once the read shows
// the file as written, while the file's own sync still hangs.
TEST_F(DurabilityPointTest, AReadAtTheHostsAcknowledgementThatMayWaitRunsOffTheLoop)
{
    disk.MemoryCannotTell();
    disk.Hold();
    const QByteArray name = path("Temp/51.rec");
    const Stake stake = record("Temp/51.rec", "LOG|9|0|3|fifty-one\r\n");
    file.Release(name);
    connection->SendWhenDurable("ack;", stake);
    endTurn();
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == 2; })); // its data and its folder
    Durability().HostAcknowledged(name);
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == 3; })) << "the read waits on a sync thread";
    EXPECT_TRUE(stake.Waiting());
    EXPECT_EQ(received(), "");

    disk.HoldWhere([](const QByteArray& target) { return !target.startsWith("read"); });
    EXPECT_TRUE(PumpUntil([&] { return stake.Safe(); }));
    EXPECT_EQ(received(), "ack;");
    EXPECT_EQ(disk.Waiting(), 2);
    disk.Release();
    disk.MemoryCannotTell(false);
}

// A record written to a file after the host acknowledged it never reaches
// the host, which took the file as it was: it is lost at once (its reply
// dropped, its sender sends it again), never left waiting for good, and
// the file takes no more records.
TEST_F(DurabilityPointTest, ARecordWrittenAfterTheHostAcknowledgedItsFileIsLost)
{
    const Stake before = record("Temp/9.rec", "nine\r\n");
    Durability().HostAcknowledged(path("Temp/9.rec"));
    const Stake after = record("Temp/9.rec", "ten\r\n");
    EXPECT_TRUE(before.Safe());
    EXPECT_TRUE(after.Lost());
    EXPECT_TRUE(file.Retire(path("Temp/9.rec"))) << "its writer lets it go";
}

// While every sync hangs and nothing is read, the files that wait once
// their writer let them go are bounded: past the bound the oldest whose
// sync has not returned within the slow-sync limit is given up as lost
// (its reply dropped, its descriptor closed unless a thread is in a call
// on it); the others are synced when the disk is back.
TEST_F(DurabilityPointTest, FilesWaitingForASyncAreBoundedByGivingUpTheOldest)
{
    constexpr int files = DurabilityPoint::MostClosedWaiting + 6;
    disk.Hold();
    QList<Stake> stakes;
    int mostOpen = 0;
    for (int i = 0; i < files; ++i) {
        const QString name = "Temp/b" + QString::number(i) + ".rec";
        stakes << record(name, "event\r\n");
        clock.advance(5000); // the syncs handed over before have waited the limit
        file.Release(path(name));
        endTurn();
        mostOpen = std::max(mostOpen, OpenIn(folder.file("Temp")));
    }
    EXPECT_LE(mostOpen, DurabilityPoint::MostClosedWaiting + 1 + SyncThreads::DefaultThreads);
    // The newest file's sync had not gone yet when its writer let it go.
    const int kept = DurabilityPoint::MostClosedWaiting + 1;
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(stakes[i].Lost(), i < files - kept) << i;
    disk.Release();
    ASSERT_TRUE(PumpUntil([] { return !Durability().Waiting(); }));
    for (int i = files - kept; i < files; ++i)
        EXPECT_TRUE(stakes[i].Safe()) << i;
    EXPECT_TRUE(PumpUntil([&] { return OpenIn(folder.file("Temp")) == 0; }));
}

// Giving files up is said once an episode, however many go, naming the
// first; its end is said as a failure's is, once what was written after it
// has been synced; the next episode is said again.
TEST_F(DurabilityPointTest, GivingFilesUpIsSaidOnceAnEpisodeAndItsEndWithIt)
{
    const auto count = [this](const QByteArray& words) {
        return std::count_if(reports.begin(), reports.end(), [&](const QByteArray& r) { return r.contains(words); });
    };
    for (int episode = 1; episode <= 2; ++episode) {
        disk.Hold();
        const QString first = "Temp/e" + QString::number(episode) + "-0.rec";
        for (int i = 0; i < DurabilityPoint::MostClosedWaiting + 4; ++i) {
            const QString name = "Temp/e" + QString::number(episode) + '-' + QString::number(i) + ".rec";
            record(name, "event\r\n");
            clock.advance(5000);
            file.Release(path(name));
            endTurn();
        }
        ASSERT_EQ(count("is given up"), episode) << reports.join('\n').constData();
        EXPECT_TRUE(reports.last().contains("more than 16 files wait for syncs that have not returned within 5 s, so the "
                                            "oldest, " + path(first) + ", is given up"))
            << reports.last().constData();
        EXPECT_FALSE(reports.last().contains("senders")) << "a program's own records have none";
        disk.Release();
        ASSERT_TRUE(PumpUntil([] { return !Durability().Waiting(); }));
        record("Temp/after.rec", "after\r\n");
        file.Release(path("Temp/after.rec"));
        Durability().Sync();
        EXPECT_EQ(count("Records are safe on disk again"), episode) << reports.join('\n').constData();
    }
}

// A burst of files let go in one turn (a node record each), and another in
// the next turn while the first burst's syncs are still out on a slow
// disk, is no hang: no file is given up, nothing is said, and every record
// is safe once the syncs return.
TEST_F(DurabilityPointTest, ABurstOfFilesWhoseSyncsHaveJustGoneGivesNoneUp)
{
    disk.Hold();
    QList<Stake> stakes;
    for (int burst = 0; burst < 2; ++burst) {
        for (int i = 0; i <= DurabilityPoint::MostClosedWaiting + 4; ++i) {
            const QString name = "Temp/n" + QString::number(burst) + '-' + QString::number(i) + ".rec";
            stakes << record(name, "node\r\n");
            file.Release(path(name));
        }
        endTurn();
    }
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() > 0; }));
    disk.Release();
    ASSERT_TRUE(PumpUntil([] { return !Durability().Waiting(); }));
    EXPECT_TRUE(std::all_of(stakes.begin(), stakes.end(), [](const Stake& s) { return s.Safe(); }));
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
}

// Records go on gathering in a file whose sync failed, as they do until a
// file's hand-over on a healthy disk, and wait for the host with it: the
// host takes many records a file, not one a file. After a while its writer
// is told to let it go (the next file's sync tells whether the disk is
// well again); the host's acknowledgement of the file as written delivers
// every record in it.
TEST_F(DurabilityPointTest, RecordsGatherInAFailedFileForAWhileAndReachTheHostWithIt)
{
    int told = 0;
    Durability().SetLostHook([&] { told += file.Retire(path("Temp/g.rec")) ? 1 : 0; });
    failSyncsOf({"/g.rec"});
    QList<Stake> stakes;
    stakes << record("Temp/g.rec", "LOG|9|0|3|first\r\n");
    Durability().Sync();
    ASSERT_TRUE(PumpUntil([&] { return reports.size() == 1; }));
    for (int i = 0; i < 5; ++i) {
        stakes << record("Temp/g.rec", "LOG|9|0|3|more\r\n");
        endTurn();
        EXPECT_FALSE(file.Retire(path("Temp/g.rec"))) << "it takes records still";
    }
    EXPECT_EQ(disk.Count("/g.rec"), 1) << "never synced again";
    EXPECT_EQ(told, 0);
    clock.advance(DurabilityPoint::FailedTakesRecordsMs);
    EXPECT_TRUE(PumpUntil([&] { return told == 1; }, WaitMs(5000))) << "its writer is told to let it go";
    EXPECT_TRUE(std::all_of(stakes.begin(), stakes.end(), [](const Stake& s) { return s.Waiting(); }));
    Durability().HostAcknowledged(path("Temp/g.rec"));
    EXPECT_TRUE(std::all_of(stakes.begin(), stakes.end(), [](const Stake& s) { return s.Safe(); }));
    Durability().SetLostHook({});
}

// The end of a failure episode is said once the files whose sync failed
// are settled (the host read them as written, or will not read them),
// when the disk took a sync of new records since: with no record after
// that, as on a quiet site.
TEST_F(DurabilityPointTest, TheEndOfAnEpisodeIsSaidWhenItsFailedFilesAreSettled)
{
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "the host reads it" : "the host will not read it");
        reports.clear();
        const QByteArray failed = path("Temp/q" + QString::number(read) + ".rec");
        failSyncsOf({"/q" + QByteArray::number(read) + ".rec"});
        record("Temp/q" + QString::number(read) + ".rec", "LOG|9|0|3|failed\r\n");
        Durability().Sync();
        file.Release(failed);
        disk.Fail({});
        record("Temp/well.rec", "LOG|9|0|3|well\r\n");
        Durability().Sync();
        ASSERT_EQ(reports.size(), 1) << reports.join('\n').constData();
        EXPECT_TRUE(reports[0].startsWith("Records cannot be made safe on disk")) << reports[0].constData();
        if (read)
            Durability().HostAcknowledged(failed);
        else
            Durability().NotRead(failed);
        ASSERT_EQ(reports.size(), 2) << reports.join('\n').constData();
        EXPECT_TRUE(reports[1].startsWith("Records are safe on disk again")) << reports[1].constData();
    }
}

// The host may acknowledge a file whose records came after a failure before
// their sync returns, or even starts (the sync threads are busy, the
// machine is loaded): its records are safe by the host, and the sync, left
// to run, still tells that the disk takes records again, so the end of the
// episode is said, with nothing more written.
TEST_F(DurabilityPointTest, AnEpisodeEndsWithTheSyncOfRecordsTheHostAcknowledgedMeanwhile)
{
    const struct {
        const char* name;
        bool queued; // behind syncs that hold every thread, not yet started
    } cases[] = {{"its sync in the disk", false}, {"its sync not yet started", true}};
    // Else where memory cannot tell, the host's acknowledgement waits for
    // a read queued behind the sync.
    disk.MemoryTells();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No episode left by the case before, whatever became of it.
        Durability().NotRead(temp());
        const QByteArray well = path("Temp/well" + QString::number(n) + ".rec");
        file.Append(well, "well\r\n");
        file.Release(well);
        Durability().Sync();
        ASSERT_FALSE(Durability().Failing());
        reports.clear();
        const QByteArray refused = path("Temp/refused" + QString::number(n) + ".rec");
        try {
            FileSizeLimit full(0);
            file.Append(refused, "LOG|9|0|3|refused\r\n");
            ADD_FAILURE() << "a file that may not grow took a record";
        } catch (const RuntimeError&) {
        }
        file.Release(refused);
        ASSERT_TRUE(Durability().Failing());

        const QString relative = "Temp/after" + QString::number(n++) + ".rec";
        const QByteArray name = path(relative);
        const QByteArray data = "data " + name;
        int held = 1;
        if (c.queued) {
            held = SyncThreads::DefaultThreads;
            disk.HoldWhere([](const QByteArray& target) { return target.startsWith("folder /busy"); });
            for (int i = 0; i < held; ++i)
                Durability().FolderChanged("/busy" + QByteArray::number(i));
            endTurn();
            ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == held; })) << "every thread in a sync";
        } else {
            disk.HoldWhere([data](const QByteArray& target) { return target == data; });
        }
        const Stake stake = record(relative, "LOG|9|0|3|after\r\n");
        file.Release(name);
        endTurn();
        ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == held; })) << disk.Waiting();
        Durability().HostAcknowledged(name);
        disk.Release();
        EXPECT_TRUE(PumpUntil([&] { return stake.Safe(); }));
        EXPECT_TRUE(PumpUntil([&] { return !Durability().Syncing() && !Durability().Failing(); }))
            << reports.join('\n').constData();
        EXPECT_EQ(disk.Count(name), 1) << "its sync ran";
        ASSERT_EQ(reports.size(), 2) << reports.join('\n').constData();
        EXPECT_TRUE(reports[1].startsWith("Records are safe on disk again")) << reports[1].constData();
    }
}

// A want of room ends an episode's failures as a full disk's whichever road
// meets it: the open of a new records file where no inode is left, a file
// whose sync failed for want of room and that the host then reads otherwise
// (the pages it failed to write back were dropped). A failing device's
// failures stay the device's. Only a full disk lets files go to the host
// at a round's end (KVNEvents).
TEST_F(DurabilityPointTest, AWantOfRoomIsAFullDisksOnEveryRoad)
{
    SmallFileSystem noInodes(folder.file("Temp/Full"), 1024 * 1024, 8);
    if (!noInodes.mounted())
        GTEST_SKIP() << noInodes.why().constData();
    ASSERT_TRUE(noInodes.fillNames());
    // A file whose sync fails with the error, then read otherwise by the host.
    const auto readOtherwise = [&](int error) {
        return [this, error] {
            const QString relative = "Temp/otherwise" + QString::number(error) + ".rec";
            const QByteArray name = path(relative);
            disk.Fail([name, error](const QByteArray& target) { return target == "data " + name ? error : 0; });
            record(relative, "LOG|9|0|3|dropped\r\n");
            Durability().Sync();
            const int other = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
            EXPECT_EQ(::pwrite(other, "\0\0\0", 3, 0), 3);
            ::close(other);
            file.Release(name);
            Durability().HostAcknowledged(name);
            // Where memory cannot tell at once, the file is read on a thread.
            EXPECT_TRUE(PumpUntil([] { return SyncPool().Outstanding() == 0; }));
        };
    };
    const struct {
        const char* name;
        std::function<void()> fault;
        bool full;
        const char* said;
    } cases[] = {
        {"no inode for a new file", [&] {
             const QByteArray name = path("Temp/Full/new.rec");
             EXPECT_THROW(file.Append(name, "LOG|9|0|3|refused\r\n"), RuntimeError);
             file.Release(name);
         }, true, "open of "},
        {"read otherwise after a sync out of room", readOtherwise(ENOSPC), true, "fdatasync "},
        {"read otherwise after a sync over quota", readOtherwise(EDQUOT), true, "fdatasync "},
        {"read otherwise after a device's failure", readOtherwise(EIO), false, "fdatasync "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        Durability().ForgetOutOfRoom();
        c.fault();
        EXPECT_TRUE(Durability().Failing());
        EXPECT_EQ(Durability().DiskFull(), c.full);
        ASSERT_FALSE(reports.isEmpty());
        EXPECT_TRUE(reports[0].startsWith(QByteArray("Records cannot be made safe on disk: ") + c.said))
            << reports[0].constData();
        // No episode left for the next case.
        Durability().NotRead(temp());
        disk.Fail({});
        const QByteArray well = path("Temp/well.rec");
        file.Append(well, "well\r\n");
        file.Release(well);
        Durability().Sync();
        ASSERT_FALSE(Durability().Failing()) << reports.join('\n').constData();
    }
}

// A point destroyed while its sync is out on a thread: the call returns to
// nothing that is gone (the sanitized build sees any use of freed memory).
TEST_F(DurabilityPointTest, APointDestroyedWithASyncOutIsNotTouchedWhenItReturns)
{
    disk.Hold();
    {
        DurabilityPoint point;
        const QByteArray name = path("Temp/9.rec");
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "nine\r\n", 6), 6);
        point.Written(fd, name, true, 0, "nine\r\n");
        point.Close(fd);
        endTurn();
        ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == 2; }));
    }
    disk.Release();
    SyncPool().Drain();
    PumpFor(50);
    EXPECT_EQ(disk.Count("/9.rec"), 1);
}

// The loop never waits for the disk: while a sync does not return, replies
// that wait for nothing leave, records are written and go in the file's
// next sync, and once it has waited the limit a line says what waits; the
// replies that wait for it leave when it returns, and a line says so.
TEST_F(DurabilityPointTest, WhileASyncDoesNotReturnTheLoopGoesOnAndSaysSo)
{
    Peer other(server);
    // Past it when the clock moves; long enough that the syncs let go
    // together are back before a line could name a second one.
    Durability().SetSlowSyncMs(WaitMs(1000));
    disk.Hold();
    connection->SendWhenDurable("ack one;", record("Temp/13.rec", "one\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == 2; }));
    other.connection->SendWhenDurable("nothing written;", {});
    EXPECT_EQ(other.received(), "nothing written;");
    connection->SendWhenDurable("ack two;", record("Temp/13.rec", "two\r\n"));
    other.connection->SendWhenDurable("ack three;", record("Temp/14.rec", "three\r\n"));
    clock.advance(6000);
    ASSERT_TRUE(PumpUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(received(), "");
    EXPECT_EQ(other.received(), "");
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("A sync has not returned after 6 s: fdatasync " + path("Temp/13.rec")
                                      + ", waiting since 10:20:30"))
        << reports[0].constData();

    clock.advance(31000);
    disk.Release();
    EXPECT_EQ(received(), "ack one;ack two;");
    EXPECT_EQ(other.received(), "ack three;");
    ASSERT_EQ(reports.size(), 2) << reports.join("\n").constData();
    EXPECT_EQ(reports[1], "A sync that had not returned has returned after 37 s: fdatasync " + path("Temp/13.rec"));
    // 13 twice (what came while its first sync was out went in its next),
    // 14 once, and the folder for each new name.
    EXPECT_EQ(disk.Count("/13.rec"), 2);
    EXPECT_EQ(disk.Count("/14.rec"), 1);
    EXPECT_EQ(disk.Count(temp()), 2) << disk.Targets().join(" ").constData();
}

// A sync is said only once it has waited the limit, counted from its own
// hand-over (not from an earlier sync's), with the time it has waited since;
// its return is said only after that line, and a quick sync's never.
TEST_F(DurabilityPointTest, ASyncIsSaidOnlyOnceItHasWaitedTheLimit)
{
    Durability().SetSlowSyncMs(50);
    connection->SendWhenDurable("ack quick;", record("Temp/30.rec", "quick\r\n"));
    EXPECT_EQ(received(), "ack quick;");
    clock.advance(40);
    disk.Hold();
    connection->SendWhenDurable("ack held;", record("Temp/30.rec", "held\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == 1; }));
    PumpFor(200);
    EXPECT_TRUE(reports.isEmpty()) << "said before it waited: " << reports.join("\n").constData();

    clock.advance(6000);
    ASSERT_TRUE(PumpUntil([&] { return !reports.isEmpty(); }));
    EXPECT_TRUE(reports[0].startsWith("A sync has not returned after 6 s: fdatasync " + path("Temp/30.rec")
                                      + ", waiting since 10:20:30;"))
        << reports[0].constData();
    clock.advance(1000);
    disk.Release();
    EXPECT_EQ(received(), "ack held;");
    EXPECT_EQ(reports.value(1), "A sync that had not returned has returned after 7 s: fdatasync " + path("Temp/30.rec"));
    EXPECT_EQ(reports.size(), 2) << reports.join("\n").constData();
}

// A steady load on a healthy disk: a sync is out nearly all the time, each
// returning within a few milliseconds. No line says one is slow.
TEST_F(DurabilityPointTest, ASteadyLoadOnAHealthyDiskSaysNoSyncIsSlow)
{
    const int limit = WaitMs(250);
    Durability().SetSlowSyncMs(limit);
    disk.SetProbe([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
    });
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 followed = 0; // the point's clock keeps the real pace
    while (elapsed.elapsed() < 4 * limit) {
        connection->SendWhenDurable("ack;", record("Temp/31.rec", "event\r\n"));
        endTurn();
        PumpFor(5);
        const qint64 now = elapsed.elapsed();
        clock.advance(now - std::exchange(followed, now));
    }
    Durability().Sync();
    EXPECT_GT(disk.Count("/31.rec"), 10);
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").constData();
}

// A folder whose entries changed (a file renamed into it) is synced before
// the next replies leave. When that sync fails, the names it covered are
// lost; a name made later takes a new fsync.
TEST_F(DurabilityPointTest, AChangedFolderIsSyncedBeforeItsRepliesLeaveAndAFailureLosesItsNames)
{
    const QByteArray data = PathBytes(folder.file("Data"));
    connection->SendWhenDurable("ack;", folderChanged(data));
    EXPECT_EQ(received(), "ack;");
    EXPECT_EQ(disk.Syncs(), QList<QByteArray>{"folder " + data});
    EXPECT_EQ(disk.LeftBefore(), QList<bool>{false});

    failSyncsOf({data});
    const Stake two = folderChanged(data);
    connection->SendWhenDurable("ack two;", two);
    connection->Send("command;");
    EXPECT_EQ(received(), "command;");
    EXPECT_TRUE(two.Lost());
    connection->SendWhenDurable("stands for nothing written;", {});
    EXPECT_EQ(received(), "stands for nothing written;");

    disk.Fail({});
    connection->SendWhenDurable("ack three;", folderChanged(data));
    EXPECT_EQ(received(), "ack three;");
    EXPECT_EQ(disk.Count(data), 3);
    EXPECT_TRUE(two.Lost()) << "never made safe by a later fsync";
}

// A new file's records stand on its name: none is acknowledged before its
// folder's sync, however soon its data is synced, and after a failed folder
// sync only the host's reading can deliver them; the file takes no more.
TEST_F(DurabilityPointTest, ANewFilesRecordsWaitForItsFolderAndAreLostWithIt)
{
    disk.Hold(temp());
    connection->SendWhenDurable("ack one;", record("Temp/15.rec", "one\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return disk.Count("/15.rec") == 1; }));
    EXPECT_EQ(received(), "");
    disk.Release();
    EXPECT_EQ(received(), "ack one;");

    failSyncsOf({temp()});
    const Stake two = record("Temp/16.rec", "two\r\n");
    connection->SendWhenDurable("ack two;", two);
    EXPECT_EQ(received(), "");
    EXPECT_TRUE(two.Waiting()) << "for the host";
    clock.advance(DurabilityPoint::FailedTakesRecordsMs);
    EXPECT_TRUE(file.Retire(path("Temp/16.rec"))) << "once it has taken records long enough";
    Durability().NotRead(path("Temp/16.rec"));
    EXPECT_TRUE(two.Lost());

    disk.Fail({});
    connection->SendWhenDurable("ack three;", record("Temp/17.rec", "three\r\n"));
    EXPECT_EQ(received(), "ack three;");
    EXPECT_EQ(disk.Count(temp()), 3);
}

// A poll's answer held behind a reply that waits takes the place of the one
// before it, and the same text is not held twice, so a peer polling through
// a hang costs nothing more; texts that differ are all kept, up to a bound
// past which the connection is shed with one error.
TEST_F(DurabilityPointTest, APollingPeerHoldsOneAnswerAndAConnectionABoundedNumberOfTexts)
{
    disk.Hold();
    connection->SendWhenDurable("ack;", record("Temp/18.rec", "event\r\n"));
    for (int poll = 1; poll <= 2000; ++poll)
        connection->SendLatest("PAK|" + QByteArray::number(poll) + ";", "PAK");
    connection->Send("command;");
    connection->Send("command;");
    connection->Send("other command;");
    connection->SendLatest("PAK|2001;", "PAK");
    disk.Release();
    EXPECT_EQ(received(), "ack;PAK|2000;command;other command;PAK|2001;");

    QList<QByteArray> errors;
    const QPointer<ServerConnection> shed = connection; // deleted once closed and idle
    QObject::connect(&server, &ServerSocket::ErrorEvent,
                     [&](int, ServerConnection*, int, const QByteArray& description) { errors << description; });
    disk.Hold();
    connection->SendWhenDurable("ack;", record("Temp/18.rec", "event\r\n"));
    for (int i = 1; i < ServerConnection::MostHeld; ++i)
        connection->Send("command " + QByteArray::number(i) + ";");
    PumpFor(50);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(connection->State(), 2);
    connection->Send("one too many;");
    ASSERT_TRUE(PumpUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].endsWith("holds 256 replies waiting for the disk: connection closed; its peer sends again"))
        << errors[0].constData();
    EXPECT_TRUE(!shed || shed->State() != 2);
    disk.Release();
    EXPECT_EQ(received(), "");
}

// A failure is said once an episode, whatever fails and however often; the
// episode ends, said once too, when a sync of new records handed over after
// the last failure succeeds, with nothing before it out, no write failed
// since and no failed file still waiting for the host. Each turn writes a
// new file, which the host then reads: n nothing fails, a every sync
// fails, d data syncs fail, k the same but the host does not read it yet,
// f folder syncs fail, w the record cannot be written (a full disk), o no
// record but a folder's entry that syncs well (a folder's sync may succeed
// on a disk that takes no data: it shows nothing well). C: a line saying
// records cannot be made safe; S: safe again.
TEST_F(DurabilityPointTest, AFailureIsSaidOnceAnEpisodeAndSoIsItsEnd)
{
    const struct {
        const char* turns;
        const char* said;
    } cases[] = {
        {"nn", ""},   {"aaan", "CS"}, {"anan", "CSCS"}, {"fdfn", "CS"}, {"dnnfn", "CSCS"},
        {"wn", "CS"}, {"wwn", "CS"},  {"awn", "CS"},    {"wan", "CS"},  {"ndfa", "C"},
        {"dod", "C"}, {"don", "CS"}, {"knn", "C"},
    };
    int n = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turns);
        // Each case starts with no episode: a record synced well ends any;
        // and with no failed file waiting for a host that reads none here.
        Durability().NotRead(temp());
        disk.Fail({});
        const QByteArray well = path("Temp/" + QString::number(n++) + ".rec");
        file.Append(well, "a record\r\n");
        file.Release(well);
        Durability().Sync();
        reports.clear();
        for (const char turn : QByteArray(c.turns)) {
            disk.Fail([turn](const QByteArray& target) {
                const bool fails = turn == 'a' || ((turn == 'd' || turn == 'k') && target.startsWith("data"))
                                   || (turn == 'f' && target.startsWith("folder"));
                return fails ? EIO : 0;
            });
            if (turn == 'o') {
                folderChanged(PathBytes(folder.file("Data")));
                Durability().Sync();
                continue;
            }
            const QByteArray name = path("Temp/" + QString::number(n++) + ".rec");
            try {
                std::optional<FileSizeLimit> full;
                if (turn == 'w')
                    full.emplace(0);
                file.Append(name, "a record\r\n");
            } catch (const RuntimeError&) {
                EXPECT_EQ(turn, 'w');
            }
            file.Release(name);
            Durability().Sync();
            if (turn != 'k')
                Durability().HostAcknowledged(name);
        }
        QByteArray said;
        for (const QByteArray& line : reports)
            said += line.startsWith("Records cannot be made safe on disk: ") ? 'C'
                : line.startsWith("Records are safe on disk again: ")        ? 'S'
                                                                             : '?';
        EXPECT_EQ(said, c.said);
    }
}

// A program that writes no records, only whole files (each read back before
// its folder's sync is asked for), says a failed folder's sync in its own
// words, and a folder's sync that succeeds after it ends the episode: no
// record's sync ever will. One handed over in the failing one's turn shows
// nothing. A program of records keeps its words, and its rule: a folder's
// sync ends nothing. Turns: f a folder whose sync fails changes, o one
// whose sync succeeds, p both. C: said to fail; S: safe again.
TEST_F(DurabilityPointTest, WhereOnlyFilesAreWrittenAFolderSyncThatSucceedsEndsTheFailure)
{
    struct Reset {
        ~Reset() { Durability().SetFilesOnly(std::nullopt); }
    } reset;
    const QByteArray failing = PathBytes(folder.file("Temp"));
    const QByteArray fine = PathBytes(folder.file("Data"));
    const auto run = [&](const QByteArray& turns) {
        reports.clear();
        for (const char turn : turns) {
            if (turn != 'o')
                Durability().FolderChanged(failing);
            if (turn != 'f')
                Durability().FolderChanged(fine);
            Durability().Sync();
        }
        QByteArray said;
        for (const QByteArray& line : reports)
            said += line.contains("cannot be made safe on disk: ") ? 'C' : line.contains("safe again") ? 'S' : '?';
        return said;
    };
    const QByteArray failure = " cannot be made safe on disk: fsync of the folder " + failing + " failed (Input/output error); ";
    failSyncsOf({"/Temp"});

    EXPECT_EQ(run("fo"), "C") << "records: a folder's sync shows nothing well";
    EXPECT_EQ(reports.value(0), "Records" + failure
                                    + "what they hold is not acknowledged unless the host reads it as written, else the "
                                      "peers whose records they are send them again; a line says when records are safe again");
    disk.Fail({});
    const QByteArray well = path("Temp/well.rec"); // a record's sync ends it
    file.Append(well, "well\r\n");
    file.Release(well);
    Durability().Sync();
    failSyncsOf({"/Temp"});

    Durability().SetFilesOnly(DurabilityWords{"Files kept here", "kept again; a line says when", "Files kept here are safe again"});
    const struct {
        const char* turns;
        const char* said;
    } cases[] = {{"oo", ""}, {"fo", "CS"}, {"ffo", "CS"}, {"fofo", "CSCS"}, {"f", "C"}, {"p", "C"}, {"po", "CS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turns);
        EXPECT_EQ(run(c.turns), c.said);
        run("o"); // no episode left for the next case
    }
    run("fo");
    EXPECT_EQ(reports, (QList<QByteArray>{"Files kept here" + failure + "kept again; a line says when",
                                          "Files kept here are safe again"}));
}

// A program that writes only whole files: a new file's sync that fails is
// the disk's failure, said in the program's words, though no folder's sync
// failed. While it lasts, a folder's sync that succeeds elsewhere does not
// end it: the end is said once a new file of the failed one's folder has
// been synced and named since, as its sender's next try will be.
TEST_F(DurabilityPointTest, WhereOnlyFilesAreWrittenANewFilesFailedSyncLastsUntilItsFolderKeepsOneAgain)
{
    struct Reset {
        ~Reset() { Durability().SetFilesOnly(std::nullopt); }
    } reset;
    Durability().SetFilesOnly(DurabilityWords{"Files kept here", "kept again; a line says when", "Files kept here are safe again"});
    ASSERT_TRUE(QDir(folder.path()).mkpath("In"));
    ASSERT_TRUE(QDir(folder.path()).mkpath("Data"));
    // Puts a new file at the name in the background: how it went.
    const auto put = [&](const QString& name) {
        const QByteArray at = path(name);
        const QByteArray temp = at + ".new";
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        const QByteArray bytes = "kept\r\n";
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        const std::shared_ptr<void> keep(nullptr, [fd](void*) { ::close(fd); });
        std::optional<PlaceFailure> placed;
        QObject context;
        PutInPlaceInBackground({at, fd, Written::Of(bytes), [temp, at] { return ::rename(temp.constData(), at.constData()) == 0 ? 0 : errno; }},
                               keep, &context, [&](const PlaceFailure& why) { placed = why; });
        EXPECT_TRUE(PumpUntil([&] { return placed.has_value(); }));
        return placed.value_or(PlaceFailure{-1, "never placed"});
    };
    const auto said = [&] {
        QByteArray lines;
        for (const QByteArray& line : reports)
            lines += line.contains("cannot be made safe on disk: ") ? 'C' : line.contains("safe again") ? 'S' : '?';
        return lines;
    };
    reports.clear();
    disk.Fail([](const QByteArray& target) { return target.startsWith("data ") ? EIO : 0; });
    EXPECT_EQ(put("In/a.dat").number, ErrDeviceIO);
    EXPECT_EQ(said(), "C");
    EXPECT_EQ(reports.value(0), "Files kept here cannot be made safe on disk: the sync of the new file of "
                                    + path("In/a.dat") + " failed (Input/output error); kept again; a line says when");
    EXPECT_EQ(put("In/b.dat").number, ErrDeviceIO);
    EXPECT_EQ(said(), "C") << "said once";

    disk.Fail({});
    EXPECT_EQ(put("Data/c.dat").number, 0);
    EXPECT_EQ(said(), "C") << "another folder's file shows nothing of In's";
    EXPECT_EQ(put("In/b.dat").number, 0);
    EXPECT_EQ(said(), "CS");
    EXPECT_EQ(reports.value(1), "Files kept here are safe again");

    // A program of records is told nothing of a new file's sync: its records'
    // syncs tell.
    Durability().SetFilesOnly(std::nullopt);
    reports.clear();
    disk.Fail([](const QByteArray& target) { return target.startsWith("data ") ? EIO : 0; });
    EXPECT_EQ(put("In/d.dat").number, ErrDeviceIO);
    EXPECT_EQ(said(), "");
}

// A folder that is gone before its sync keeps no name: a record of a new
// file in it is not safe (it waits for the host, which finds no file), and
// the system's fsync of it says so.
TEST(DurabilityPointOnTheSystemsDisk, ANewFileWhoseFolderIsGoneBeforeItsSyncIsNotSafe)
{
    EnsureApplication();
    TempProgramFolder folder;
    ASSERT_TRUE(QDir(folder.file("Temp")).mkpath("Gone"));
    const QByteArray gone = PathBytes(folder.file("Temp/Gone"));
    EXPECT_EQ(DiskSync().SyncFolder(gone), 0);

    KeptOpenFile file;
    StakeCollector frame;
    file.Append(gone + "/1.rec", "LOG|9|0|3|one\r\n");
    const Stake stake = frame.Take();
    ASSERT_EQ(::unlink((gone + "/1.rec").constData()), 0);
    ASSERT_EQ(::rmdir(gone.constData()), 0);
    EXPECT_EQ(DiskSync().SyncFolder(gone), ENOENT);
    Durability().Sync();
    EXPECT_FALSE(stake.Safe());
    file.Release(gone + "/1.rec");
    Durability().NotRead(gone);
    EXPECT_TRUE(stake.Lost());
    // No episode is left for the next test: a record synced well ends it.
    const QByteArray well = PathBytes(folder.file("Temp/well.rec"));
    file.Append(well, "well\r\n");
    file.Release(well);
    Durability().Sync();
}
