// Two real Orlaines on one machine, each with its FTP server on its own
// loopback address, keep each other in step: the host's files named in a
// control file and the analog history logs go both ways. Standard clients
// reach the same servers with the site's log-in and are refused without it.
#include "OrlainePc.h"
#include "support/FtpPeers.h"

namespace {

TEST(TwoOrlainesE2ETest, KeepEachOtherInStepAndAdmitOnlyTheSiteLogIn)
{
    EnsureApplication();
    OrlainePc a, b;
    a.address = "127.0.0.2";
    b.address = "127.0.0.3";
    // Free on every address, so on both of theirs.
    const quint16 port = FreeLoopbackPorts(1, QHostAddress::Any);
    ASSERT_NE(port, 0);
    a.setUp(port, {b.address});
    b.setUp(port, {a.address});
    a.write("Data/Points.dat", QByteArray("points\r\n\0\xff", 10));
    b.write("Data/Zones.dat", "zones");
    a.write("History/Analog/Loop1.lav", "loop 1 values");
    b.write("History/Analog/Loop2.lav", "loop 2 values");
    a.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\Points.dat\r\nDestination=127.0.0.3\r\n");
    b.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\Zones.dat\r\nDestination=127.0.0.2\r\n");
    a.start();
    b.start();

    const bool inStep = PumpUntil(
        [&] {
            return b.read("Sync/In/Points.dat").size() == 10 && a.read("Sync/In/Zones.dat") == "zones"
                   && b.read("History/Analog/Loop1.lav") == "loop 1 values"
                   && a.read("History/Analog/Loop2.lav") == "loop 2 values" && a.log().contains("POINTS.DAT transferred")
                   && b.log().contains("ZONES.DAT transferred");
        },
        60000);
    ASSERT_TRUE(inStep) << "A:\n" << a.log().constData() << "\nB:\n" << b.log().constData();
    EXPECT_EQ(b.read("Sync/In/Points.dat"), QByteArray("points\r\n\0\xff", 10));
    EXPECT_EQ(b.read("Sync/In/Data.ctx"), "ZEK\r\n");
    // Taken out once both its copies' folders are synced, a moment after
    // the history copy shows.
    EXPECT_TRUE(PumpUntil([&] { return !QFile::exists(b.file("Sync/In/Loop1.lav")); }))
        << "filed, then taken out of Sync/In";
    EXPECT_TRUE(a.log().contains(" : 127.0.0.3 - POINTS.DAT transferred\r\n")) << a.log().constData();
    EXPECT_TRUE(a.log().contains(" : 127.0.0.3 - LOOP1.LAV transferred\r\n"));
    EXPECT_TRUE(b.log().contains(" : 127.0.0.2 - Remote system initiated a connection\r\n"));

    const QString upload = a.file("Data/Points.dat");
    const QString url = "ftp://%1@127.0.0.3:" + QString::number(port) + "/";
    PeerRun run = RunPeer("curl", {"-sS", "--max-time", "15", "-T", upload, url.arg("site:Sesame-42") + "Curl.dat"});
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    run = RunPeer("curl", {"-sS", "--max-time", "15", "-T", upload, url.arg("site:wrong") + "Bad.dat"});
    EXPECT_EQ(run.exitCode, 67) << run.output.constData();
    EXPECT_EQ(b.read("Sync/In/Curl.dat").size(), 10);
    EXPECT_FALSE(QFile::exists(b.file("Sync/In/Bad.dat")));
    EXPECT_TRUE(b.log().contains(" : 127.0.0.1 - remote system supplied incorrect connection credentials\r\n"))
        << b.log().constData();

    // A received log is not sent back: one more poll and transfer gap later
    // neither side has sent the other's log.
    PumpFor(12000);
    EXPECT_FALSE(b.log().contains("LOOP1.LAV transferred")) << b.log().constData();
    EXPECT_FALSE(a.log().contains("LOOP2.LAV transferred")) << a.log().constData();

    a.write("Temp/co49430.qgf", "");
    b.write("Temp/co49430.qgf", "");
    EXPECT_TRUE(PumpUntil([&] { return a.program->process().state() == QProcess::NotRunning
                && b.program->process().state() == QProcess::NotRunning; }, 60000));
    EXPECT_TRUE(a.read("System/Orlaine.err").isEmpty()) << a.read("System/Orlaine.err").constData();
    EXPECT_TRUE(b.read("System/Orlaine.err").isEmpty()) << b.read("System/Orlaine.err").constData();
}

// A receiver as a site sets it up by default listens on every address; a
// sender at another address reaches it over IPv4 and its files arrive.
// (On one machine the sender's own server can't have the port as well: it
// only sends here.)
TEST(TwoOrlainesE2ETest, AReceiverOnEveryAddressTakesFilesFromAnotherAddress)
{
    EnsureApplication();
    OrlainePc sender, receiver;
    sender.address = "127.0.0.2";
    receiver.address = "127.0.0.1";
    receiver.everyAddress = true;
    const quint16 port = FreeLoopbackPorts(1, QHostAddress::Any);
    ASSERT_NE(port, 0);
    receiver.setUp(port);
    sender.setUp(port);
    sender.write("Data/Points.dat", QByteArray("points\r\n\0\xff", 10));
    sender.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\Points.dat\r\nDestination=127.0.0.1\r\n");
    receiver.startServing();
    sender.start();

    const bool arrived = PumpUntil(
        [&] {
            return receiver.read("Sync/In/Points.dat").size() == 10 && sender.log().contains("POINTS.DAT transferred");
        },
        60000);
    ASSERT_TRUE(arrived) << "sender:\n" << sender.log().constData() << "\nreceiver:\n" << receiver.log().constData();
    EXPECT_EQ(receiver.read("Sync/In/Points.dat"), QByteArray("points\r\n\0\xff", 10));
    EXPECT_TRUE(receiver.log().contains(" : 127.0.0.2 - Remote system initiated a connection\r\n"));
    receiver.stop();
    sender.stop();
    EXPECT_TRUE(receiver.errors().isEmpty()) << receiver.errors().constData();
}

} // namespace
