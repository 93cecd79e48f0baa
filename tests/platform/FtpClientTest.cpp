// The FTP client against our own server and against standard servers
// (pyftpdlib, vsftpd) over loopback.
#include "platform/ftp/FtpClient.h"
#include "platform/ftp/FtpServer.h"
#include "support/FtpPeers.h"
#include "support/Pump.h"
#include "support/StallingFtpServer.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Bytes that a text-mode transfer or a short read would change.
QByteArray binaryContent(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes + "\r\n\n\r\0\x1a";
}

class FtpClientTest : public ::testing::Test {
protected:
    FtpClientTest()
    {
        EnsureApplication();
        QDir(dir.path()).mkpath("root");
        QDir(dir.path()).mkpath("local");
        client.Timeout = 5000; // pyftpdlib answers a refused log-in after 3 s
        QObject::connect(&client, &FtpClient::Finished, [this](bool ok) { outcomes.push_back(ok); });
        QObject::connect(&client, &FtpClient::ErrorEvent,
                         [this](int number, const QByteArray&) { errors.push_back(number); });
        QObject::connect(&client, &FtpClient::StateEvent, [this] { states.push_back(client.GetState()); });
    }

    QString root(const QString& name = {}) const { return dir.path() + "/root/" + name; }
    QString local(const QString& name) const { return dir.path() + "/local/" + name; }

    // Runs one operation to its Finished event.
    bool run(const std::function<void()>& operation)
    {
        const size_t before = outcomes.size();
        operation();
        EXPECT_TRUE(PumpUntil([&] { return outcomes.size() > before; }, 60000)) << "no Finished event";
        return outcomes.size() > before && outcomes.back();
    }
    bool login(const QByteArray& user = "site", const QByteArray& password = "Sesame-42")
    {
        return run([&] { client.Login("127.0.0.1", user, password); });
    }
    bool upload(const QByteArray& name, const QString& path)
    {
        return run([&] { client.Upload(name, path); });
    }

    void startOwnServer()
    {
        server.SetLoginCheck([](const FtpLogin& l) { return l.user == "site" && l.password == "Sesame-42"; });
        server.Start(root(), 0, QHostAddress::LocalHost);
        client.Port = server.ServerPort();
    }

    QTemporaryDir dir;
    FtpClient client;
    FtpServer server;
    std::vector<bool> outcomes;
    std::vector<int> errors, states;
};

TEST_F(FtpClientTest, UploadsBinaryBytesUnchangedAndTracesTheDialogueWithThePasswordMasked)
{
    startOwnServer();
    client.SetTrace(dir.path() + "/trace.log");
    const QByteArray content = binaryContent(300 * 1024);
    writeFile(local("a.bin"), content);

    ASSERT_TRUE(login());
    EXPECT_EQ(client.GetState(), FtpClient::LoggedIn);
    ASSERT_TRUE(upload("Alarms.dat", local("a.bin")));
    EXPECT_EQ(client.GetState(), FtpClient::LoggedIn);
    ASSERT_TRUE(run([&] { client.Logout(); }));

    EXPECT_EQ(readFile(root("Alarms.dat")), content);
    EXPECT_EQ(client.GetState(), FtpClient::NotConnected);
    EXPECT_EQ(states, (std::vector<int>{1, 2, 1, 2, 1, 0}));
    EXPECT_TRUE(errors.empty());
    const QByteArray trace = readFile(dir.path() + "/trace.log");
    EXPECT_TRUE(trace.contains(" >> USER site\r\n")) << trace.constData();
    EXPECT_TRUE(trace.contains(" >> PASS ********\r\n"));
    EXPECT_TRUE(trace.contains(" << 230 "));
    EXPECT_TRUE(trace.contains(" >> STOR Alarms.dat\r\n"));
    EXPECT_TRUE(trace.contains(" << 226 "));
    EXPECT_FALSE(trace.contains("Sesame-42"));

    client.SetTrace({});
    ASSERT_TRUE(login());
    EXPECT_EQ(readFile(dir.path() + "/trace.log"), trace) << "tracing ended";
}

// What a server says is written to the trace with its control bytes
// escaped: ESC and BEL would act on the terminal that shows the file.
TEST_F(FtpClientTest, TheTraceShowsControlBytesOfRepliesEscaped)
{
    server.SetReplyTexts("hello \x1b[2J\x1b]0;owned\x07 there", "bye", QByteArray("in\0side", 7));
    startOwnServer();
    client.SetTrace(dir.path() + "/trace.log");
    ASSERT_TRUE(login());
    const QByteArray trace = readFile(dir.path() + "/trace.log");
    EXPECT_TRUE(trace.contains(" << 220 hello \\x1B[2J\\x1B]0;owned\\x07 there\r\n")) << trace.constData();
    EXPECT_TRUE(trace.contains(" << 230 in\\x00side\r\n")) << trace.constData();
    EXPECT_FALSE(trace.contains('\x1b') || trace.contains('\x07') || trace.contains('\0'));
}

TEST_F(FtpClientTest, FailuresEndInAnErrorEventAndAFalseFinish)
{
    startOwnServer();
    EXPECT_FALSE(login("site", "sesame-42"));
    EXPECT_EQ(errors, std::vector<int>{530});
    EXPECT_EQ(client.GetState(), FtpClient::NotConnected);

    errors.clear();
    ASSERT_TRUE(login());
    EXPECT_FALSE(upload("x.dat", local("missing.dat")));
    EXPECT_EQ(errors, std::vector<int>{53});
    EXPECT_EQ(client.GetState(), FtpClient::LoggedIn) << "still logged in for the next file";

    errors.clear();
    writeFile(local("x.dat"), "x");
    EXPECT_FALSE(upload("../x.dat", local("x.dat")));
    EXPECT_EQ(errors, std::vector<int>{553});
    EXPECT_FALSE(upload("x\r\nDELE y", local("x.dat"))) << "a line break can't smuggle in a command";
    EXPECT_EQ(errors.back(), 52);
    ASSERT_TRUE(QFile::link(local("x.dat"), local("link.dat")));
    EXPECT_FALSE(upload("x.dat", local("link.dat"))) << "a link is not followed";
    EXPECT_EQ(errors.back(), 70);
    EXPECT_TRUE(upload("x.dat", local("x.dat")));

    client.Close();
    errors.clear();
    client.Port = FreeLoopbackPort();
    EXPECT_FALSE(login());
    EXPECT_EQ(errors, std::vector<int>{10061});
}

TEST_F(FtpClientTest, ASilentServerTimesOutWith10060)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    client.Port = silent.serverPort();
    client.Timeout = 300;
    EXPECT_FALSE(login());
    EXPECT_EQ(errors, std::vector<int>{10060});
    EXPECT_EQ(client.GetState(), FtpClient::NotConnected);
}

TEST_F(FtpClientTest, AServerThatKeepsTalkingWithoutEndingItsReplyIsLeft)
{
    const struct {
        StallingFtpServer::Script script;
        int timeout;
        int error;
    } cases[] = {
        // A line every 50 ms would put a silence time-out off for ever.
        {StallingFtpServer::Script::EndlessGreeting, 400, 10060},
        // Thousands of lines at once: given up at the line limit, long
        // before the time-out.
        {StallingFtpServer::Script::FloodedGreeting, 60000, 10022},
    };
    for (const auto& c : cases) {
        StallingFtpServer server(c.script, 50);
        client.Port = server.Port();
        client.Timeout = c.timeout;
        errors.clear();
        EXPECT_FALSE(login());
        EXPECT_EQ(errors, std::vector<int>{c.error});
        EXPECT_EQ(client.GetState(), FtpClient::NotConnected);
    }
}

TEST_F(FtpClientTest, UploadsToPyftpdlibAndSeesItsRefusals)
{
    FtpServerPeer peer;
    ASSERT_TRUE(peer.StartPyftpdlib(root(), "site", "Sesame-42"));
    client.Port = peer.Port();
    const QByteArray content = binaryContent(100 * 1024);
    writeFile(local("a.bin"), content);
    ASSERT_TRUE(login());
    ASSERT_TRUE(upload("Points.dat", local("a.bin")));
    ASSERT_TRUE(run([&] { client.Logout(); }));
    EXPECT_EQ(readFile(root("Points.dat")), content);
    EXPECT_FALSE(login("site", "wrong"));
    EXPECT_EQ(errors, std::vector<int>{530});

    FtpServerPeer readOnly;
    QDir(dir.path()).mkpath("ro");
    ASSERT_TRUE(readOnly.StartPyftpdlib(dir.path() + "/ro", "site", "Sesame-42", "elr"));
    client.Port = readOnly.Port();
    errors.clear();
    ASSERT_TRUE(login());
    EXPECT_FALSE(upload("Points.dat", local("a.bin"))) << "success is the server's word, not the sending";
    EXPECT_EQ(errors, std::vector<int>{550});
    EXPECT_FALSE(QFile::exists(dir.path() + "/ro/Points.dat"));
}

TEST_F(FtpClientTest, UploadsToVsftpd)
{
    FtpServerPeer peer;
    if (!QFile::exists("/usr/sbin/vsftpd"))
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_TRUE(peer.StartVsftpd(root(), dir.path()));
    client.Port = peer.Port();
    writeFile(local("z.dat"), "zones\r\n");
    ASSERT_TRUE(login("anonymous", "orlaine@"));
    ASSERT_TRUE(upload("Zones.dat", local("z.dat")));
    ASSERT_TRUE(run([&] { client.Logout(); }));
    EXPECT_EQ(readFile(root("Zones.dat")), "zones\r\n");
}

} // namespace
