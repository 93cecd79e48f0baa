// Orlaine's own FTP server under clients that misbehave: clients killed or
// cut off mid-upload, garbage, oversize lines, floods of commands and of
// connections. Whatever they send, nothing half-sent appears under a final
// name in Sync/In, the server answers or refuses, says so in its log, and
// goes on taking the uploads of the other PCs.
#include "OrlainePc.h"
#include "platform/ftp/FtpServer.h"
#include "support/ResidentMemory.h"
#include "support/FtpPeers.h"
#include "support/QtPrint.h"
#include "support/RawFtpClient.h"

namespace {

class FaultOrlaineServerTest : public ::testing::Test {
protected:
    FaultOrlaineServerTest()
    {
        EnsureApplication();
        receiver.address = "127.0.0.2";
        port = FreeLoopbackPort(receiver.address);
        receiver.setUp(port);
        big = QByteArray(4 << 20, 'b');
        receiver.write("upload.dat", QByteArray("whole\r\n\0\xff", 9));
        receiver.write("big.dat", big);
    }
    void SetUp() override { receiver.startServing(); }

    QString url(const QString& name) const
    {
        return "ftp://site:Sesame-42@" + receiver.address + ":" + QString::number(port) + "/" + name;
    }
    // Another PC storing a file while, or after, a client misbehaves.
    void expectServed(const QString& name)
    {
        const PeerRun run = RunPeer("curl", {"-sS", "--max-time", "15", "-T", receiver.file("upload.dat"), url(name)});
        EXPECT_EQ(run.exitCode, 0) << run.output.constData();
        EXPECT_EQ(receiver.read("Sync/In/" + name), receiver.read("upload.dat"));
    }
    QStringList inFolder() const { return QDir(receiver.file("Sync/In")).entryList(QDir::Files | QDir::Hidden); }
    // Lines the server added to the event log since `from` bytes of it.
    QByteArray logSince(qsizetype from) const { return receiver.log().mid(from); }
    qint64 residentKb() const { return ProcessResidentKb(receiver.pid()); }

    OrlainePc receiver;
    quint16 port = 0;
    QByteArray big;
};

TEST_F(FaultOrlaineServerTest, AClientLeavingMidUploadLeavesNothingUnderTheFinalNameAndOthersAreServed)
{
    // lftp killed while its upload trickles in: its data connection ends
    // as a complete one would, and its control connection with it. It
    // announces the size first, as Orlaine's own client does.
    QProcess lftp;
    lftp.setProcessChannelMode(QProcess::MergedChannels);
    lftp.start("lftp", {"-d", "-u", "site,Sesame-42", "-p", QString::number(port), "-e",
                        "set ftp:use-allo yes; set net:limit-rate 262144; put " + receiver.file("big.dat")
                            + " -o Killed.dat; bye",
                        receiver.address});
    QByteArray said;
    const bool storing = PumpUntil([&] { said += lftp.readAll(); return said.contains("<--- 150"); }, 30000);
    ASSERT_TRUE(storing) << said.constData();
    EXPECT_TRUE(said.contains("---> ALLO 4194304")) << said.constData();
    expectServed("During.dat");
    PumpFor(300);
    lftp.kill();
    ASSERT_TRUE(lftp.waitForFinished(5000));

    // A client whose control connection breaks while its data still flows.
    RawFtpClient cut;
    ASSERT_TRUE(cut.connect(receiver.address, port));
    ASSERT_TRUE(cut.logIn(OrlainePc::User, OrlainePc::Password));
    ASSERT_TRUE(cut.openData(receiver.address));
    ASSERT_TRUE(cut.command("STOR Cut.dat").startsWith("150"));
    cut.data.write(QByteArray(100000, 'c'));
    PumpUntil([&] { return cut.data.bytesToWrite() == 0; }, 30000);
    cut.control.abort();
    PumpFor(200);
    cut.data.disconnectFromHost();

    // A client still there whose data connection ends short of the size it
    // announced: told, not stored.
    RawFtpClient shortOne;
    ASSERT_TRUE(shortOne.connect(receiver.address, port));
    ASSERT_TRUE(shortOne.logIn(OrlainePc::User, OrlainePc::Password));
    EXPECT_TRUE(shortOne.command("TYPE I").startsWith("200"));
    EXPECT_TRUE(shortOne.command("ALLO 200000").startsWith("202"));
    ASSERT_TRUE(shortOne.openData(receiver.address));
    ASSERT_TRUE(shortOne.command("STOR Short.dat").startsWith("150"));
    shortOne.data.write(QByteArray(100000, 's'));
    shortOne.data.disconnectFromHost();
    EXPECT_TRUE(shortOne.reply().startsWith("451")) << shortOne.received.constData();

    const auto logged = [&] {
        // Killed: seen by whichever of its connections' ends came first.
        return receiver.log().contains("Killed.dat from 127.0.0.1 discarded: ")
               && receiver.log().contains("Cut.dat from 127.0.0.1 discarded: the connection ended mid-upload")
               && receiver.log().contains(
                   "Short.dat from 127.0.0.1 discarded: 100000 bytes arrived of the 200000 announced");
    };
    EXPECT_TRUE(PumpUntil(logged, 30000)) << receiver.log().constData();
    EXPECT_EQ(inFolder(), QStringList{"During.dat"});
    expectServed("After.dat");
    EXPECT_TRUE(receiver.running());
}

// Each case on a connection of its own, followed by another PC's upload,
// which must still be served.
TEST_F(FaultOrlaineServerTest, GarbageOversizeLinesAndFloodsAreAnsweredOrRefusedLoggedAndTheServerGoesOn)
{
    QByteArray noise;
    for (int i = 0; i < 3000; ++i)
        noise += char((i * 37 + 11) % 256);
    QByteArray flood;
    for (int i = 0; i < 4'000'000; ++i)
        flood += "NOOP\r\n";
    struct Case {
        const char* what;
        bool logIn;
        QByteArray sent;
        QByteArray answer;    // the start of the first reply; "" for none expected
        bool disconnected;    // the server ends the connection
        QByteArray logLine;   // in the event log; "" for none
    };
    const QList<Case> cases = {
        {"noise with line ends in it", false, noise + "\r\n", "500", false, "sent what is not an FTP command"},
        {"noise after a log-in", true, noise + "\r\n", "500", false, "sent what is not an FTP command"},
        {"a line without an end past the limit", false, QByteArray(100'000, 'A'), "500 Line too long", true,
         "sent a command line of more than 1024 bytes"},
        {"a whole line past the limit", true, "STOR " + QByteArray(5000, 'n') + "\r\n", "500 Line too long", true,
         "sent a command line of more than 1024 bytes"},
        {"reading commands before a log-in", false, "RETR /etc/passwd\r\n", "530", false, ""},
        {"control bytes in a name", true, QByteArray("STOR a\0b.dat\r\n", 14), "553", false, ""},
        {"guessed log-ins", false, "USER site\r\nPASS a\r\nUSER site\r\nPASS b\r\nUSER site\r\nPASS c\r\n", "331", true,
         "remote system supplied incorrect connection credentials"},
        {"a flood of commands whose replies are never read", true, flood, "", true,
         "sends commands without reading the replies; disconnected"},
    };
    const qint64 residentBefore = residentKb();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const qsizetype logBefore = receiver.log().size();
        RawFtpClient client;
        ASSERT_TRUE(client.connect(receiver.address, port));
        if (c.logIn) {
            ASSERT_TRUE(client.logIn(OrlainePc::User, OrlainePc::Password));
        }
        client.control.write(c.sent);
        if (!c.answer.isEmpty()) {
            EXPECT_TRUE(client.reply().startsWith(c.answer)) << client.received.left(200).constData();
        }
        if (c.disconnected) {
            EXPECT_TRUE(client.closed());
        } else {
            client.control.write("NOOP\r\n");
            const bool answered = PumpUntil([&] {
                client.received += client.control.readAll();
                return client.received.contains("200 OK");
            });
            EXPECT_TRUE(answered) << "still served on that connection: " << client.received.left(200).constData();
        }
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(PumpUntil([&] { return logSince(logBefore).contains(c.logLine); }, 30000))
                << logSince(logBefore).constData();
        }
        expectServed("After" + QString::number(i) + ".dat");
    }

    // Bytes on a data connection that no STOR takes wait in the network.
    RawFtpClient noStor;
    ASSERT_TRUE(noStor.connect(receiver.address, port));
    ASSERT_TRUE(noStor.logIn(OrlainePc::User, OrlainePc::Password));
    ASSERT_TRUE(noStor.openData(receiver.address));
    noStor.data.write(QByteArray(32 << 20, 'd'));
    PumpUntil([&] { return noStor.data.bytesToWrite() == 0; }, 1000);
    expectServed("AfterData.dat");

    EXPECT_TRUE(receiver.running());
    // 32 MB each of replies to the flood and of data, were they kept.
    EXPECT_LT(residentKb() - residentBefore, 16 * 1024) << "replies to the flood or unread data piled up";
}

// One address opening more connections than the server serves at once
// takes only its own share: another PC still gets in.
TEST_F(FaultOrlaineServerTest, AFloodOfConnectionsFromOneAddressDoesNotLockOutTheOtherPcs)
{
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QString::fromLatin1(receiver.address), port);
    }
    const auto greeted = [&] {
        int n = 0;
        for (auto& s : flood)
            n += s->bytesAvailable() > 0 || s->state() == QAbstractSocket::UnconnectedState ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(PumpUntil([&] { return greeted() == int(flood.size()); }, 30000)) << greeted();
    int turnedAway = 0;
    for (auto& s : flood)
        turnedAway += s->readAll().startsWith("421") ? 1 : 0;
    EXPECT_EQ(turnedAway, int(flood.size()) - FtpServer::MaxSessionsPerAddress);

    const PeerRun run = RunPeer("curl", {"-sS", "--max-time", "15", "--interface", "127.0.0.5", "-T",
                                         receiver.file("upload.dat"), url("Other.dat")});
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_EQ(receiver.read("Sync/In/Other.dat"), receiver.read("upload.dat"));
    EXPECT_TRUE(receiver.log().contains("turned away")) << receiver.log().right(2000).constData();
}

} // namespace
