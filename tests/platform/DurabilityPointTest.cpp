// The durability point: a reply handed to it leaves only once the records
// written before it are on disk; one sync serves a whole turn of the event
// loop; a released file is synced before it is closed; a failed sync sends
// no reply that waits for it, and says so once.
#include "platform/runtime/DurabilityPoint.h"
#include "platform/runtime/KeptOpenFile.h"
#include "platform/runtime/Paths.h"
#include "platform/sockets/ServerSocket.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/TempProgramFolder.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <gtest/gtest.h>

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
    disk.failWith = EIO;
    record("Temp/4.rec", "event\r\n");
    connection->SendWhenDurable("ack;");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(reports.size(), 2); // said again after a sync that succeeded
}
