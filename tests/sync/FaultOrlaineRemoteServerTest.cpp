// Orlaine sending to a PC whose FTP server fails it: the receiving Orlaine
// killed while a file is on its way, then down for a while, so that every
// try is refused, then back. Every queued file must arrive whole, exactly
// once, and no part of one may ever show under its name at the receiver.
#include "OrlainePc.h"
#include "SenderFixture.h"
#include "support/QtPrint.h"

#include <QTimer>
#include <csignal>

namespace {

class FaultOrlaineRemoteServerTest : public SenderFixture {
protected:
    FaultOrlaineRemoteServerTest()
    {
        receiver.address = "127.0.0.2";
        const quint16 receiverPort = FreeLoopbackPort(receiver.address);
        receiver.setUp(receiverPort);
        engine.SetSite({OrlainePc::User, OrlainePc::Password}, receiverPort);
        SyncOptions traced;
        traced.FTPTraceLogging = true;
        engine.ApplyOptions(traced);
    }
    QByteArray trace() const { return folder.read("System/ZEKSftp.log"); }
    QStringList received() const { return QDir(receiver.file("Sync/In")).entryList(QDir::Files | QDir::Hidden); }

    OrlainePc receiver;
};

TEST_F(FaultOrlaineRemoteServerTest, AReceiverKilledMidStorAndDownForAWhileGetsEveryFileWholeAndOnce)
{
    const QByteArray big(32 << 20, 'B');
    folder.write("Data/Big.dat", big);
    queue("Data/Big.dat", receiver.address);
    queue("Data/A.dat", receiver.address);
    queue("Data/B.dat", receiver.address);
    receiver.startServing();

    // Whatever happens, Big.dat at the receiver is whole or absent.
    bool partialSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QFileInfo arrived(receiver.file("Sync/In/Big.dat"));
        partialSeen = partialSeen || (arrived.exists() && arrived.size() != big.size());
    });
    watch.start(2);

    // The receiver freezes as the file's bytes begin to flow, and dies.
    clock.advance(10'000);
    engine.tmrTX_Timer();
    ASSERT_TRUE(PumpUntil([&] { return trace().contains("<< 150"); }, 30000)) << trace().constData();
    ::kill(pid_t(receiver.pid()), SIGSTOP);
    PumpFor(200);
    EXPECT_FALSE(QFile::exists(receiver.file("Sync/In/Big.dat")));
    receiver.killHard();
    ASSERT_TRUE(PumpUntil([&] { return ticksEnded == 1; }, 30000));
    engine.tmrTX().stop();
    EXPECT_EQ(engine.FailedTransfers(), 1);
    EXPECT_EQ(engine.CompletedTransfers(), 0);
    EXPECT_EQ(tries(), (std::vector<int>{1, 0, 0}));
    EXPECT_FALSE(eventLog().contains("transferred"));

    // Down: each try is refused and waits out its gap; nothing is lost.
    tick();
    tick();
    EXPECT_EQ(tries(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(engine.CompletedTransfers(), 0);
    EXPECT_TRUE(eventLog().contains(" : 127.0.0.2 - FtpSync Error : ")) << eventLog().constData();

    // Back: one file per gap, until the queue is empty.
    receiver.startServing();
    for (int i = 0; i < 6 && transfers.Count() > 0; ++i)
        tick();
    watch.stop();
    EXPECT_EQ(transfers.Count(), 0);
    EXPECT_FALSE(partialSeen);
    EXPECT_EQ(receiver.read("Sync/In/Big.dat"), big);
    EXPECT_EQ(receiver.read("Sync/In/A.dat"), "content of Data/A.dat");
    EXPECT_EQ(receiver.read("Sync/In/B.dat"), "content of Data/B.dat");
    EXPECT_EQ(received(), (QStringList{"A.dat", "B.dat", "Big.dat", "Data.ctx"}));
    for (const char* name : {"BIG.DAT", "A.DAT", "B.DAT"})
        EXPECT_EQ(eventLog().count(" : 127.0.0.2 - " + QByteArray(name) + " transferred\r\n"), 1) << name;
    EXPECT_EQ(trace().count(">> STOR Big.dat"), 2) << "cut once, then whole";
    EXPECT_EQ(engine.CompletedTransfers(), 3);
    EXPECT_EQ(engine.FailedTransfers(), 1);
}

} // namespace
