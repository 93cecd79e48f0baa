// Maivel and Orlaine share the machine key that seals their passwords.
#include "MaivelProcessFixture.h"
#include "support/LoopbackPorts.h"
#include "support/RawFtpClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>

namespace {

struct MachineKeyE2E : MaivelProcessFixture {
    // Orlaine in a program folder of its own, sealing with Maivel's key.
    void startOrlaine()
    {
        orlaine = std::make_unique<TestProcess>(TestBuildDir() + "/sync/Orlaine");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", orlaineHome.path());
        env.insert("ZEK1_MACHINE_KEY", key);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        orlaine->process().setProcessEnvironment(env);
        orlaine->process().start();
        ASSERT_TRUE(orlaine->process().waitForStarted(WaitMs(30000)));
    }
    QByteArray orlaineFile(const QString& relative) const
    {
        QFile f(orlaineHome.filePath(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString key = folder.file("keys/machine.key");
    QTemporaryDir orlaineHome;
    std::unique_ptr<TestProcess> orlaine;
};

} // namespace

// Maivel makes the key and the sync of the key's folder hangs; Orlaine
// starts meanwhile and seals its FTP password with that key; then
// Maivel's folder sync fails. The key keeps its name: Orlaine, started
// again, opens its password and the site's log-in is taken.
TEST_F(MachineKeyE2E, AKeyOrlaineSealedWithOutlivesMaivelsFailedFolderSync)
{
    const quint16 port = FreeLoopbackPorts(1, QHostAddress::Any);
    ASSERT_NE(port, 0);
    QDir(orlaineHome.path()).mkpath("Temp");
    QFile ini(orlaineHome.filePath("sync.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[FTP]\r\nFtpUser=site\r\nFtpPassword=Sesame-42\r\nPort=" + QByteArray::number(port)
              + "\r\nServerAddress=127.0.0.2\r\n");
    ini.close();
    settings(1, "Password=maivel's own\r\n");
    slowDiskSettings = {{"ZEK1_SLOW_SYNC_MATCH", "keys"}};
    ASSERT_TRUE(slowDisk.Hold());
    startHost();
    maivel = std::make_unique<TestProcess>(TestBuildDir() + "/EML_NWM/Maivel");
    QProcessEnvironment env = environment();
    slowDisk.Preload(env, TestBuildDir(), slowDiskSettings);
    maivel->process().setProcessEnvironment(env);
    maivel->process().start();
    ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(key); }, 30000)) << "Maivel's key has its name";
    ASSERT_TRUE(slowDisk.FailSyncs()); // the hanging sync fails as it ends

    startOrlaine();
    ASSERT_TRUE(PumpUntil([&] { return orlaineFile("sync.ini").contains("FtpPassword=Protected:"); }, 30000))
        << orlaineFile("System/Orlaine.err").constData();
    slowDisk.End();
    ASSERT_TRUE(PumpUntil([&] { return errors().contains("[Email] Password of DAVUdi.ini"); }, 30000))
        << errors().constData();
    EXPECT_TRUE(QFileInfo::exists(key)) << "the key another program sealed with keeps its name";
    slowDisk.MendSyncs();

    orlaine->process().kill();
    ASSERT_TRUE(orlaine->waitForEnd(30000));
    const qsizetype started = orlaineFile("System/Orlaine.log").count("Server Start");
    startOrlaine();
    ASSERT_TRUE(PumpUntil([&] { return orlaineFile("System/Orlaine.log").count("Server Start") > started; }, 30000))
        << orlaineFile("System/Orlaine.log").constData();
    RawFtpClient ftp;
    ASSERT_TRUE(ftp.connect("127.0.0.2", port));
    EXPECT_TRUE(ftp.logIn("site", "Sesame-42")) << orlaineFile("System/Orlaine.err").constData();
    EXPECT_FALSE(orlaineFile("System/Orlaine.err").contains("Machine key"))
        << orlaineFile("System/Orlaine.err").constData();
}

// Where the file system refuses the rename that keeps a taken name and has
// no links, Maivel copies its new key under the key's own name. Ended
// (killed, or told to end) while that copy's write hangs, it leaves an
// empty key there. Started again on a healthy disk, it makes the key anew
// and seals its password with it.
TEST_F(MachineKeyE2E, AKeyCutShortByItsMakersEndIsMadeAnewAtTheNextStart)
{
    const struct {
        const char* name;
        bool kill; // else terminated
    } cases[] = {{"killed", true}, {"terminated", false}};
    startHost();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(key);
        settings(1, "Password=maivel's own\r\n");
        slowDiskSettings = {{"ZEK1_SLOW_SYNC_MATCH", "machine.key"},
                            {"ZEK1_SLOW_DISK_WRITES", "bytes"},
                            {"ZEK1_SLOW_DISK_NO_LINKS", "1"}};
        ASSERT_TRUE(slowDisk.Hold());
        maivel = std::make_unique<TestProcess>(TestBuildDir() + "/EML_NWM/Maivel");
        QProcessEnvironment env = environment();
        slowDisk.Preload(env, TestBuildDir(), slowDiskSettings);
        maivel->process().setProcessEnvironment(env);
        maivel->process().start();
        ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(key); }, 30000)) << "the copy has the key's name";
        if (c.kill)
            maivel->process().kill();
        else
            maivel->process().terminate();
        ASSERT_TRUE(maivel->waitForEnd(30000));
        slowDisk.End();
        ASSERT_EQ(QFileInfo(key).size(), 0) << "the maker ended in the copy's write";

        slowDiskSettings.clear();
        const qsizetype said = errors().size();
        startMaivel();
        ASSERT_TRUE(PumpUntil([&] { return folder.read("DAVUdi.ini").contains("Password=Protected:"); }, 30000))
            << errors().mid(said).constData();
        EXPECT_FALSE(errors().mid(said).contains("Machine key")) << errors().mid(said).constData();
        EXPECT_EQ(QFileInfo(key).size(), 32);
        maivel->process().kill();
        ASSERT_TRUE(maivel->waitForEnd(30000));
    }
}
