// The real Orlaine in a temporary program folder, seen as the host sees
// it: its folders, its log files and the control files it takes.
#include "support/LoopbackPorts.h"
#include "support/Pump.h"
#include "support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class OrlaineE2ETest : public ::testing::Test {
protected:
    // The constructor writes sync.ini before any test starts the program, and it makes Temp and
    // Data itself because write() below opens files without making their folders: the shutdown
    // flag goes into Temp and the control files name files in Data.
    OrlaineE2ETest()
    {
        EnsureApplication();
        QDir(home.path()).mkpath("Temp");
        QDir(home.path()).mkpath("Data");
        // Its FTP server on a port of its own, not on 21 where a parallel
        // run's Orlaine may listen already.
        write("sync.ini", "[Options]\r\nVerboseLogging=1\r\n[FTP]\r\nFtpUser=site\r\nFtpPassword=Sesame-42\r\nPort="
                              + QByteArray::number(FreeLoopbackPort()) + "\r\nServerAddress=127.0.0.1\r\n");
    }
    QString file(const QString& relative) const { return home.path() + '/' + relative; }
    void write(const QString& relative, const QByteArray& bytes) const
    {
        QFile f(file(relative));
        // ASSERT_TRUE in this void helper only leaves the helper, so a failed open is reported
        // while the calling test goes on with the file unwritten.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString& relative) const
    {
        QFile f(file(relative));
        // A missing file reads as empty, so a check that Orlaine.err is empty also passes when the
        // program never made that file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Each copy takes its program folder from ZEK1_HOME and keeps its machine key inside the
    // temporary folder, and runs on the offscreen Qt platform, so no display is needed.
    void start(TestProcess& program)
    {
        QProcess& process = program.process();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", home.path());
        env.insert("ZEK1_MACHINE_KEY", file("machine.key"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start();
        ASSERT_TRUE(process.waitForStarted(WaitMs(30000)));
    }
    QTemporaryDir home;
    // Both objects run the same built program, so the test can start a second copy while the first
    // is still running.
    TestProcess orlaine{TestBuildDir() + "/sync/Orlaine"}, second{TestBuildDir() + "/sync/Orlaine"};
};

TEST_F(OrlaineE2ETest, QueuesAControlFileRefusesASecondCopyAndStopsOnTheShutdownFlag)
{
    write("Data/Points.dat", "points");
    write("Data/Zones.dat", "zones");
    start(orlaine);
    // Sync/Ctrl existing shows that start-up has made its folders, and write() can only put
    // data.ctl there after that.
    ASSERT_TRUE(PumpUntil([&] { return QDir(file("Sync/Ctrl")).exists(); }, 30000));

    write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\Points.dat\r\nDestination=10.0.0.2\r\n"
                                "[2]\r\nFileName=C:\\ZEK1\\Data\\Zones.dat\r\nDestination=10.0.0.3\r\n");
    // The control file being gone shows it has been read, so the queued lines are looked for only
    // then.
    ASSERT_TRUE(PumpUntil([&] { return !QFile::exists(file("Sync/Ctrl/data.ctl")); }, 30000));
    const QByteArray log = read("System/Orlaine.log");
    EXPECT_TRUE(log.contains(" : 10.0.0.2 - C:\\ZEK1\\Data\\Points.dat queued\r\n")) << log.constData();
    EXPECT_TRUE(log.contains(" : 10.0.0.3 - C:\\ZEK1\\Data\\Zones.dat queued\r\n")) << log.constData();
    EXPECT_FALSE(read("sync.ini").contains("Sesame-42")) << "the site password is sealed at start-up";

    start(second);
    EXPECT_TRUE(second.waitForEnd(30000));
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(read("System/Orlaine.log").count("Aborting - previous instance detected"), 1);

    // The shutdown flag is an empty file that the program finds on its next poll and leaves in
    // place, as the check below shows.
    write("Temp/co49430.qgf", "");
    EXPECT_TRUE(orlaine.waitForEnd(30000)) << "one poll and the pause before the end";
    EXPECT_EQ(orlaine.process().exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(QFile::exists(file("Temp/co49430.qgf")));
    EXPECT_EQ(read("System/Orlaine.log").count("Sync Service End"), 1);
    EXPECT_TRUE(read("System/Orlaine.err").isEmpty()) << read("System/Orlaine.err").constData();
}

// Lines of one kind past the first ten of a minute are held back and
// counted; a program that ends within the minute still writes their count.
TEST_F(OrlaineE2ETest, HeldBackErrorLinesAreCountedWhenTheProgramEndsWithinTheMinute)
{
    start(orlaine);
    ASSERT_TRUE(PumpUntil([&] { return QDir(file("Sync/Ctrl")).exists(); }, 5000));
    QByteArray control;
    // There are 15 entries of one kind in one control file: the first 10 reach Orlaine.err at once
    // and the other 5 are held back for the rest of the minute.
    for (int n = 1; n <= 15; ++n)
        control += "[" + QByteArray::number(n) + "]\r\nFileName=/etc/passwd\r\nDestination=10.0.0.2\r\n";
    write("Sync/Ctrl/data.ctl", control);
    ASSERT_TRUE(PumpUntil([&] { return !QFile::exists(file("Sync/Ctrl/data.ctl")); }, 10000));
    EXPECT_EQ(read("System/Orlaine.err").count("names /etc/passwd, which is outside the program folder"), 10)
        << read("System/Orlaine.err").constData();

    write("Temp/co49430.qgf", "");
    ASSERT_TRUE(orlaine.waitForEnd(12000));
    const QByteArray errors = read("System/Orlaine.err");
    // 11 is the 10 lines written at once plus one line written when the program ends; that line
    // names entry 15 and counts the 4 held lines before it, which gives "5 more".
    EXPECT_EQ(errors.count("names /etc/passwd, which is outside the program folder"), 11) << errors.constData();
    EXPECT_TRUE(errors.contains("entry 15 of \\Sync\\Ctrl\\data.ctl names /etc/passwd, which is outside the program "
                                "folder; skipped (and 5 more like it in the minute, not written)"))
        << errors.constData();
}
