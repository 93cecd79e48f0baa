// A full disk on either side of a transfer. At the receiver the upload
// fails, the sender is told (no "transferred", the entry stays queued) and
// sends again once there is room; nothing half-written ever shows under the
// file's name. At the sender a full Sync/Temp, where the queue is kept,
// costs no transfer and is reported; the queue is kept again once there is
// room. A full Sync/Ctrl holds an analog log back until its request to be
// sent can be written.
#include "OrlainePc.h"
#include "SenderFixture.h"
#include "platform/ftp/FtpServer.h"
#include "support/QtPrint.h"
#include "support/SmallFileSystem.h"
#include "sync/AnalogReplication.h"
#include "sync/ControlFiles.h"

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
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Ctrl/data.ctl")));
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
    const QByteArray request = folder.read("Sync/Ctrl/analog.ctl");
    EXPECT_TRUE(request.contains("Sync/Out/Loop1.lav")) << request.constData();
    EXPECT_EQ(folder.read("Sync/Out/Loop1.lav"), "loop 1");
}

} // namespace
