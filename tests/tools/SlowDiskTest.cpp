// The slow disk (tools/slowdisk) preloaded into a program: a hang holds
// the syncs, and with ZEK1_SLOW_DISK_WRITES the writes, the makings of a
// file and the renames too, each until the hang ends; what the settings do
// not choose goes through at once.
#include "support/Pump.h"
#include "support/SlowDisk.h"
#include "support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One row of the table: the call that disk-calls makes, the slow-disk settings, and whether the
// call must still be blocked while the hang lasts.
struct Case {
    const char* call; // as disk-calls takes it
    bool writes;      // ZEK1_SLOW_DISK_WRITES
    const char* match; // ZEK1_SLOW_SYNC_MATCH, or none
    // True when the call must still be running 500 ms into the hang.
    bool held;
    bool bytesOnly = false; // ZEK1_SLOW_DISK_WRITES=bytes: the writes alone
};

// Gives each case a readable name in gtest's output.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.call << (c.writes ? (c.bytesOnly ? " with the bytes written" : " with writes") : "") << (c.match ? " matching " : "") << (c.match ? c.match : "");
}

class SlowDiskTest : public ::testing::TestWithParam<Case> {};

TEST_P(SlowDiskTest, AHangHoldsWhatTheSettingsChooseUntilItEnds)
{
    const Case& c = GetParam();
    EnsureApplication();
    QTemporaryDir folder;
    const QString file = folder.filePath("f.dat");
    const QString call = c.call;
    // Every call except create needs f.dat to exist already; create has to make it, and that is
    // checked at the end.
    if (call != "create") {
        QFile made(file);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    SlowDisk disk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> settings;
    if (c.writes)
        settings["ZEK1_SLOW_DISK_WRITES"] = c.bytesOnly ? "bytes" : "1";
    if (c.match)
        settings["ZEK1_SLOW_SYNC_MATCH"] = c.match;
    // The settings go into env, which the probe is then given, so only the probe runs with the
    // slow disk.
    disk.Preload(env, TestBuildDir(), settings);
    // The hang starts before the probe does, so whichever call the case chose runs into it.
    ASSERT_TRUE(disk.Hold());
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // tmpfile is given the folder and every other call the file; g.dat is the target used by the
    // rename calls.
    const QString path = call == "tmpfile" ? folder.path() : file;
    probe.start(TestBuildDir() + "/tests/tools/disk-calls", {call, path, folder.filePath("g.dat")});
    ASSERT_TRUE(probe.waitForStarted(WaitMs(10000)));
    // Once it says it calls, the call alone stands between it and its end.
    QByteArray said;
    // Collects output for up to about 100 rounds of 100 ms, stopping at the first newline or when
    // the probe ends early.
    for (int i = 0; i < 100 && !said.contains('\n') && probe.state() == QProcess::Running; ++i) {
        probe.waitForReadyRead(WaitMs(100));
        said += probe.readAllStandardOutput();
    }
    // "calling\n" is 8 bytes long, so left(8) compares exactly the first line.
    ASSERT_EQ(said.left(8), "calling\n");
    // Returns true at once if the probe has already ended, otherwise waits up to ms for it to end.
    const auto ends = [&](int ms) { return probe.state() == QProcess::NotRunning || probe.waitForFinished(ms); };
    // A held call must outlast 500 ms, while a call that is not held must finish within the long
    // wait even though the hang is still on.
    if (c.held)
        EXPECT_FALSE(ends(500)) << "not held";
    else
        EXPECT_TRUE(ends(WaitMs(10000))) << "held";
    // Once the hang is lifted, every case must finish with status 0.
    disk.End();
    ASSERT_TRUE(ends(WaitMs(10000)));
    EXPECT_EQ(probe.exitCode(), 0);
    if (call.startsWith("rename"))
        EXPECT_TRUE(QFile::exists(folder.filePath("g.dat")));
    if (call == "create")
        EXPECT_TRUE(QFile::exists(file));
}

// Without writes only fdatasync is held; writes=1 holds every call listed; a match holds f.dat's
// calls but not other names; bytes holds write but not create or rename.
INSTANTIATE_TEST_SUITE_P(Calls, SlowDiskTest,
                         ::testing::Values(Case{"fdatasync", false, nullptr, true}, Case{"write", false, nullptr, false},
                                           Case{"create", false, nullptr, false}, Case{"rename", false, nullptr, false},
                                           Case{"fdatasync", true, nullptr, true}, Case{"write", true, nullptr, true},
                                           Case{"pwrite", true, nullptr, true}, Case{"create", true, nullptr, true},
                                           Case{"tmpfile", true, nullptr, true}, Case{"rename", true, nullptr, true},
                                           Case{"renameat", true, nullptr, true}, Case{"write", true, "f.*", true},
                                           Case{"write", true, "other.*", false}, Case{"create", true, "f.*", true},
                                           Case{"create", true, "other.*", false},
                                           Case{"write", true, nullptr, true, true},
                                           Case{"create", true, nullptr, false, true},
                                           Case{"rename", true, nullptr, false, true}));

// ZEK1_SLOW_DISK_NO_LINKS: a file system without links that refuses the
// rename that keeps a taken name; without it both go through.
TEST(SlowDiskLinksTest, NoLinksRefusesLinksAndTheRenameThatKeepsATakenName)
{
    EnsureApplication();
    const struct {
        const char* call;
        bool refused;
    } cases[] = {{"link", true}, {"renameat2", true}, {"link", false}, {"renameat2", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.refused ? " refused" : " taken"));
        // A fresh folder for each case keeps an earlier case's g.dat from being counted.
        QTemporaryDir folder;
        QFile made(folder.filePath("f.dat"));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        SlowDisk disk;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QMap<QString, QString> settings;
        if (c.refused)
            settings["ZEK1_SLOW_DISK_NO_LINKS"] = "1";
        disk.Preload(env, TestBuildDir(), settings);
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(TestBuildDir() + "/tests/tools/disk-calls", {c.call, folder.filePath("f.dat"), folder.filePath("g.dat")});
        // No hang is started here, so the probe simply runs to its end.
        ASSERT_TRUE(probe.waitForFinished(WaitMs(10000)));
        // With NO_LINKS both link and renameat2 must exit with 1 and leave no g.dat; without it
        // both exit with 0 and make g.dat.
        EXPECT_EQ(probe.exitCode(), c.refused ? 1 : 0) << probe.readAllStandardError().constData();
        EXPECT_EQ(QFile::exists(folder.filePath("g.dat")), !c.refused);
    }
}

} // namespace
