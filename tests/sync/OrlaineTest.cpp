// Start-up, the poll and the orderly stop of the service object.
#include "SyncFixture.h"
#include "support/SmallFileSystem.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/RawFtpClient.h"

#include <QTcpServer>
#include <cerrno>


// Counts the emissions of a signal.
struct Emissions {
    // This accepts any Orlaine signal, whatever its arguments, because the lambda ignores them. It
    // counts only the emissions made after the object is built.
    template <typename Signal>
    Emissions(Orlaine& sender, Signal signal)
    {
        QObject::connect(&sender, signal, [this] { ++n; });
    }
    int count() const { return n; }
    int n = 0;
};

// Every test starts with sync.ini carrying the site password, so the built-in-password warning
// stays out of the logs unless a test rewrites sync.ini.
class OrlaineTest : public SyncFixture {
protected:
    OrlaineTest()
    {
        EnsureApplication();
        writeSyncIni("[FTP]\r\nFtpPassword=Sesame-42\r\n");
    }
    bool exists(const QString& relative) const { return QFileInfo::exists(folder.file(relative)); }
};

TEST_F(OrlaineTest, StartUpMakesTheMissingFoldersAndLogsTheVersion)
{
    // A file that is already in Sync/Out must still be there after start-up, which shows that
    // making the missing folders does not empty the existing ones.
    QDir(folder.path()).mkpath("Sync/Out");
    folder.write("Sync/Out/keep.txt", "kept");
    Orlaine service(false);
    ASSERT_TRUE(service.Start());
    for (const char* sub : {"Sync", "Sync/In", "Sync/Out", "Sync/Temp", "Sync/Ctrl"})
        EXPECT_TRUE(QFileInfo(folder.file(sub)).isDir()) << sub;
    EXPECT_EQ(folder.read("Sync/Out/keep.txt"), "kept");
    EXPECT_EQ(eventLog(), "14:12:26 10:20:30 : Sync Service Start - v2.4.17\r\n"
                          "14:12:26 10:20:30 :  - Server Start\r\n");
    // "Folders created" is in the grid but not in the file, because the file takes only the forced
    // lines here.
    EXPECT_EQ(service.Log().Entries().at(1).text, "Folders created");
    EXPECT_TRUE(service.Server().IsListening());
    EXPECT_EQ(service.Server().ServerPort(), port);
    EXPECT_TRUE(service.Engine().tmrTX().isActive());
    EXPECT_EQ(service.Engine().tmrTX().interval(), 90);
    EXPECT_EQ(service.Status().Key, 0);
    EXPECT_EQ(service.TestAddress(), "127.0.0.1");
    EXPECT_TRUE(service.SyncTimer().isActive());
    EXPECT_EQ(service.SyncTimer().interval(), 3872);
    // CloseDown must stop both the listening server and the transmit timer, and write "Server
    // Stop" before "Sync Service End".
    service.CloseDown();
    EXPECT_FALSE(service.Server().IsListening());
    EXPECT_FALSE(service.Engine().tmrTX().isActive());
    EXPECT_TRUE(eventLog().endsWith(" :  - Server Stop\r\n14:12:26 10:20:30 : Sync Service End - v2.4.17\r\n"));
}

TEST_F(OrlaineTest, ASecondCopyLogsOneLineAndTouchesNothing)
{
    Orlaine first(false);
    ASSERT_TRUE(first.Start());
    // Sync is removed between the two starts, so if it existed afterwards, the second copy would
    // have made it.
    QDir(folder.file("Sync")).removeRecursively();
    const QByteArray before = eventLog();

    Orlaine second(false);
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(eventLog(), before + "14:12:26 10:20:30 : Sync Service Start - Aborting - previous instance detected\r\n");
    EXPECT_FALSE(exists("Sync"));
    EXPECT_FALSE(folder.read("sync.ini").contains("[Test]"));
    EXPECT_FALSE(second.SyncTimer().isActive());
    first.CloseDown();
}

// A lock that cannot be made (a full Temp) is no previous instance: the
// event log says why the start ends.
TEST_F(OrlaineTest, AStartWhoseLockCannotBeMadeLogsWhy)
{
    // A small mounted file system over Temp is filled so that the lock cannot be written; the test
    // is skipped where such a mount cannot be made.
    SmallFileSystem temp(folder.file("Temp"), 64 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    ASSERT_TRUE(temp.fill());
    Orlaine service(false);
    EXPECT_FALSE(service.Start());
    EXPECT_FALSE(eventLog().contains("previous instance")) << eventLog().constData();
    EXPECT_TRUE(eventLog().contains("Sync Service Start - Aborting - cannot make the lock file ")) << eventLog().constData();
    EXPECT_TRUE(eventLog().contains("No space left on device")) << eventLog().constData();
}

TEST_F(OrlaineTest, TheShutdownFlagStopsTheServiceOnceAndIsLeftInPlace)
{
    Orlaine service(false);
    ASSERT_TRUE(service.Start());
    service.SetTestAddress("10.1.2.3");
    Emissions finished(service, &Orlaine::finished);
    folder.write("Temp/co49430.qgf", "");
    makeFile("Data/a.dat");
    folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=\\Data\\a.dat\r\nDestination=10.0.0.2\r\n");

    // The second poll runs after the flag has been seen: the one "Sync Service End" line and the
    // empty queue show that it neither stops the service again nor reads data.ctl.
    service.tmrSync_Timer();
    service.tmrSync_Timer();
    service.CloseDown();

    EXPECT_FALSE(service.SyncTimer().isActive());
    EXPECT_EQ(service.Queue().Count(), 0) << "nothing else of the poll runs";
    EXPECT_TRUE(exists("Temp/co49430.qgf"));
    EXPECT_EQ(eventLog().count("Sync Service End - v2.4.17"), 1);
    EXPECT_TRUE(folder.read("sync.ini").contains("IP=10.1.2.3"));
    // finished is not emitted from within CloseDown; it comes later through the event loop, within
    // the 30 s pumped below.
    EXPECT_EQ(finished.count(), 0) << "the end follows after a pause";
    EXPECT_TRUE(PumpUntil([&] { return finished.count() == 1; }, 30000));
}

TEST_F(OrlaineTest, ThePollQueuesAControlFileAndShowsTheWindowOnShowMe)
{
    Orlaine service(false);
    ASSERT_TRUE(service.Start());
    Emissions status(service, &Orlaine::statusChanged);
    Emissions show(service, &Orlaine::showRequested);
    makeFile("Data/a.dat");
    folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\a.dat\r\nDestination=10.0.0.2\r\n");
    folder.write("Sync/Ctrl/show.me", "");

    // One poll handles both the control file and show.me: the status changes once and the window
    // request comes once, while data.ctl is deleted later, once its entry is kept.
    service.tmrSync_Timer();

    EXPECT_EQ(service.Status().QueueSize, 1);
    EXPECT_EQ(service.Status().Key, 1);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(show.count(), 1);
    EXPECT_FALSE(exists("Sync/Ctrl/show.me"));
    EXPECT_TRUE(PumpUntil([&] { return !exists("Sync/Ctrl/data.ctl"); })) << "deleted once its entry is kept";

    // Clear empties the queue but leaves Key at 1, and it emits statusChanged a second time.
    service.cmdClear_Click();
    EXPECT_EQ(service.Status().QueueSize, 0);
    EXPECT_EQ(service.Status().Key, 1);
    EXPECT_EQ(status.count(), 2);
    service.CloseDown();
}

TEST_F(OrlaineTest, OkEndsTheProgramOnlyInDeveloperMode)
{
    {
        // The inner block ends this object before the developer one is made on the same folder.
        Orlaine service(false);
        ASSERT_TRUE(service.Start());
        EXPECT_FALSE(service.cmdClose_Click());
        EXPECT_TRUE(service.SyncTimer().isActive());
        service.CloseDown();
    }
    Orlaine developer(true);
    ASSERT_TRUE(developer.Start());
    Emissions finished(developer, &Orlaine::finished);
    // In developer mode OK emits finished at once, without the pause the shutdown flag brings.
    EXPECT_TRUE(developer.cmdClose_Click());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(developer.SyncTimer().isActive());
}

TEST_F(OrlaineTest, PlusQueuesOnlyTheDeveloperFilesThatExist)
{
    Orlaine service(false);
    ASSERT_TRUE(service.Start());
    folder.write("2.log", "x");
    // Only 2.log is written, so exactly one of the developer files is queued, addressed to the
    // loopback address.
    service.cmdTest2_Click();
    ASSERT_EQ(service.Queue().Count(), 1);
    EXPECT_EQ(service.Queue().Item(0).DestinationIp, "127.0.0.1");
    EXPECT_TRUE(service.Queue().Item(0).TransferFilename.endsWith("/2.log"));
    service.CloseDown();
}

TEST_F(OrlaineTest, TheServerTakesOnlyTheSiteLogInAndARefusalAlwaysReachesTheLogFile)
{
    Orlaine service(false);
    ASSERT_TRUE(service.Start());
    FtpServerLimits quick;
    // The short first delay keeps the refused log-ins from slowing the test.
    quick.logIns.firstDelayMs = 5;
    service.Server().SetLimits(quick);
    FtpClient client;
    client.Port = port;
    bool done = false;
    QObject::connect(&client, &FtpClient::Finished, [&] { done = true; });
    // Each try closes its client afterwards, so every log-in is made on a fresh connection.
    const auto login = [&](const QByteArray& user, const QByteArray& password) {
        done = false;
        client.Login("127.0.0.1", user, password);
        PumpUntil([&] { return done; }, 30000);
        const bool in = client.GetState() == FtpClient::LoggedIn;
        client.Close();
        return in;
    };
    // The password differs from the site's only in case and is refused, and the next try, with the
    // wrong user, falls in the same burst, so the file gets one line for the two tries.
    EXPECT_FALSE(login(DefaultFtpUser, "sesame-42"));
    EXPECT_FALSE(login("ODUQBT", "Sesame-42"));
    EXPECT_EQ(eventLog().count(" : 127.0.0.1 - remote system supplied incorrect connection credentials\r\n"), 1)
        << "the second is one of the same burst: " << eventLog().constData();
    EXPECT_TRUE(login(DefaultFtpUser, "Sesame-42"));
    EXPECT_FALSE(eventLog().contains("more refused")) << "a good log-in does not end the burst";
    EXPECT_FALSE(eventLog().contains("Remote system initiated a connection")) << "not forced";
    EXPECT_EQ(service.Log().Entries().at(0).text, "Remote system initiated a connection");
    service.CloseDown();
    // The 1 counts the second refused try of the burst, which is written only when CloseDown stops
    // the server.
    EXPECT_TRUE(eventLog().contains(" : Server error - 127.0.0.1: 1 more refused log-ins in 0 s\r\n"))
        << "summed up when the server stops: " << eventLog().constData();
}

// A port that is taken (another program, an earlier copy still closing)
// is named, once, and tried again at [Connections] ListenRetry until it
// comes free; then the server listens with no one's help.
TEST_F(OrlaineTest, APortAlreadyTakenIsNamedAndTriedAgainUntilTheServerListens)
{
    // ListenRetry=1 makes the server retry once a second, so the 2.5 s pumped below spans about
    // two failed tries, which still produce only one error line.
    writeSyncIni("[Connections]\r\nListenRetry=1\r\n");
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port));
    Orlaine service(false);
    Emissions reported(service, &Orlaine::serverProblem);
    ASSERT_TRUE(service.Start());
    const QByteArray portText = "port " + QByteArray::number(port);
    EXPECT_EQ(reported.count(), 1);
    EXPECT_TRUE(service.ServerProblem().contains(portText + ": 10048 Address already in use"))
        << service.ServerProblem().constData();
    EXPECT_EQ(errorLog().count("FtpServer: cannot listen on " + portText + ": 10048 Address already in use; trying "
                               "again every 1 s"),
              1)
        << errorLog().constData();
    EXPECT_TRUE(eventLog().contains(" : Server error - The FTP server could not start")) << eventLog().constData();
    EXPECT_FALSE(eventLog().contains("Server Start")) << "nothing listens";
    EXPECT_TRUE(service.SyncTimer().isActive());
    PumpFor(2500); // tries while the port is taken
    EXPECT_EQ(errorLog().count("cannot listen"), 1) << "one line while it fails";
    EXPECT_EQ(eventLog().count("Server error"), 1) << eventLog().constData();

    other.close();
    ASSERT_TRUE(PumpUntil([&] { return service.Server().IsListening(); }, 10'000));
    EXPECT_EQ(service.Server().ServerPort(), port);
    EXPECT_EQ(errorLog().count("FtpServer: listening on " + portText + " now"), 1) << errorLog().constData();
    EXPECT_TRUE(eventLog().endsWith(" :  - Server Start\r\n")) << eventLog().constData();
    EXPECT_TRUE(service.ServerProblem().isEmpty());

    // Stopped while the port is taken: no more tries.
    service.cmdStop_Click();
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port));
    service.cmdStart_Click();
    EXPECT_FALSE(service.Server().IsListening());
    service.cmdStop_Click();
    other.close();
    PumpFor(2500);
    EXPECT_FALSE(service.Server().IsListening());
    service.CloseDown();
}

TEST_F(OrlaineTest, TheBuiltInPasswordIsWarnedOfAtStartUp)
{
    struct Case {
        QByteArray ini;
        bool warned;
    };
    // The cases are no password in sync.ini, another password, and the site password; only the
    // last one has no warning.
    for (const Case& c : {Case{"", true}, Case{"[FTP]\r\nFtpPassword=kq7\r\n", true},
                          Case{"[FTP]\r\nFtpPassword=Sesame-42\r\n", false}}) {
        SCOPED_TRACE(c.ini.constData());
        folder.write("System/Orlaine.log", "");
        writeSyncIni(c.ini);
        Orlaine service(false);
        // Standard error is captured around Start only, so the warning is counted exactly once.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(service.Start());
        const QByteArray said = QByteArray::fromStdString(testing::internal::GetCapturedStderr());
        const QByteArray warning = "FtpPassword in [FTP] of sync.ini is the built-in one: whoever knows it can store "
                                   "files on this PC; write the site's own there";
        EXPECT_EQ(eventLog().contains(" : Server warning - " + warning), c.warned) << eventLog().constData();
        // Where the operator looks: the unit's journal.
        EXPECT_EQ(said.count(": " + warning + '\n'), c.warned ? 1 : 0) << said.constData();
        service.CloseDown();
    }
}

// The PCs that \System\Tcpr.dat names, enabled or not, by address or by
// host name, find a connection free while clients from elsewhere hold all
// the others.
TEST_F(OrlaineTest, TheSitePcsFindAConnectionFree)
{
    struct Case {
        const char* what;
        QByteArray listed;
        QByteArray from;
    };
    for (const Case& c : {Case{"by address", "127.0.0.9", "127.0.0.9"}, Case{"by host name", "localhost", "127.0.0.1"}}) {
        SCOPED_TRACE(c.what);
        folder.write("System/Tcpr.dat", "[1]\r\nName=" + c.listed + "\r\nDisabled=DISABLED\r\n");
        Orlaine service(false);
        ASSERT_TRUE(service.Start());
        // A name is looked up without blocking: its answer comes later.
        ASSERT_TRUE(PumpUntil([&] { return service.Server().Peers().contains(QHostAddress(QString::fromLatin1(c.from))); },
                              30'000));
        std::vector<std::unique_ptr<RawFtpClient>> strangers;
        for (int i = 0; i < FtpServer::MaxSessions - FtpServer::PeerSessions; ++i) {
            strangers.push_back(std::make_unique<RawFtpClient>());
            ASSERT_TRUE(strangers.back()->connect("127.0.0.1", port, "127.0.0." + QByteArray::number(2 + i / 4))) << i;
        }
        RawFtpClient stranger, peer;
        // A further stranger from a new address is refused, while the listed PC, even though
        // disabled, is still let in.
        EXPECT_FALSE(stranger.connect("127.0.0.1", port, "127.0.0.7"));
        EXPECT_TRUE(peer.connect("127.0.0.1", port, c.from));
        service.CloseDown();
    }
}
