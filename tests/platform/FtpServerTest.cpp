// The receiving FTP server against real clients over loopback: curl, lftp
// and Python's ftplib store files with the right log-in and are refused
// without it; names with a path and every reading command are refused.
#include "platform/ftp/FtpServer.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "support/FakeClock.h"
#include "support/FtpPeers.h"
#include "support/HeldFolderSyncs.h"
#include "support/Pump.h"
#include "support/RawFtpClient.h"
#include "support/TempProgramFolder.h"
#include "support/SmallFileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

#include <algorithm>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FTP_TEST_SANITIZER_HEAP
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FTP_TEST_SANITIZER_HEAP
#endif
#ifdef FTP_TEST_SANITIZER_HEAP
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#include <unistd.h>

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
for name in ["Good.dat", "../up.dat", "sub/x.dat", "..\\up.dat", "C:up.dat", "a\x01b", "..", ".", "   ", "-rf.dat"]:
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
        // Refusals answered within milliseconds; the clock stands still.
        limits.logIns.firstDelayMs = 5;
        limits.logIns.maxDelayMs = 20;
        server.SetLimits(limits);
        server.SetReplyTexts("I'm here", "ZEK Sync", "Hi and welcome");
        server.SetLoginCheck([this](const FtpLogin& l) {
            logins.push_back(l);
            return l.user == "site" && l.password == "Sesame-42";
        });
        QObject::connect(&server, &FtpServer::FileReceived, [this](const QByteArray& n) { received.push_back(n); });
        QObject::connect(&server, &FtpServer::ErrorEvent,
                         [this](const QByteArray&, const QByteArray& text) { errors.push_back(text); });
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

    // The lines the server reported that contain `text`.
    std::vector<QByteArray> errorsWith(const QByteArray& text) const
    {
        std::vector<QByteArray> found;
        for (const QByteArray& e : errors) {
            if (e.contains(text))
                found.push_back(e);
        }
        return found;
    }

    FakeClock clock;
    QTemporaryDir dir;
    FtpServerLimits limits;
    // Before the server: its stop, when it is destroyed, still reports.
    std::vector<FtpLogin> logins;
    std::vector<QByteArray> received;
    std::vector<QByteArray> errors;
    FtpServer server;
    QString port;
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
                                "STOR '   ' 553\n"
                                "STOR '-rf.dat' 553\n"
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

// Each refusal is answered no sooner than its delay, which doubles from
// one to the next: an answer at once would let guesses through at the
// network's pace. (Only a lower bound: a busy machine may answer later.)
TEST_F(FtpServerTest, ThreeRefusedLogInsEachWaitTheirDelayThenEndTheConnectionAndATakenPortFailsTheStart)
{
    limits.logIns.firstDelayMs = 200;
    limits.logIns.maxDelayMs = 2000;
    server.SetLimits(limits);
    RawFtpClient raw;
    ASSERT_TRUE(raw.connect("127.0.0.1", server.ServerPort()));
    QElapsedTimer previous;
    for (int i = 0; i < FtpServer::MaxFailedLogins; ++i) {
        const qint64 delayMs = qint64(limits.logIns.firstDelayMs) << i;
        EXPECT_TRUE(raw.command("USER site").startsWith("331"));
        QElapsedTimer asked;
        asked.start();
        EXPECT_TRUE(raw.command("PASS guess").startsWith("530"));
        EXPECT_GE(asked.elapsed(), delayMs) << "refusal " << i + 1 << " answered before its delay";
        if (i > 0) {
            EXPECT_GE(previous.elapsed(), delayMs) << "refusal " << i + 1 << " came too soon after the one before";
        }
        previous.start();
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

// On every address (the default) the server takes IPv4 clients as IPv6
// ones; their data connections must open all the same, in both passive
// modes, whichever of the machine's addresses they come from.
TEST_F(FtpServerTest, OnEveryAddressIPv4ClientsStoreInBothPassiveModes)
{
    server.Stop();
    server.Start(in(), 0, QHostAddress::Any);
    const QString url = "ftp://site:Sesame-42@127.0.0.1:" + QString::number(server.ServerPort()) + "/";
    const QString file = dir.path() + "/upload.dat";
    struct Case {
        const char* mode;
        QStringList options;
        QString name;
    };
    for (const Case& c : {Case{"EPSV", {}, "Epsv.dat"}, Case{"PASV", {"--disable-epsv"}, "Pasv.dat"}}) {
        SCOPED_TRACE(c.mode);
        const PeerRun run = RunPeer("curl", QStringList{"-sS", "--max-time", "15", "--interface", "127.0.0.2", "-T", file}
                                                + c.options + QStringList{url + c.name});
        EXPECT_EQ(run.exitCode, 0) << run.output.constData();
        EXPECT_EQ(read(in(c.name)), read(file));
    }
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins.back().remoteAddress, "127.0.0.2");
    EXPECT_TRUE(errors.empty()) << errors.front().constData();
}

// An address guessing passwords is slowed and then turned away, even on
// connections it opened before, and one line says so; its refusals after
// the first reach the log-in check as already reported. A PC at another
// address logs in all the while.
TEST_F(FtpServerTest, GuessingFromOneAddressIsTurnedAwayWhileOthersLogIn)
{
    const int toBlock = limits.logIns.refusalsToBlock;
    RawFtpClient early;
    ASSERT_TRUE(early.connect("127.0.0.1", server.ServerPort(), "127.0.0.2"));
    int refused = 0;
    while (refused < toBlock) {
        RawFtpClient guesser;
        ASSERT_TRUE(guesser.connect("127.0.0.1", server.ServerPort(), "127.0.0.2"));
        for (int i = 0; i < FtpServer::MaxFailedLogins && refused < toBlock; ++i, ++refused) {
            guesser.command("USER site");
            EXPECT_TRUE(guesser.command("PASS guess" + QByteArray::number(refused)).startsWith("530"));
        }
        EXPECT_TRUE(guesser.closed()) << "after " << refused << " refusals";
    }

    RawFtpClient friendly;
    ASSERT_TRUE(friendly.connect("127.0.0.1", server.ServerPort(), "127.0.0.3"));
    EXPECT_TRUE(friendly.logIn("site", "Sesame-42"));

    EXPECT_TRUE(early.command("USER site").startsWith("331"));
    EXPECT_TRUE(early.command("PASS Sesame-42").startsWith("421")) << "the right password, from a blocked address";
    RawFtpClient late;
    late.control.bind(QHostAddress("127.0.0.2"));
    late.control.connectToHost("127.0.0.1", server.ServerPort());
    EXPECT_TRUE(late.reply().startsWith("421"));
    EXPECT_TRUE(late.closed());

    int reported = 0;
    for (const FtpLogin& l : logins)
        reported += l.remoteAddress == "127.0.0.2" && !l.quietRefusal ? 1 : 0;
    EXPECT_EQ(reported, 1) << "one refusal of the burst on its own line";
    EXPECT_EQ(logins.back().remoteAddress, "127.0.0.3");
    EXPECT_FALSE(logins.back().quietRefusal);
    EXPECT_EQ(errorsWith("turned away for"),
              std::vector<QByteArray>{"127.0.0.2 turned away for 15 min after 10 refused log-ins in 0 s"});
}

// A good log-in does not wipe the refusals before it: a guesser sharing a
// site PC's address, guessing between that PC's transfers, is turned away
// like any other, and the PC with it until the block ends.
TEST_F(FtpServerTest, GuessingBetweenASitePcsGoodLogInsIsTurnedAwayAllTheSame)
{
    server.SetPeers({QHostAddress("127.0.0.9")});
    for (int i = 0; i < limits.logIns.refusalsToBlock; ++i) {
        RawFtpClient pc;
        ASSERT_TRUE(pc.connect("127.0.0.1", server.ServerPort(), "127.0.0.9")) << i;
        EXPECT_TRUE(pc.logIn("site", "Sesame-42")) << i;
        RawFtpClient guesser;
        ASSERT_TRUE(guesser.connect("127.0.0.1", server.ServerPort(), "127.0.0.9")) << i;
        EXPECT_TRUE(guesser.command("USER site").startsWith("331"));
        EXPECT_TRUE(guesser.command("PASS guess" + QByteArray::number(i)).startsWith("530")) << i;
    }
    RawFtpClient after;
    after.control.bind(QHostAddress("127.0.0.9"));
    after.control.connectToHost("127.0.0.1", server.ServerPort());
    EXPECT_TRUE(after.reply().startsWith("421")) << "the guessing goes on unhindered";
    EXPECT_EQ(errorsWith("turned away for"),
              std::vector<QByteArray>{"127.0.0.9 turned away for 15 min after 10 refused log-ins in 0 s"});
}

// A guesser taking a new address every few tries stays below each
// address's limit; the limit over all addresses turns every address away,
// the site's PCs excepted, even on connections opened before. A site PC's
// own refusals do not count towards it.
TEST_F(FtpServerTest, GuessingFromManyAddressesTurnsAwayAllButTheSitePcs)
{
    limits.logIns.strangerRefusalsToBlock = 6;
    server.SetLimits(limits);
    server.SetPeers({QHostAddress("127.0.0.9")});
    const auto guess = [&](const QByteArray& from, int times) {
        RawFtpClient guesser;
        ASSERT_TRUE(guesser.connect("127.0.0.1", server.ServerPort(), from)) << from.constData();
        for (int i = 0; i < times; ++i) {
            EXPECT_TRUE(guesser.command("USER site").startsWith("331"));
            EXPECT_TRUE(guesser.command("PASS guess").startsWith("530")) << from.constData() << ' ' << i;
        }
    };
    guess("127.0.0.9", 2);
    RawFtpClient early;
    ASSERT_TRUE(early.connect("127.0.0.1", server.ServerPort(), "127.0.0.6"));
    guess("127.0.0.2", 2);
    guess("127.0.0.3", 2);
    guess("127.0.0.4", 1);
    EXPECT_TRUE(errorsWith("turned away").empty()) << "five refusals of strangers";
    guess("127.0.0.4", 1);

    RawFtpClient late;
    late.control.bind(QHostAddress("127.0.0.5"));
    late.control.connectToHost("127.0.0.1", server.ServerPort());
    EXPECT_TRUE(late.reply().startsWith("421")) << "an address that never guessed";
    EXPECT_TRUE(early.command("USER site").startsWith("331"));
    EXPECT_TRUE(early.command("PASS Sesame-42").startsWith("421")) << "the right password, from a stranger";
    RawFtpClient pc;
    ASSERT_TRUE(pc.connect("127.0.0.1", server.ServerPort(), "127.0.0.9"));
    EXPECT_TRUE(pc.logIn("site", "Sesame-42"));
    EXPECT_EQ(errorsWith("turned away"),
              std::vector<QByteArray>{"every address but the site's PCs turned away for 60 min after 6 refused "
                                      "log-ins from 3 addresses in 0 s"});
}

// Only whole commands keep a connection, and a client has a set time to
// log in: one that sends a byte now and then, or talks without logging
// in, is disconnected like a silent one.
TEST_F(FtpServerTest, ClientsThatDribbleOrNeverLogInAreDisconnected)
{
    struct Case {
        const char* what;
        int idleMs, logInMs;
        bool logIn;
        QByteArray sentEachTime;
        QByteArray farewell;
    };
    const QList<Case> cases = {
        {"a byte at a time", 300, 60'000, true, "N", "421 Timeout"},
        {"a byte at a time before a log-in", 300, 60'000, false, "N", "421 Timeout"},
        {"commands, never logging in", 60'000, 300, false, "NOOP\r\n", "421 Log in in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        limits.idleTimeoutMs = c.idleMs;
        limits.logInTimeoutMs = c.logInMs;
        server.SetLimits(limits);
        RawFtpClient client;
        ASSERT_TRUE(client.connect("127.0.0.1", server.ServerPort()));
        if (c.logIn) {
            ASSERT_TRUE(client.logIn("site", "Sesame-42"));
        }
        const bool closed = PumpUntil(
            [&] {
                client.control.write(c.sentEachTime);
                PumpFor(50);
                client.received += client.control.readAll();
                return client.control.state() == QAbstractSocket::UnconnectedState;
            },
            30000);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(client.received.contains(c.farewell)) << client.received.constData();
    }
}

// Clients from elsewhere holding every other connection leave one for
// the site's PCs.
TEST_F(FtpServerTest, OneConnectionIsKeptForTheSitePcs)
{
    server.SetPeers({QHostAddress("127.0.0.9")});
    std::vector<std::unique_ptr<RawFtpClient>> strangers;
    for (int i = 0; i < FtpServer::MaxSessions - 1; ++i) {
        strangers.push_back(std::make_unique<RawFtpClient>());
        ASSERT_TRUE(strangers.back()->connect("127.0.0.1", server.ServerPort(), "127.0.0." + QByteArray::number(2 + i / 4)))
            << i;
    }
    RawFtpClient stranger;
    EXPECT_FALSE(stranger.connect("127.0.0.1", server.ServerPort(), "127.0.0.7")) << "the last one is kept";
    RawFtpClient peer;
    ASSERT_TRUE(peer.connect("127.0.0.1", server.ServerPort(), "127.0.0.9"));
    EXPECT_TRUE(peer.logIn("site", "Sesame-42"));
    EXPECT_EQ(errorsWith("turned away").size(), 1u);
}

// A name's bytes are the file's: names sent in another code page that
// differ in a non-ASCII letter are different files. A name too long for
// the file system is refused, and the log shows only its start.
TEST_F(FtpServerTest, NamesKeepTheirBytesAndTheLogCutsLongOnes)
{
    RawFtpClient raw;
    ASSERT_TRUE(raw.connect("127.0.0.1", server.ServerPort()));
    ASSERT_TRUE(raw.logIn("site", "Sesame-42"));
    const QByteArray longName = QByteArray(300, 'n') + ".dat";
    struct Case {
        QByteArray name;
        QByteArray outcome;
    };
    const QList<Case> cases = {
        {"caf\xe9.dat", "226"}, {"caf\xe8.dat", "226"}, {"caf\xc3\xa9.dat", "226"}, {longName, "451"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toHex().constData());
        ASSERT_TRUE(raw.openData("127.0.0.1"));
        EXPECT_TRUE(raw.command("STOR " + c.name).startsWith("150"));
        raw.data.write(c.name);
        raw.data.disconnectFromHost();
        EXPECT_TRUE(raw.reply().startsWith(c.outcome));
        raw.data.abort();
    }
    for (const Case& c : cases.mid(0, 3)) {
        // Opened by its bytes: a name that is no text can't be given as one.
        QFile f;
        const int fd = ::open((rt::PathBytes(in()) + c.name).constData(), O_RDONLY);
        ASSERT_GE(fd, 0) << c.name.toHex().constData();
        ASSERT_TRUE(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        EXPECT_EQ(f.readAll(), c.name);
    }
    // Listed by their bytes, which text can't tell apart; removed by them
    // too, for the same reason.
    QByteArrayList names;
    DIR* folder = ::opendir(rt::PathBytes(in()).constData());
    ASSERT_NE(folder, nullptr);
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QByteArrayList{"caf\xc3\xa9.dat", "caf\xe8.dat", "caf\xe9.dat"})) << "nothing left of the refused one";
    for (const QByteArray& name : names)
        ::unlink((rt::PathBytes(in()) + name).constData());
    const std::vector<QByteArray> cut = errorsWith("could not be stored");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(cut[0].startsWith(QByteArray(100, 'n') + "... could not be stored: ")) << cut[0].constData();
}

// A disk that fills during an upload: nothing is stored, the client hears
// so, and the line says why in the system's words. The file-size limit of
// the process stands in where no small file system can be mounted.
TEST_F(FtpServerTest, AnUploadThatMeetsAFullDiskSaysWhy)
{
    struct Case {
        const char* name;
        const char* why;
        bool sizeLimit;
    };
    for (const Case& c : {Case{"Full.dat", "No space left on device", false}, Case{"Big.dat", "File too large", true}}) {
        SCOPED_TRACE(c.name);
        errors.clear();
        std::unique_ptr<SmallFileSystem> disk;
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (c.sizeLimit) {
            rlimit small = old;
            small.rlim_cur = 256 * 1024 + 1000; // a write that only partly fits
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        } else {
            disk = std::make_unique<SmallFileSystem>(in(), 256 * 1024);
            if (!disk->mounted()) {
                std::signal(SIGXFSZ, oldSignal);
                std::cout << "skipped: " << disk->why().constData() << "\n";
                continue;
            }
        }
        RawFtpClient raw;
        ASSERT_TRUE(raw.connect("127.0.0.1", server.ServerPort()));
        ASSERT_TRUE(raw.logIn("site", "Sesame-42"));
        ASSERT_TRUE(raw.openData("127.0.0.1"));
        EXPECT_TRUE(raw.command("STOR " + QByteArray(c.name)).startsWith("150"));
        raw.data.write(QByteArray(1024 * 1024, 'x'));
        raw.data.disconnectFromHost();
        QByteArray outcome;
        for (int i = 0; i < 6 && outcome.isEmpty(); ++i) // each waits 5 s at most
            outcome = raw.reply();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
        EXPECT_TRUE(outcome.startsWith("451")) << outcome.constData();
        EXPECT_FALSE(QFile::exists(in(c.name)));
        const std::vector<QByteArray> lines = errorsWith("could not be stored");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], QByteArray(c.name) + " could not be stored: " + c.why);
    }
}

// The 226 tells the client it may forget the file: it leaves only once the
// file is in place, the receiving folder synced after the rename, while the
// server serves other clients; a folder's sync that fails answers 451.
TEST_F(FtpServerTest, The226LeavesOnlyOnceTheReceivingFolderIsSynced)
{
    for (const int error : {0, EIO}) {
        SCOPED_TRACE(error == 0 ? "synced" : "the folder's sync fails");
        errors.clear();
        received.clear();
        HeldFolderSyncs disk(true);
        RawFtpClient raw;
        ASSERT_TRUE(raw.connect("127.0.0.1", server.ServerPort()));
        ASSERT_TRUE(raw.logIn("site", "Sesame-42"));
        ASSERT_TRUE(raw.openData("127.0.0.1"));
        EXPECT_TRUE(raw.command("STOR Held.dat").startsWith("150"));
        raw.data.write("held bytes");
        raw.data.disconnectFromHost();
        ASSERT_TRUE(PumpUntil([&] { return read(in("Held.dat")) == "held bytes" && disk.Seen() >= 1; }))
            << "renamed, and the folder's sync is out";
        RawFtpClient other;
        EXPECT_TRUE(other.connect("127.0.0.1", server.ServerPort()) && other.logIn("site", "Sesame-42"))
            << "others are served meanwhile";
        raw.received += raw.control.readAll();
        EXPECT_EQ(raw.received, "") << "no answer while the folder's sync is out";
        EXPECT_TRUE(received.empty());

        disk.FailNext(error);
        disk.Hold(false);
        const QByteArray outcome = raw.reply();
        EXPECT_TRUE(outcome.startsWith(error == 0 ? "226" : "451")) << outcome.constData();
        EXPECT_EQ(received.size(), error == 0 ? 1u : 0u);
        EXPECT_EQ(errorsWith("could not be stored").size(), error == 0 ? 0u : 1u);
        QFile::remove(in("Held.dat"));
    }
    // A failed folder sync began the durability point's failure episode:
    // it ends in this test, not in the next one.
    TempProgramFolder().EndFailureEpisode();
}

// A client that does not wait for an upload's 226 before its next commands
// hears each command's one reply in order, the upload's first: they wait
// unread until the file is stored or not. Held here while the upload
// waits for the receiving folder's sync (or, in one row, while its data
// still arrives); a client that leaves then still has its file's fate
// said (FileReceived, or a line).
TEST_F(FtpServerTest, CommandsSentBeforeAnUploadsOutcomeAreAnsweredAfterItInOrder)
{
    struct Case {
        const char* what;
        QByteArray sent;      // on the control connection, before A.dat's outcome
        bool duringTransfer;  // sent while A.dat's data still arrives
        int syncError;        // A.dat's folder sync fails with this
        bool hangUp;          // the client closes its control connection instead
        std::vector<QByteArray> codes; // the replies from A.dat's outcome on
        QByteArray a, b;      // what A.dat and B.dat then hold
        std::vector<QByteArray> received;
        bool outlastsIdleTime = false; // A.dat's folder sync is held longer than a client may be idle
    };
    const QByteArray none = "<missing>";
    const std::vector<Case> cases = {
        {"a second upload", "EPSV\r\nSTOR B.dat\r\n", false, 0, false, {"226", "229", "150", "226"}, "first", "second",
         {"A.dat", "B.dat"}},
        {"a second upload, sent while the first's data arrives", "EPSV\r\nSTOR B.dat\r\n", true, 0, false,
         {"226", "229", "150", "226"}, "first", "second", {"A.dat", "B.dat"}},
        {"the same name again", "EPSV\r\nSTOR A.dat\r\n", false, 0, false, {"226", "229", "150", "226"}, "second", none,
         {"A.dat", "A.dat"}},
        {"a STOR without its own EPSV", "STOR B.dat\r\n", false, 0, false, {"226", "425"}, "first", none, {"A.dat"}},
        {"NOOP", "NOOP\r\n", false, 0, false, {"226", "200"}, "first", none, {"A.dat"}},
        // No connection outlives the idle time, not even one waiting for
        // the disk; the file is stored all the same.
        {"NOOP, the disk slower than a client may be idle", "NOOP\r\n", false, 0, false, {"421"}, "first", none,
         {"A.dat"}, true},
        {"ABOR", "ABOR\r\n", false, 0, false, {"226", "502"}, "first", none, {"A.dat"}},
        {"QUIT", "QUIT\r\n", false, 0, false, {"226", "221"}, "first", none, {"A.dat"}},
        {"QUIT, the folder's sync fails", "QUIT\r\n", false, EIO, false, {"451", "221"}, {}, none, {}},
        {"the client leaves", {}, false, 0, true, {}, "first", none, {"A.dat"}},
        {"the client leaves, the folder's sync fails", {}, false, EIO, true, {}, {}, none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        received.clear();
        QFile::remove(in("A.dat"));
        QFile::remove(in("B.dat"));
        limits.idleTimeoutMs = c.outlastsIdleTime ? WaitMs(1000) : FtpServerLimits().idleTimeoutMs;
        server.SetLimits(limits);
        HeldFolderSyncs disk(true);
        RawFtpClient raw;
        ASSERT_TRUE(raw.connect("127.0.0.1", server.ServerPort()));
        ASSERT_TRUE(raw.logIn("site", "Sesame-42"));
        ASSERT_TRUE(raw.openData("127.0.0.1"));
        ASSERT_TRUE(raw.command("STOR A.dat").startsWith("150"));
        raw.data.write("first");
        raw.data.flush();
        if (!c.duringTransfer) {
            raw.data.disconnectFromHost();
            ASSERT_TRUE(PumpUntil([&] { return disk.Seen() >= 1; })) << "A.dat waits for its folder's sync";
        }
        if (c.hangUp) {
            raw.control.abort();
        } else {
            raw.control.write(c.sent);
            raw.control.flush();
        }
        // The server has read them, had it meant to, once it has served
        // another client since.
        RawFtpClient other;
        ASSERT_TRUE(other.connect("127.0.0.1", server.ServerPort()) && other.logIn("site", "Sesame-42"));
        if (!c.hangUp) {
            raw.received += raw.control.readAll();
            EXPECT_EQ(raw.received, "") << "nothing before A.dat's outcome";
        }
        if (c.duringTransfer) {
            raw.data.disconnectFromHost();
            ASSERT_TRUE(PumpUntil([&] { return disk.Seen() >= 1; })) << "A.dat waits for its folder's sync";
        }
        // The client waits for the disk, not the other way round.
        if (c.outlastsIdleTime) {
            PumpFor(limits.idleTimeoutMs * 3 / 2);
        }

        disk.FailNext(c.syncError);
        disk.Hold(false);
        QTcpSocket second;
        std::vector<QByteArray> codes;
        for (size_t i = 0; i < c.codes.size(); ++i) {
            const QByteArray line = raw.reply();
            codes.push_back(line.left(3));
            if (line.startsWith("229")) {
                second.bind(raw.control.localAddress());
                second.connectToHost("127.0.0.1", quint16(line.mid(line.indexOf("|||") + 3).split('|').value(0).toUInt()));
                ASSERT_TRUE(second.waitForConnected(WaitMs(30000)));
                second.write("second");
                second.disconnectFromHost();
            }
        }
        EXPECT_EQ(codes, c.codes);
        if (c.codes.empty() || c.codes.back() == "221" || c.codes.back() == "421") {
            EXPECT_TRUE(raw.closed());
        }
        ASSERT_TRUE(PumpUntil([&] { return received.size() + errorsWith("could not be stored").size() >= 1; }))
            << "A.dat's fate is said";
        // One whose folder's sync failed may be there or not.
        if (!c.a.isNull()) {
            EXPECT_EQ(read(in("A.dat")), c.a);
        }
        EXPECT_EQ(read(in("B.dat")), c.b);
        EXPECT_EQ(received, c.received);
        const std::vector<QByteArray> failed = errorsWith("could not be stored");
        ASSERT_EQ(failed.size(), c.syncError == 0 ? 0u : 1u);
        if (c.syncError != 0) {
            EXPECT_TRUE(failed[0].startsWith("A.dat could not be stored: ")) << failed[0].constData();
        }
    }
    QFile::remove(in("A.dat"));
    QFile::remove(in("B.dat"));
    // The failed folder syncs began the durability point's failure episode:
    // it ends in this test, not in the next one.
    TempProgramFolder().EndFailureEpisode();
}

// The memory this process has allocated and not freed, in kB: what the
// server holds, and the test's own clients, but nothing freed that the
// allocator (or a sanitizer's quarantine) keeps back.
qint64 HeapInUseKb()
{
#ifdef FTP_TEST_SANITIZER_HEAP
    return qint64(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 m = mallinfo2();
    return qint64((m.uordblks + m.hblkhd) / 1024);
#endif
}

// The most of it in use since this was made.
class PeakHeap {
public:
    qint64 Growth() const { return largest_ - before_; }
    qint64 Before() const { return before_; }
    void Measure() { largest_ = std::max(largest_, HeapInUseKb()); }

private:
    qint64 before_ = HeapInUseKb();
    qint64 largest_ = before_;
};

// An upload whose file has arrived whole and waits to take its name.
struct HeldUpload {
    RawFtpClient client;

    // Connected from `from`, logged in, and the file sent ("bytes of
    // <name>"): true once the server has taken it whole and closed its
    // side of the data connection, as it does when the commit is out.
    bool start(quint16 port, const QByteArray& from, const QByteArray& name)
    {
        if (!client.connect("127.0.0.1", port, from) || !client.logIn("site", "Sesame-42")
            || !client.openData("127.0.0.1") || !client.command("STOR " + name).startsWith("150"))
            return false;
        client.data.write("bytes of " + name);
        if (!PumpUntil([&] { return client.data.bytesToWrite() == 0; }))
            return false;
        // Only this side is closed: the other's close then says the server is done with the data.
        ::shutdown(int(client.data.socketDescriptor()), SHUT_WR);
        return PumpUntil([&] { return client.data.state() == QAbstractSocket::UnconnectedState; });
    }
};

// A disk that hangs keeps no client past the idle time: each session
// waiting for its upload's folder sync gets its 421 then, while its upload,
// still on its way to its name, counts against the limits for the clients
// from elsewhere until it ends. The site's PCs get in again at once, and
// each file's fate is said once the disk answers.
TEST_F(FtpServerTest, SessionsWaitingForAHungDiskEndAtTheIdleTimeAndLetTheSitePcsIn)
{
    limits.idleTimeoutMs = WaitMs(4000);
    server.SetLimits(limits);
    server.SetPeers({QHostAddress("127.0.0.9")});
    HeldFolderSyncs disk(true);
    // Every connection taken: 15 from elsewhere (four addresses), the last by a site PC.
    std::vector<std::unique_ptr<HeldUpload>> held;
    for (int i = 0; i < FtpServer::MaxSessions; ++i) {
        const QByteArray from = i + 1 == FtpServer::MaxSessions ? "127.0.0.9" : "127.0.0." + QByteArray::number(2 + i / 4);
        held.push_back(std::make_unique<HeldUpload>());
        ASSERT_TRUE(held.back()->start(server.ServerPort(), from, "H" + QByteArray::number(i) + ".dat")) << i;
    }
    {
        RawFtpClient sitePc;
        EXPECT_FALSE(sitePc.connect("127.0.0.1", server.ServerPort(), "127.0.0.9")) << "every connection is taken";
    }

    const bool allEnded = PumpUntil(
        [&] {
            return std::all_of(held.begin(), held.end(), [](const auto& h) {
                return h->client.control.state() == QAbstractSocket::UnconnectedState;
            });
        },
        limits.idleTimeoutMs + 20000);
    ASSERT_TRUE(allEnded) << "no session outlives the idle time";
    for (const auto& h : held) {
        h->client.received += h->client.control.readAll();
        EXPECT_TRUE(h->client.received.startsWith("421 Timeout")) << h->client.received.constData();
    }
    EXPECT_TRUE(received.empty()) << "nothing is stored while the disk hangs";

    {
        RawFtpClient stranger;
        EXPECT_FALSE(stranger.connect("127.0.0.1", server.ServerPort(), "127.0.0.7"))
            << "the uploads on their way still count for clients from elsewhere";
    }
    RawFtpClient sitePc;
    ASSERT_TRUE(sitePc.connect("127.0.0.1", server.ServerPort(), "127.0.0.9"));
    EXPECT_TRUE(sitePc.logIn("site", "Sesame-42"));

    disk.Hold(false);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == held.size(); })) << "each file's fate is said";
    for (size_t i = 0; i < held.size(); ++i) {
        const QByteArray name = "H" + QByteArray::number(qulonglong(i)) + ".dat";
        EXPECT_EQ(read(in(QString::fromLatin1(name))), "bytes of " + name);
    }
    EXPECT_TRUE(errorsWith("could not be stored").empty());
    RawFtpClient stranger;
    EXPECT_TRUE(stranger.connect("127.0.0.1", server.ServerPort(), "127.0.0.7"))
        << "once the uploads ended they no longer count";
}

// Clients that leave while their uploads wait for a hung disk are still
// counted until each upload ends: however many come and go, the server
// holds no more uploads than it has connections, and the memory in use
// grows by less than 2 MB (300 of them held 16 MB when they were not
// counted).
TEST_F(FtpServerTest, ClientsLeavingWhileTheDiskHangsAreCountedUntilTheirUploadsEnd)
{
    constexpr int Clients = 300;
    constexpr qint64 BoundKb = 2048;
    server.SetPeers({QHostAddress("127.0.0.9")});
    PeakHeap memory;
    int started = 0;
    {
        HeldFolderSyncs disk(true);
        for (int i = 0; i < Clients; ++i) {
            HeldUpload leaver;
            if (leaver.start(server.ServerPort(), "127.0.0." + QByteArray::number(2 + i % 6),
                             "L" + QByteArray::number(i) + ".dat"))
                ++started;
            // Its upload on its way to its name, the client leaves.
            leaver.client.control.abort();
            memory.Measure();
        }
        EXPECT_EQ(started, FtpServer::MaxSessions - FtpServer::PeerSessions)
            << "the others are turned away while the uploads wait";
        EXPECT_LE(memory.Growth(), BoundKb) << "kB, from " << memory.Before();
        RawFtpClient sitePc;
        ASSERT_TRUE(sitePc.connect("127.0.0.1", server.ServerPort(), "127.0.0.9"));
        EXPECT_TRUE(sitePc.logIn("site", "Sesame-42")) << "the site's PCs still get in";
    }
    // Released: each upload held has its name, and its place is free again.
    ASSERT_TRUE(PumpUntil([&] { return int(received.size()) == started; }));
    EXPECT_TRUE(errorsWith("could not be stored").empty());
    RawFtpClient stranger;
    EXPECT_TRUE(stranger.connect("127.0.0.1", server.ServerPort(), "127.0.0.7"));
}

// A client that sends a long run of uploads and commands without waiting
// has only the command being answered read: the rest waits in the
// network, not in the server's memory: the memory in use grows by less
// than 1 MB (with 24 uploads it grew by 2 MB when each upload read on).
TEST_F(FtpServerTest, AClientPipeliningUploadsHasOneCommandLineHeld)
{
    constexpr int Uploads = 24;
    constexpr qint64 BoundKb = 1024;
    // Sent after the uploads: more than the server could hold for each.
    // Long lines, so that their short replies leave no doubt the client reads.
    const QByteArray noop = "NOOP " + QByteArray(1000, 'x') + "\r\n";
    const qint64 Noops = Uploads * 70 * 1024 / noop.size();
    RawFtpClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.ServerPort()));
    ASSERT_TRUE(client.logIn("site", "Sesame-42"));
    PeakHeap memory;
    QByteArray uploads;
    for (int i = 0; i < Uploads; ++i)
        uploads += "EPSV\r\nSTOR P" + QByteArray::number(i) + ".dat\r\n";
    client.control.write(uploads);
    qint64 noopsSent = 0, noopsAnswered = 0;
    std::vector<QByteArray> outcomes;
    std::vector<std::unique_ptr<QTcpSocket>> data;
    const auto done = [&] {
        memory.Measure();
        // Sent only as the network takes it: the client holds little itself.
        if (noopsSent < Noops && client.control.bytesToWrite() == 0) {
            const qint64 n = std::min<qint64>(Noops - noopsSent, 16);
            client.control.write(noop.repeated(n));
            noopsSent += n;
        }
        client.received += client.control.readAll();
        qsizetype end;
        while ((end = client.received.indexOf('\n')) >= 0) {
            const QByteArray line = client.received.left(end);
            client.received.remove(0, end + 1);
            if (line.startsWith("200")) {
                ++noopsAnswered;
            } else if (line.startsWith("229")) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->bind(client.control.localAddress());
                socket->connectToHost("127.0.0.1", quint16(line.mid(line.indexOf("|||") + 3).split('|').value(0).toUInt()));
                socket->write("upload " + QByteArray::number(qulonglong(data.size())));
                socket->disconnectFromHost();
                data.push_back(std::move(socket));
            } else if (!line.startsWith("150")) {
                outcomes.push_back(line.left(3));
            }
        }
        return noopsAnswered == Noops || client.control.state() != QAbstractSocket::ConnectedState;
    };
    ASSERT_TRUE(PumpUntil(done, 60000)) << noopsAnswered << " of " << Noops;
    EXPECT_EQ(outcomes, std::vector<QByteArray>(Uploads, "226"));
    EXPECT_EQ(received.size(), size_t(Uploads));
    EXPECT_EQ(read(in("P23.dat")), "upload 23");
    EXPECT_LE(memory.Growth(), BoundKb) << "kB, from " << memory.Before();
    EXPECT_TRUE(errors.empty()) << errors.front().constData();
}

// A command line may be 1,024 bytes long with its "\r": the longest is
// answered, one byte more ends the connection, whether it comes at once or
// waits behind an upload's outcome.
TEST_F(FtpServerTest, CommandLinesUpToTheLimitAreAnsweredAndLongerOnesEndTheConnection)
{
    // A NOOP line of this many bytes with its line end.
    const auto noop = [](int bytes) { return "NOOP " + QByteArray(bytes - 7, 'x') + "\r\n"; };
    struct Case {
        const char* what;
        QByteArray line;
        bool afterUpload;
        QByteArray answer;
    };
    const std::vector<Case> cases = {
        {"the longest line", noop(1025), false, "200 OK"},
        {"a byte too long", noop(1026), false, "500 Line too long"},
        {"the longest line, behind an upload", noop(1025), true, "200 OK"},
        {"a byte too long, behind an upload", noop(1026), true, "500 Line too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawFtpClient client;
        ASSERT_TRUE(client.connect("127.0.0.1", server.ServerPort()));
        ASSERT_TRUE(client.logIn("site", "Sesame-42"));
        if (c.afterUpload) {
            ASSERT_TRUE(client.openData("127.0.0.1"));
            client.control.write("STOR Long.dat\r\n" + c.line);
            ASSERT_TRUE(client.reply().startsWith("150"));
            client.data.write("long");
            client.data.disconnectFromHost();
            EXPECT_TRUE(client.reply().startsWith("226"));
        } else {
            client.control.write(c.line);
        }
        EXPECT_TRUE(client.reply().startsWith(c.answer));
        if (c.answer.startsWith("500")) {
            EXPECT_TRUE(client.closed());
        } else {
            EXPECT_TRUE(client.command("NOOP").startsWith("200")) << "still served";
        }
    }
}

} // namespace
