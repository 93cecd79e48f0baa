// Orlaine on a disk whose folders' syncs hang or fail (the slow disk
// preloaded). Its loop waits for none of them: the other PCs are answered
// while a changed history log's stage waits for its folder. A failed one is
// said in Orlaine's words, of the files it keeps, and its end once a later
// folder's sync succeeds.
#include "OrlainePc.h"
#include "support/FtpPeers.h"
#include "support/LoopbackPorts.h"
#include "support/RawFtpClient.h"
#include "support/SpawnedProgram.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

namespace {

class FaultOrlaineFolderSyncTest : public ::testing::Test {
protected:
    FaultOrlaineFolderSyncTest()
    {
        EnsureApplication();
        receiver.address = "127.0.0.2";
        port = FreeLoopbackPort(receiver.address);
    }
    QString url(const QString& name) const
    {
        return "ftp://site:Sesame-42@" + receiver.address + ":" + QString::number(port) + "/" + name;
    }
    PeerRun upload(const QString& name)
    {
        receiver.write("upload.dat", "from the other PC");
        return RunPeer("curl", {"-sS", "--max-time", "15", "-T", receiver.file("upload.dat"), url(name)});
    }
    // The receiver's Orlaine on the slow disk, started as the FTP peers are
    // (SpawnedProgram.h), and its server taking log-ins.
    void startServing()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", receiver.home.path());
        env.insert("ZEK1_MACHINE_KEY", receiver.file("machine.key"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        receiver.slowDisk.Preload(env, TestBuildDir(), receiver.slowDiskSettings);
        ASSERT_TRUE(orlaine.Start(TestBuildDir() + "/sync/Orlaine", {}, env));
        ASSERT_TRUE(PumpUntil([&] { return receiver.log().contains("Server Start") || !orlaine.Running(); }, 30000))
            << receiver.log().constData();
        ASSERT_TRUE(orlaine.Running()) << receiver.errors().constData();
    }

    OrlainePc receiver;
    quint16 port = 0;
    QTemporaryDir scratch;
    SpawnedProgram orlaine; // ended before the receiver's folder goes
};

// Every sync of a folder of the program (their names have a capital, the
// files here have none) hangs for as long as a sick disk's did (10 s),
// with a changed history log's stage waiting for Sync/Out's: another PC is
// greeted, logged in and answered within a second, well inside the hang.
TEST_F(FaultOrlaineFolderSyncTest, WhileFolderSyncsHangAnotherPcIsAnsweredAtOnce)
{
    const QString renames = scratch.filePath("renames");
    receiver.slowDiskSettings = {{"ZEK1_SLOW_SYNC_MATCH", "[A-Z][a-z]*"}, {"ZEK1_SLOW_DISK_RENAMES", renames}};
    receiver.setUp(port, {"127.0.0.9"});
    startServing();
    ASSERT_TRUE(receiver.slowDisk.Hold());
    QObject hang;
    QTimer::singleShot(10000, &hang, [&] { receiver.slowDisk.End(); });
    receiver.write("History/Analog/loop.lav", "loop values");
    const auto renamed = [&] {
        QFile f(renames);
        return f.open(QIODevice::ReadOnly) && f.readAll().split('\n').contains("loop.lav");
    };
    ASSERT_TRUE(PumpUntil(renamed, 30000)) << "staged under its name, its folder's sync held";

    const int bound = WaitMs(1000);
    QElapsedTimer answered;
    answered.start();
    RawFtpClient other;
    ASSERT_TRUE(other.connect(receiver.address, port));
    EXPECT_LT(answered.elapsed(), bound) << "greeted";
    answered.restart();
    EXPECT_TRUE(other.logIn(OrlainePc::User, OrlainePc::Password));
    EXPECT_LT(answered.elapsed(), bound) << "logged in";
    answered.restart();
    EXPECT_TRUE(other.command("NOOP").startsWith("200"));
    EXPECT_LT(answered.elapsed(), bound) << "NOOP";

    receiver.slowDisk.End();
    EXPECT_TRUE(PumpUntil([&] { return receiver.read("Sync/Out/loop.lav") == "loop values"; }, 30000));
}

// Every sync of every file takes 2 s while the polls write analog.ctl,
// take data.ctl and keep the queue: another PC is greeted, logged in and
// answered within half a second throughout, and the requests still go out.
TEST_F(FaultOrlaineFolderSyncTest, WithEverySyncTakingTwoSecondsAnotherPcIsAnsweredWithinHalfASecond)
{
    receiver.slowDiskSettings = {{"ZEK1_SLOW_SYNC_MS", "2000"}};
    receiver.setUp(port, {"127.0.0.9", "127.0.0.8"});
    startServing();
    receiver.write("Data/Points.dat", "points");
    receiver.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\Points.dat\r\nDestination=127.0.0.9\r\n");
    receiver.write("History/Analog/one.lav", "loop one");
    receiver.write("History/Analog/two.lav", "loop two");
    ASSERT_TRUE(PumpUntil([&] { return receiver.log().count("Analog Data Transfer Initiated") == 2; }, 30000))
        << receiver.log().constData();

    const int bound = WaitMs(500);
    QElapsedTimer during;
    during.start();
    // Two polls and more, while the syncs they began are out.
    while (during.elapsed() < 9000) {
        QElapsedTimer answered;
        answered.start();
        RawFtpClient other;
        ASSERT_TRUE(other.connect(receiver.address, port));
        EXPECT_LT(answered.elapsed(), bound) << "greeted";
        answered.restart();
        EXPECT_TRUE(other.logIn(OrlainePc::User, OrlainePc::Password));
        EXPECT_LT(answered.elapsed(), bound) << "logged in";
        answered.restart();
        EXPECT_TRUE(other.command("NOOP").startsWith("200"));
        EXPECT_LT(answered.elapsed(), bound) << "NOOP";
        PumpFor(300);
    }
    EXPECT_TRUE(PumpUntil([&] { return receiver.log().count(".lav queued") == 4; }, 60000)) << receiver.log().constData();
}

// A failed sync of Sync/In fails the upload it stood on (451) and is said
// once, in the words of the files Orlaine keeps, never of records; the
// next upload whose folder's sync succeeds ends it, said once.
TEST_F(FaultOrlaineFolderSyncTest, AFailedFolderSyncIsSaidInOrlainesWordsAndItsEndOnceALaterOneSucceeds)
{
    receiver.slowDiskSettings = {{"ZEK1_SLOW_SYNC_MATCH", "In"}};
    receiver.setUp(port);
    startServing();
    ASSERT_TRUE(receiver.slowDisk.FailSyncs());
    const PeerRun failed = upload("failed.dat");
    EXPECT_NE(failed.exitCode, 0) << failed.output.constData();
    const QByteArray said = "Files Orlaine keeps cannot be made safe on disk: fsync of the folder "
                            + QFile::encodeName(receiver.file("Sync/In"))
                            + " failed (Input/output error); nothing that stands on it is taken as kept: a received "
                              "file is answered 451, and its sender sends it again; a received log stays in \\Sync\\In "
                              "for the next poll;";
    ASSERT_TRUE(PumpUntil([&] { return receiver.errors().contains(said); }, 30000)) << receiver.errors().constData();
    EXPECT_FALSE(receiver.errors().contains("Records")) << receiver.errors().constData();

    receiver.slowDisk.MendSyncs();
    const PeerRun stored = upload("stored.dat");
    EXPECT_EQ(stored.exitCode, 0) << stored.output.constData();
    const QByteArray again = "Files Orlaine keeps are safe on disk again: a folder's sync has succeeded since the "
                             "failure, and received files are answered 226 again";
    EXPECT_TRUE(PumpUntil([&] { return receiver.errors().contains(again); }, 30000)) << receiver.errors().constData();
    EXPECT_EQ(receiver.errors().count("cannot be made safe on disk"), 1) << receiver.errors().constData();
    EXPECT_EQ(receiver.errors().count(again), 1) << receiver.errors().constData();
}

// Every sync of an upload's own file fails (their files are nameless until
// kept, "#<inode>", or named after the upload until then): each upload is
// answered 451, and the failure is said once, in Orlaine's words, though no
// folder's sync failed; its end is not said while uploads still fail, and
// is said once an upload is kept again.
TEST_F(FaultOrlaineFolderSyncTest, AFailedSyncOfAnUploadIsSaidAndItsEndOnlyOnceAnUploadIsKeptAgain)
{
    receiver.slowDiskSettings = {{"ZEK1_SLOW_SYNC_MATCH", "[#u]*"}};
    receiver.setUp(port);
    startServing();
    ASSERT_TRUE(receiver.slowDisk.FailSyncs());
    for (const char* name : {"up1.dat", "up2.dat"}) {
        const PeerRun failed = upload(name);
        EXPECT_NE(failed.exitCode, 0) << name << ": " << failed.output.constData();
    }
    const QByteArray said = "Files Orlaine keeps cannot be made safe on disk: the sync of the new file of "
                            + QFile::encodeName(receiver.file("Sync/In/up1.dat"))
                            + " failed (Input/output error); nothing that stands on it is taken as kept";
    ASSERT_TRUE(PumpUntil([&] { return receiver.errors().contains(said); }, 30000)) << receiver.errors().constData();
    EXPECT_EQ(receiver.errors().count("cannot be made safe on disk"), 1) << receiver.errors().constData();
    const QByteArray again = "Files Orlaine keeps are safe on disk again";
    EXPECT_FALSE(receiver.errors().contains(again)) << receiver.errors().constData();

    receiver.slowDisk.MendSyncs();
    const PeerRun stored = upload("up3.dat");
    EXPECT_EQ(stored.exitCode, 0) << stored.output.constData();
    EXPECT_TRUE(PumpUntil([&] { return receiver.errors().contains(again); }, 30000)) << receiver.errors().constData();
    EXPECT_EQ(receiver.errors().count("cannot be made safe on disk"), 1) << receiver.errors().constData();
    EXPECT_EQ(receiver.errors().count(again), 1) << receiver.errors().constData();
}

} // namespace
