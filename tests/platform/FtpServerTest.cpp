// The receiving FTP server against real clients over loopback: curl, lftp
// and Python's ftplib store files with the right log-in and are refused
// without it; names with a path and every reading command are refused.
#include "platform/ftp/FtpServer.h"
#include "platform/runtime/RuntimeError.h"
#include "support/FtpPeers.h"
#include "support/Pump.h"
#include "support/RawFtpClient.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Tries each name and command over one log-in and prints one line per
// try: what was tried and the server's reply code.
constexpr char FtplibProbe[] = R"(
import ftplib, io, sys
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def code(e): return str(e)[:3]
f = ftplib.FTP()
f.connect(host, port, timeout=10)
try:
    f.login(user, password + "x")
except ftplib.error_perm as e:
    print("LOGIN-WRONG", code(e))
f.connect(host, port, timeout=10)
print("LOGIN", f.login(user, password)[:3])
for name in ["Good.dat", "../up.dat", "sub/x.dat", "..\\up.dat", "C:up.dat", "a\x01b", "..", "."]:
    try:
        print("STOR", repr(name), f.storbinary("STOR " + name, io.BytesIO(b"data\r\n"))[:3])
    except ftplib.all_errors as e:
        print("STOR", repr(name), code(e))
for cmd in ["RETR Good.dat", "LIST", "NLST", "DELE Good.dat", "MKD d", "RNFR Good.dat", "PORT 127,0,0,1,4,1", "SITE CHMOD 777 Good.dat", "CWD /tmp"]:
    try:
        print("CMD", cmd.split()[0], f.sendcmd(cmd)[:3])
    except ftplib.all_errors as e:
        print("CMD", cmd.split()[0], code(e))
f.quit()
)";

class FtpServerTest : public ::testing::Test {
protected:
    FtpServerTest()
    {
        EnsureApplication();
        QDir(dir.path()).mkpath("in");
        server.SetReplyTexts("I'm here", "ZEK Sync", "Hi and welcome");
        server.SetLoginCheck([this](const FtpLogin& l) {
            logins.push_back(l);
            return l.user == "site" && l.password == "Sesame-42";
        });
        QObject::connect(&server, &FtpServer::FileReceived, [this](const QByteArray& n) { received.push_back(n); });
        server.Start(in(), 0, QHostAddress::LocalHost);
        port = QString::number(server.ServerPort());
        QFile f(dir.path() + "/upload.dat");
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray("binary\r\n\0\x1a data", 15));
    }

    QString in(const QString& name = {}) const { return dir.path() + "/in/" + name; }
    QByteArray read(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList inFolder() const { return QDir(in()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
    FtpServer server;
    QString port;
    std::vector<FtpLogin> logins;
    std::vector<QByteArray> received;
};

TEST_F(FtpServerTest, CurlStoresWithTheSiteLogInAndIsRefusedWithoutIt)
{
    const QString file = dir.path() + "/upload.dat";
    PeerRun run = RunPeer("curl", {"-sS", "--max-time", "15", "-T", file, "ftp://site:Sesame-42@127.0.0.1:" + port + "/"});
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_EQ(read(in("upload.dat")), read(file));
    EXPECT_EQ(received, std::vector<QByteArray>{"upload.dat"});
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins.back().remoteAddress, "127.0.0.1");

    QFile::remove(in("upload.dat"));
    run = RunPeer("curl", {"-sS", "--max-time", "15", "-T", file, "ftp://site:SESAME-42@127.0.0.1:" + port + "/"});
    EXPECT_EQ(run.exitCode, 67) << "log-in denied: " << run.output.constData();
    EXPECT_TRUE(inFolder().isEmpty()) << inFolder().join(' ').toStdString();
}

TEST_F(FtpServerTest, LftpStoresWithTheSiteLogInAndIsRefusedWithoutIt)
{
    const QString file = dir.path() + "/upload.dat";
    const QString script = "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 5; put " + file + " -o Alarms.dat; bye";
    PeerRun run = RunPeer("lftp", {"-u", "site,Sesame-42", "-p", port, "-e", script, "127.0.0.1"});
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_EQ(read(in("Alarms.dat")), read(file));

    run = RunPeer("lftp", {"-u", "site,wrong", "-p", port, "-e", "set cmd:fail-exit yes; set net:max-retries 1; put " + file + " -o Other.dat; bye", "127.0.0.1"});
    EXPECT_NE(run.exitCode, 0) << run.output.constData();
    EXPECT_EQ(inFolder(), QStringList{"Alarms.dat"});
}

TEST_F(FtpServerTest, NamesWithAPathAndEveryReadingCommandAreRefused)
{
    const PeerRun run =
        RunPeer("/usr/bin/python3", {"-c", FtplibProbe, "127.0.0.1", port, "site", "Sesame-42"});
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    const QByteArray expected = "LOGIN-WRONG 530\n"
                                "LOGIN 230\n"
                                "STOR 'Good.dat' 226\n"
                                "STOR '../up.dat' 553\n"
                                "STOR 'sub/x.dat' 553\n"
                                "STOR '..\\\\up.dat' 553\n"
                                "STOR 'C:up.dat' 553\n"
                                "STOR 'a\\x01b' 553\n"
                                "STOR '..' 553\n"
                                "STOR '.' 553\n"
                                "CMD RETR 502\n"
                                "CMD LIST 502\n"
                                "CMD NLST 502\n"
                                "CMD DELE 502\n"
                                "CMD MKD 502\n"
                                "CMD RNFR 502\n"
                                "CMD PORT 502\n"
                                "CMD SITE 502\n"
                                "CMD CWD 550\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(inFolder(), QStringList{"Good.dat"});
    EXPECT_EQ(read(in("Good.dat")), "data\r\n");
    EXPECT_FALSE(QFile::exists(dir.path() + "/up.dat"));
}

TEST_F(FtpServerTest, AnUploadCutShortLeavesNothingAndCommandsNeedALogIn)
{
    RawFtpClient raw;
    ASSERT_TRUE(raw.connect("127.0.0.1", server.ServerPort()));
    EXPECT_TRUE(raw.command("STOR x.dat").startsWith("530"));
    EXPECT_TRUE(raw.command("PASV").startsWith("530"));
    EXPECT_TRUE(raw.command("PASS Sesame-42").startsWith("503")) << "no user given";
    EXPECT_TRUE(raw.command("USER site").startsWith("331"));
    EXPECT_TRUE(raw.command("PASS Sesame-42").startsWith("230 Hi and welcome"));
    ASSERT_TRUE(raw.openData("127.0.0.1"));
    EXPECT_TRUE(raw.command("STOR Half.dat").startsWith("150"));
    raw.data.write(QByteArray(10000, 'x'));
    raw.data.flush();
    PumpFor(100);
    server.Stop();
    PumpFor(100);
    EXPECT_TRUE(inFolder().isEmpty()) << inFolder().join(' ').toStdString();
    EXPECT_FALSE(server.IsListening());
}

// Uploads larger than what the server holds in memory at once, or than
// what it hands the disk at a time, still arrive byte for byte, also when
// the client sends before its STOR (the server then takes only part of it).
TEST_F(FtpServerTest, LargeUploadsArriveWhole)
{
    struct Case {
        const char* name;
        int megabytes;
        bool sentBeforeStor;
    };
    for (const Case& c : {Case{"Large.dat", 20, false}, Case{"Early.dat", 3, true}}) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        for (int i = 0; bytes.size() < c.megabytes * 1024 * 1024; ++i)
            bytes += QByteArray::number(i) + ',';
        RawFtpClient raw;
        ASSERT_TRUE(raw.connect("127.0.0.1", server.ServerPort()));
        ASSERT_TRUE(raw.logIn("site", "Sesame-42"));
        ASSERT_TRUE(raw.openData("127.0.0.1"));
        if (c.sentBeforeStor) {
            raw.data.write(bytes);
            PumpFor(200);
        }
        EXPECT_TRUE(raw.command("STOR " + QByteArray(c.name)).startsWith("150"));
        if (!c.sentBeforeStor)
            raw.data.write(bytes);
        raw.data.disconnectFromHost();
        QByteArray outcome;
        for (int i = 0; i < 6 && outcome.isEmpty(); ++i) // each waits 5 s at most
            outcome = raw.reply();
        EXPECT_TRUE(outcome.startsWith("226")) << outcome.constData();
        EXPECT_TRUE(read(in(c.name)) == bytes) << read(in(c.name)).size() << " bytes of " << bytes.size();
    }
    EXPECT_EQ(received, (std::vector<QByteArray>{"Large.dat", "Early.dat"}));
}

TEST_F(FtpServerTest, ThreeRefusedLogInsEndTheConnectionAndATakenPortFailsTheStart)
{
    RawFtpClient raw;
    ASSERT_TRUE(raw.connect("127.0.0.1", server.ServerPort()));
    for (int i = 0; i < FtpServer::MaxFailedLogins; ++i) {
        raw.command("USER site");
        EXPECT_TRUE(raw.command("PASS guess").startsWith("530"));
    }
    EXPECT_TRUE(raw.closed());

    FtpServer second;
    try {
        second.Start(in(), server.ServerPort(), QHostAddress::LocalHost);
        ADD_FAILURE() << "started on a taken port";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.number(), 10048);
    }
    EXPECT_FALSE(second.IsListening());
}

} // namespace
