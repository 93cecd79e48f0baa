// Orlaine killed with SIGKILL while transfers wait in its queue, and again
// right after one of them went: started again, it sends what was still
// queued, each file once, and nothing it had already sent. The same when
// the host's request came while the queue's file could not be written.
#include "OrlainePc.h"
#include "platform/ftp/FtpServer.h"
#include "support/LoopbackPorts.h"
#include "support/QtPrint.h"
#include "support/SmallFileSystem.h"

namespace {

TEST(FaultOrlaineRestartTest, QueuedTransfersOutliveAKillAndEachFileArrivesOnce)
{
    EnsureApplication();
    // The receiving PC, in this process, so that every arrival is counted.
    QTemporaryDir inbox;
    FtpServer receiver;
    receiver.SetLoginCheck(
        [](const FtpLogin& l) { return l.user == OrlainePc::User && l.password == OrlainePc::Password; });
    QByteArrayList arrived;
    QObject::connect(&receiver, &FtpServer::FileReceived, [&](const QByteArray& name) { arrived << name; });
    const quint16 port = FreeLoopbackPorts(1, QHostAddress::Any);
    ASSERT_NE(port, 0);

    OrlainePc sender;
    sender.address = "127.0.0.2";
    sender.setUp(port);
    sender.write("Data/A.dat", "file A");
    sender.write("Data/B.dat", "file B");
    sender.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\A.dat\r\nDestination=127.0.0.3\r\n"
                                       "[2]\r\nFileName=C:\\ZEK1\\Data\\B.dat\r\nDestination=127.0.0.3\r\n");

    // Queued while the receiver is away, then killed before any try.
    sender.start();
    ASSERT_TRUE(PumpUntil([&] { return !QFile::exists(sender.file("Sync/Ctrl/data.ctl")); }, 30000));
    EXPECT_TRUE(PumpUntil([&] { return sender.log().contains("\\Data\\B.dat queued"); })) << sender.log().constData();
    sender.killHard();

    receiver.Start(inbox.path(), port, QHostAddress("127.0.0.3"));
    sender.start();
    ASSERT_TRUE(PumpUntil([&] { return sender.log().contains("127.0.0.3 - A.DAT transferred"); }, 60000))
        << sender.log().constData();
    sender.killHard();

    sender.start();
    ASSERT_TRUE(PumpUntil([&] { return sender.log().contains("127.0.0.3 - B.DAT transferred"); }, 60000))
        << sender.log().constData();
    EXPECT_EQ(arrived.count("A.dat"), 1) << arrived.join(' ').constData();
    EXPECT_EQ(arrived.count("B.dat"), 1) << arrived.join(' ').constData();
    QFile a(inbox.path() + "/A.dat"), b(inbox.path() + "/B.dat");
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "file A");
    EXPECT_EQ(b.readAll(), "file B");
    sender.stop();
    EXPECT_TRUE(sender.errors().isEmpty()) << sender.errors().constData();
}

struct FullQueueEnd {
    const char* name;
    bool kill; // SIGKILL once the queue is written again; else SIGTERM while full
};

class FullQueueRestartTest : public ::testing::TestWithParam<FullQueueEnd> {};

TEST_P(FullQueueRestartTest, ARequestTakenWhileTheQueueCannotBeWrittenIsTransferredAfterARestart)
{
    EnsureApplication();
    QTemporaryDir inbox;
    FtpServer receiver;
    receiver.SetLoginCheck(
        [](const FtpLogin& l) { return l.user == OrlainePc::User && l.password == OrlainePc::Password; });
    QByteArrayList arrived;
    QObject::connect(&receiver, &FtpServer::FileReceived, [&](const QByteArray& name) { arrived << name; });
    const quint16 port = FreeLoopbackPorts(1, QHostAddress::Any);
    ASSERT_NE(port, 0);

    OrlainePc sender;
    sender.address = "127.0.0.2";
    sender.setUp(port);
    sender.write("Data/A.dat", "file A");
    SmallFileSystem temp(sender.file("Sync/Temp"), 400 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    ASSERT_TRUE(temp.fill());
    sender.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\A.dat\r\nDestination=127.0.0.3\r\n");

    // Taken while the receiver is away, so it waits in the queue.
    sender.start();
    ASSERT_TRUE(PumpUntil([&] { return sender.errors().contains("waiting for it: C:\\ZEK1\\Data\\A.dat"); }, 30000))
        << sender.errors().constData();
    EXPECT_TRUE(QFile::exists(sender.file("Sync/Ctrl/data.ctl")));
    if (GetParam().kill) {
        temp.freeUp();
        ASSERT_TRUE(PumpUntil([&] { return sender.errors().contains("queue.ctl is written again"); }, 60000))
            << sender.errors().constData();
        sender.killHard();
    } else {
        sender.program->process().terminate();
        EXPECT_TRUE(sender.program->waitForEnd(60000));
        EXPECT_TRUE(sender.errors().contains("the program ends with \\Sync\\Temp\\queue.ctl not written"))
            << sender.errors().constData();
        EXPECT_TRUE(QFile::exists(sender.file("Sync/Ctrl/data.ctl")));
        temp.freeUp();
    }

    receiver.Start(inbox.path(), port, QHostAddress("127.0.0.3"));
    sender.start();
    ASSERT_TRUE(PumpUntil([&] { return sender.log().contains("127.0.0.3 - A.DAT transferred"); }, 60000))
        << sender.log().constData() << sender.errors().constData();
    EXPECT_EQ(arrived.count("A.dat"), 1) << arrived.join(' ').constData();
    sender.stop();
}

INSTANTIATE_TEST_SUITE_P(FaultOrlaineRestartTest, FullQueueRestartTest,
                         ::testing::Values(FullQueueEnd{"TerminatedWhileFull", false},
                                           FullQueueEnd{"KilledOnceThereIsRoom", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
