// A full disk on either side of a transfer. At the receiver the upload
// fails, the sender is told (no "transferred", the entry stays queued) and
// sends again once there is room; nothing half-written ever shows under the
// file's name. At the sender a full Sync/Temp, where the queue is kept,
// costs no transfer and is reported; the queue is kept again once there is
// room. A full Sync/Ctrl holds an analog log back until its request to be
// sent can be written. The host's request is deleted only once what it
// asked for is in the kept queue: until then it stays, and outlives a stop.
#include "OrlainePc.h"
#include "SenderFixture.h"
#include "platform/ftp/FtpServer.h"
#include "support/QtPrint.h"
#include "support/RefusingFolder.h"
#include "support/SmallFileSystem.h"
#include "sync/AnalogReplication.h"
#include "sync/ControlFiles.h"
#include "sync/KeptQueue.h"


namespace {

using FaultOrlaineDiskTest = SenderFixture;

TEST_F(FaultOrlaineDiskTest, AFullDiskAtTheReceiverFailsTheUploadUntilThereIsRoomAndLeavesNoPartOfIt)
{
    OrlainePc receiver;
    receiver.address = "127.0.0.2";
    const quint16 receiverPort = FreeLoopbackPort(receiver.address);
    receiver.setUp(receiverPort);
    SmallFileSystem in(receiver.file("Sync/In"), 1 << 20);
    if (!in.mounted())
        GTEST_SKIP() << in.why().constData();
    receiver.startServing();
    ASSERT_TRUE(in.fill());
    engine.SetSite({OrlainePc::User, OrlainePc::Password}, receiverPort);
    // One file past the write buffers, one within them.
    const QByteArray points(300 * 1024, 'p');
    folder.write("Data/Points.dat", points);
    queue("Data/Points.dat", receiver.address);
    queue("Data/Zones.dat", receiver.address);

    tick();
    tick();
    EXPECT_EQ(engine.FailedTransfers(), 2);
    EXPECT_EQ(engine.CompletedTransfers(), 0);
    EXPECT_EQ(tries(), (std::vector<int>{1, 1}));
    EXPECT_FALSE(eventLog().contains("transferred")) << eventLog().constData();
    EXPECT_TRUE(eventLog().contains(" : 127.0.0.2 - FtpSync Error : ")) << eventLog().constData();
    EXPECT_EQ(QDir(receiver.file("Sync/In")).entryList(QDir::Files), QStringList{"zz-filler"});
    for (const char* name : {"Points.dat", "Zones.dat"}) {
        const QByteArray line = name + QByteArray(" could not be stored: No space left on device");
        EXPECT_TRUE(PumpUntil([&] { return receiver.log().contains(line); }, 30000))
            << receiver.log().constData();
    }

    in.freeUp();
    tick();
    tick();
    EXPECT_EQ(transfers.Count(), 0);
    EXPECT_EQ(receiver.read("Sync/In/Points.dat"), points);
    EXPECT_EQ(receiver.read("Sync/In/Zones.dat"), "content of Data/Zones.dat");
    EXPECT_EQ(eventLog().count("POINTS.DAT transferred"), 1);
    EXPECT_EQ(eventLog().count("ZONES.DAT transferred"), 1);
    EXPECT_TRUE(receiver.running());
}

TEST_F(FaultOrlaineDiskTest, AFullSyncTempAtTheSenderCostsNoTransferAndTheQueueIsKeptAgainOnceThereIsRoom)
{
    QDir(folder.path()).mkpath("Peer");
    FtpServer peer;
    peer.SetLoginCheck([](const FtpLogin&) { return true; });
    peer.Start(folder.file("Peer"), 0, QHostAddress::LocalHost);
    engine.SetSite({"site", "Sesame-42"}, peer.ServerPort());
    SmallFileSystem temp(folder.file("Sync/Temp"), 64 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    ASSERT_TRUE(temp.fill());
    const auto control = [&](const QList<QByteArray>& names) {
        QByteArray text;
        for (qsizetype i = 0; i < names.size(); ++i) {
            makeFile("Data/" + names[i]);
            text += "[" + QByteArray::number(i + 1) + "]\r\nFileName=C:\\ZEK1\\Data\\" + names[i]
                    + "\r\nDestination=127.0.0.1\r\n";
        }
        folder.write("Sync/Ctrl/data.ctl", text);
        CheckForControlFiles(transfers);
    };

    control({"A.dat", "B.dat"});
    EXPECT_EQ(transfers.Count(), 2);
    EXPECT_TRUE(QFile::exists(folder.file("Sync/Ctrl/data.ctl"))) << "kept until its entries are";
    EXPECT_TRUE(errorLog().contains("KeepQueue: \\Sync\\Temp\\queue.ctl can't be written")) << errorLog().constData();
    tick();
    EXPECT_EQ(folder.read("Peer/A.dat"), "content of Data/A.dat");

    temp.freeUp();
    control({"C.dat"});
    OrlaineLog restartedLog;
    TransferQueue restarted(restartedLog);
    RestoreQueue(restarted);
    ASSERT_EQ(restarted.Count(), 2);
    EXPECT_EQ(restarted.Item(0).TransferFilename, "C:\\ZEK1\\Data\\B.dat");
    EXPECT_EQ(restarted.Item(1).TransferFilename, "C:\\ZEK1\\Data\\C.dat");
    EXPECT_EQ(restarted.Item(1).DestinationIp, "127.0.0.1");
}

struct RefusedQueueCase {
    const char* name;
    bool full;      // else read-only
    bool stopFirst; // the program stops before there is room
};

class RefusedQueueFileTest : public SenderFixture, public ::testing::WithParamInterface<RefusedQueueCase> {};

TEST_P(RefusedQueueFileTest, TheHostsRequestStaysUntilItsTransfersAreKeptAndIsTakenOnceMeanwhile)
{
    const QByteArray request = "[1]\r\nFileName=C:\\ZEK1\\Data\\A.dat\r\nDestination=127.0.0.1\r\n";
    makeFile("Data/A.dat");
    QDir(folder.path()).mkpath("Sync/Temp");
    RefusingFolder temp(folder.file("Sync/Temp"), GetParam().full);
    if (!temp.why().isEmpty())
        GTEST_SKIP() << temp.why().constData();
    ASSERT_TRUE(temp.refuse()) << temp.why().constData();
    folder.write("Sync/Ctrl/data.ctl", request);

    CheckForControlFiles(transfers);
    CheckForControlFiles(transfers);
    EXPECT_EQ(transfers.Count(), 1);
    EXPECT_EQ(folder.read("Sync/Ctrl/data.ctl"), request);
    EXPECT_EQ(errorLog().count("can't be written; waiting for it: C:\\ZEK1\\Data\\A.dat for 127.0.0.1; the host's "
                               "\\Sync\\Ctrl\\data.ctl, kept until then"),
              1)
        << errorLog().constData();

    if (GetParam().stopFirst) {
        KeptQueue::Of(transfers).SayAtStop();
        EXPECT_TRUE(errorLog().contains("KeepQueue: the program ends with \\Sync\\Temp\\queue.ctl not written"))
            << errorLog().constData();
        temp.allow();
        OrlaineLog restartedLog;
        TransferQueue restarted(restartedLog);
        RestoreQueue(restarted);
        CheckForControlFiles(restarted);
        ASSERT_EQ(restarted.Count(), 1);
        EXPECT_EQ(restarted.Item(0).TransferFilename, "C:\\ZEK1\\Data\\A.dat");
        EXPECT_TRUE(PumpUntil([&] { return !QFile::exists(folder.file("Sync/Ctrl/data.ctl")); }, 30000))
            << "deleted once the queue holding its entry is in place";
        return;
    }
    // Written again by itself once there is room, no new request needed.
    temp.allow();
    EXPECT_TRUE(PumpUntil([&] { return !QFile::exists(folder.file("Sync/Ctrl/data.ctl")); }, 30000));
    EXPECT_TRUE(errorLog().contains("KeepQueue: \\Sync\\Temp\\queue.ctl is written again, with what waited for it: "
                                    "C:\\ZEK1\\Data\\A.dat for 127.0.0.1"))
        << errorLog().constData();
    OrlaineLog restartedLog;
    TransferQueue restarted(restartedLog);
    RestoreQueue(restarted);
    ASSERT_EQ(restarted.Count(), 1);
    EXPECT_EQ(restarted.Item(0).TransferFilename, "C:\\ZEK1\\Data\\A.dat");
}

INSTANTIATE_TEST_SUITE_P(FaultOrlaineDiskTest, RefusedQueueFileTest,
                         ::testing::Values(RefusedQueueCase{"FullThenRoom", true, false},
                                           RefusedQueueCase{"ReadOnlyThenWritable", false, false},
                                           RefusedQueueCase{"FullAtTheStop", true, true},
                                           RefusedQueueCase{"ReadOnlyAtTheStop", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request the host rewrote while the first waited holds more: it is
// taken, and stays until the queue is kept.
TEST_F(FaultOrlaineDiskTest, ARequestRewrittenWhileTheQueueWaitsIsTakenAgainAndNotDeletedUnread)
{
    makeFile("Data/A.dat");
    makeFile("Data/B.dat");
    SmallFileSystem temp(folder.file("Sync/Temp"), 64 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    ASSERT_TRUE(temp.fill());
    folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\A.dat\r\nDestination=127.0.0.1\r\n");
    CheckForControlFiles(transfers);
    const QByteArray both = "[1]\r\nFileName=C:\\ZEK1\\Data\\A.dat\r\nDestination=127.0.0.1\r\n"
                            "[2]\r\nFileName=C:\\ZEK1\\Data\\B.dat\r\nDestination=127.0.0.1\r\n";
    folder.write("Sync/Ctrl/data.ctl", both);
    CheckForControlFiles(transfers);
    EXPECT_EQ(transfers.Count(), 2);
    EXPECT_EQ(folder.read("Sync/Ctrl/data.ctl"), both);

    temp.freeUp();
    EXPECT_TRUE(PumpUntil([&] { return !QFile::exists(folder.file("Sync/Ctrl/data.ctl")); }, 30000));
    OrlaineLog restartedLog;
    TransferQueue restarted(restartedLog);
    RestoreQueue(restarted);
    EXPECT_EQ(restarted.Count(), 2);
}

// A log staged without its request (Sync/Out holding its time) would never
// be sent until it changed again.
TEST_F(FaultOrlaineDiskTest, AnAnalogLogWhoseRequestCannotBeWrittenStaysUnstagedUntilItCanBe)
{
    folder.write("System/Tcpr.dat", "[1]\r\nName=10.0.0.2\r\nDisabled=ENABLED\r\n");
    folder.write("History/Analog/Loop1.lav", "loop 1");
    SmallFileSystem ctrl(folder.file("Sync/Ctrl"), 64 * 1024);
    if (!ctrl.mounted())
        GTEST_SKIP() << ctrl.why().constData();
    ASSERT_TRUE(ctrl.fill());

    CheckForAnalogueUpdates(log);
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Out/Loop1.lav")));
    EXPECT_TRUE(errorLog().contains("\\Sync\\Ctrl\\analog.ctl")) << errorLog().constData();

    ctrl.freeUp();
    CheckForAnalogueUpdates(log);
    ASSERT_TRUE(PumpUntil([] { return !AnalogLogsBeingStaged(); }));
    const QByteArray request = folder.read("Sync/Ctrl/analog.ctl");
    EXPECT_TRUE(request.contains("Sync/Out/Loop1.lav")) << request.constData();
    EXPECT_EQ(folder.read("Sync/Out/Loop1.lav"), "loop 1");
}

} // namespace
