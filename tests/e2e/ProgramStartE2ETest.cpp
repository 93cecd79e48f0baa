// The five programs' start as a person or the host meets it: --help and
// --version, a mistyped command, a ZEK1_HOME with a typing error or unset,
// a second copy, a lock file left behind, a folder without Temp, files
// they miss, a host they cannot reach.
#include "common/ProgramStart.h"
#include "support/LoopbackPorts.h"
#include "support/Pump.h"
#include "support/ReadOnlyFolder.h"
#include "support/SlowDisk.h"
#include "support/TestProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

struct ProgramCase {
    const char* title;
    const char* binary; // below the build folder
    const char* lock;   // below the program folder
    const char* log;    // named by its usage
    bool developerWord;
    const char* typeCode; // its channel's key in Temp/Current.Nwm; "" for none
    bool endVerb;         // the host ends it with NWM:END, else with its shutdown flag
    const char* ownVersion; // the program's own version, the one its logs and the host know
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.title; }

const ProgramCase Programs[] = {
    {"Brennor", "KVN_NWM/Brennor", "Temp/Brennor.lck", "KVNNWM.Err", true, "702", true, "3.2.41"},
    {"Tandrel", "PXO_NWM/Tandrel", "Temp/Tandrel.lck", "PXONWM.Err", true, "701", true, "2.0.17"},
    {"Maivel", "EML_NWM/Maivel", "Temp/Maivel.lck", "EMLNWM.Err", true, "507", false, "2.0.7"},
    {"Tickvane", "countdown/Tickvane", "Temp/Tickvane.lck", "Tickvane.err", false, "", false, "1.0.0"},
    {"Orlaine", "sync/Orlaine", "Temp/Orlaine.lck", "Orlaine.log", true, "", false, "2.4.17"},
};

class ProgramStartE2E : public ::testing::TestWithParam<ProgramCase> {
protected:
    ProgramStartE2E() { EnsureApplication(); }

    // Starts the program with `folder` as ZEK1_HOME and waits for its end.
    void run(TestProcess& program, const QByteArray& folder, const QStringList& arguments = {})
    {
        start(program, folder, arguments);
        ASSERT_TRUE(program.waitForEnd(15000)) << GetParam().title << " did not end";
        stderrText = program.process().readAllStandardError();
        stdoutText = program.process().readAllStandardOutput();
    }
    void start(TestProcess& program, const QByteArray& folder, const QStringList& arguments = {})
    {
        program.process().setProcessEnvironment(environment(folder));
        program.process().setArguments(arguments);
        program.process().start();
        ASSERT_TRUE(program.process().waitForStarted(WaitMs(30000)));
    }
    QProcessEnvironment environment(const QByteArray& folder) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", QFile::decodeName(folder));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Orlaine's sealing key stays in the test's folder.
        env.insert("ZEK1_MACHINE_KEY", home.path() + "/machine.key");
        // As started outside the unit, which sets it.
        env.remove("XDG_RUNTIME_DIR");
        return env;
    }
    // The host simulator, giving the program `channel`; its script comes
    // through say().
    std::unique_ptr<TestProcess> startHost(int channel) const
    {
        auto host = std::make_unique<TestProcess>(TestBuildDir() + "/tools/zek1host/zek1host");
        host->process().setArguments({"--home", home.path(), "--channel",
                                      QString::number(channel) + '=' + GetParam().typeCode, "--poll-ms", "100",
                                      "--quiet-polls"});
        host->process().setProcessEnvironment(environment(QFile::encodeName(home.path())));
        host->process().start();
        EXPECT_TRUE(host->waitForLine("READY")) << host->lines().join('\n').constData();
        return host;
    }
    // Settings that keep the program's listeners off the ports of other tests.
    void ownPorts() const
    {
        write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(FreeLoopbackPorts(2)) + "\r\n");
        write("PXOMan.ini", "[SetUp]\r\nPort=" + QByteArray::number(FreeLoopbackPort()) + "\r\n");
        write("sync.ini", "[FTP]\r\nPort=" + QByteArray::number(FreeLoopbackPort()) + "\r\nServerAddress=127.0.0.1\r\n");
    }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(home.path() + '/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray errorFile(const char* name) const
    {
        QFile f(home.path() + "/System/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList everything() const
    {
        return QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QString binary() const { return TestBuildDir() + '/' + GetParam().binary; }
    // The program's error file: Orlaine keeps its errors beside its event log.
    QByteArray errors() const
    {
        return errorFile(QByteArray(GetParam().title) == "Orlaine" ? "Orlaine.err" : GetParam().log);
    }
    // Gives the file or folder to nobody, as another user's.
    static bool giveToNobody(const QString& path)
    {
        const passwd* nobody = ::getpwnam("nobody");
        return nobody && ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
    }
    QString lockPath() const { return home.path() + '/' + GetParam().lock; }
    // The process its lock file names (its first line), 0 when none.
    qint64 lockHolder() const
    {
        QFile lock(lockPath());
        return lock.open(QIODevice::ReadOnly) ? lock.readLine().trimmed().toLongLong() : 0;
    }
    bool heldBy(TestProcess& program) const
    {
        return PumpUntil([&] { return lockHolder() == program.process().processId(); }, 60000);
    }
    // Everything the running program has written on standard error so far.
    QByteArray stderrSoFar(TestProcess& program)
    {
        stderrText += program.process().readAllStandardError();
        return stderrText;
    }
    void stop(TestProcess& program)
    {
        ::kill(pid_t(program.process().processId()), SIGTERM);
        EXPECT_TRUE(program.waitForEnd(15000)) << GetParam().title << " did not end on SIGTERM";
    }

    QTemporaryDir home;
    QByteArray stdoutText, stderrText;
};

TEST_P(ProgramStartE2E, HelpShowsTheUsageAndStartsNothing)
{
    TestProcess program(binary());
    run(program, QFile::encodeName(home.path()), {"--help"});
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_TRUE(stdoutText.startsWith(QByteArray("Usage: ") + GetParam().title)) << stdoutText.constData();
    EXPECT_TRUE(stdoutText.contains("ZEK1_HOME")) << stdoutText.constData();
    EXPECT_TRUE(stdoutText.contains(GetParam().log)) << stdoutText.constData();
    EXPECT_EQ(stdoutText.contains("QUORLT"), GetParam().developerWord) << stdoutText.constData();
    EXPECT_TRUE(everything().isEmpty()) << everything().join(' ').toStdString();
}

// A host folder the system does not let the program write, as the unit's
// sandbox does with a folder missing from its ReadWritePaths: the program
// ends with status 1 and, inside the unit (ZEK1_UNIT, which the unit sets),
// its line names that setting.
TEST_P(ProgramStartE2E, AReadOnlyProgramFolderInsideTheUnitNamesItsReadWritePaths)
{
    const QByteArray unit = QByteArray("zek1-nwm@") + GetParam().title + ".service";
    ReadOnlyFolder readOnly(home.path());
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.why().constData();
    for (const bool inUnit : {true, false}) {
        SCOPED_TRACE(inUnit ? "inside the unit" : "outside it");
        TestProcess program(binary());
        QProcessEnvironment env = environment(QFile::encodeName(home.path()));
        if (inUnit)
            env.insert("ZEK1_UNIT", QString::fromLatin1(unit));
        program.process().setProcessEnvironment(env);
        program.process().start();
        ASSERT_TRUE(program.waitForEnd(15000)) << GetParam().title << " did not end";
        const QByteArray said = program.process().readAllStandardError();
        EXPECT_EQ(program.process().exitCode(), 1) << said.constData();
        EXPECT_TRUE(said.contains("Read-only file system")) << said.constData();
        EXPECT_EQ(said.contains("(Read-only file system (inside the unit " + unit
                                + " only the folders of its ReadWritePaths setting can be written"),
                  inUnit)
            << said.constData();
    }
}

TEST_P(ProgramStartE2E, AZEK1HOMEThatNamesNoFolderEndsAtOnceAndMakesNothing)
{
    const QByteArray typo = QFile::encodeName(home.path()) + "/zek1-typo";
    TestProcess program(binary());
    run(program, typo);
    EXPECT_NE(program.process().exitCode(), 0);
    EXPECT_TRUE(stderrText.contains(GetParam().title + QByteArray(": ZEK1_HOME names ") + typo)) << stderrText.constData();
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(typo)));
}

TEST_P(ProgramStartE2E, ASecondCopySaysWhyItEnds)
{
    QDir(home.path()).mkpath("Temp");
    ownPorts();
    // Held here as by a running copy, or a copy of the build before.
    QLockFile first(lockPath());
    ASSERT_TRUE(first.tryLock(0));
    TestProcess second(binary());
    run(second, QFile::encodeName(home.path()));
    EXPECT_EQ(second.process().exitCode(), 0) << "the copy that runs does the work";
    EXPECT_TRUE(stderrText.contains(GetParam().title + QByteArray(": another copy runs in this program folder")))
        << stderrText.constData();
    EXPECT_TRUE(stderrText.contains("is held by process " + QByteArray::number(QCoreApplication::applicationPid())))
        << stderrText.constData();
}

// A mistyped command starts nothing: --version (the package's version and
// the program's own) and -h answer, and every other command line (the
// developer word only where the program takes it, and alone) is refused
// with the usage on standard error and status 2, before the program makes
// or opens anything in its folder.
TEST_P(ProgramStartE2E, AMistypedCommandIsRefusedAndLeavesTheFolderUntouched)
{
    const ProgramCase& p = GetParam();
    const QByteArray title(p.title);
    struct Case {
        QStringList arguments;
        int status;
        QByteArray out; // standard output's start; empty: nothing
        QByteArray err; // standard error's start; empty: nothing
    };
    const QByteArray refused = title + ": does not take ";
    const Case cases[] = {
        // Both versions, each named for what it is.
        {{"--version"},
         0,
         title + ": package version " + BuildVersion() + " (zek1-network-managers, this build)\n" + title
             + ": program version " + p.ownVersion + ", ",
         ""},
        {{"-h"}, 0, "Usage: " + title, ""},
        {{"--bogus"}, 2, "", refused + "\"--bogus\""},
        {{"--version", "x"}, 2, "", refused + "\"--version\" \"x\""},
        {{"--help", "QUORLT"}, 2, "", refused + "\"--help\" \"QUORLT\""},
        {{"quorlt"}, 2, "", refused + "\"quorlt\""},
        {{"QUORLT"}, p.developerWord ? -1 : 2, "", refused + "\"QUORLT\" (it takes none but --help and --version)"},
        {{"QUORLT", "QUORLT"}, 2, "", refused + "\"QUORLT\" \"QUORLT\""},
        // Qt's own options are not the program's either.
        {{"-platform", "offscreen"}, 2, "", refused + "\"-platform\" \"offscreen\""},
    };
    for (const Case& c : cases) {
        if (c.status < 0)
            continue; // the developer word runs the program
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        TestProcess program(binary());
        run(program, QFile::encodeName(home.path()), c.arguments);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), c.status) << stderrText.constData();
        EXPECT_TRUE(c.out.isEmpty() ? stdoutText.isEmpty() : stdoutText.startsWith(c.out)) << stdoutText.constData();
        if (c.err.isEmpty()) {
            EXPECT_EQ(stderrText, "");
        } else {
            EXPECT_TRUE(stderrText.startsWith(c.err)) << stderrText.constData();
            EXPECT_TRUE(stderrText.contains("\nUsage: " + title)) << stderrText.constData();
        }
        EXPECT_TRUE(everything().isEmpty()) << everything().join(' ').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramStartE2E, ::testing::ValuesIn(Programs),
                         [](const auto& info) { return std::string(info.param.title); });

// A lock file nobody holds, left empty by a power cut right after a start
// or garbled, keeps no program stopped: it starts, takes the lock over and
// still keeps a second copy out.
class LeftLockE2E : public ProgramStartE2E {};

TEST_P(LeftLockE2E, AnEmptyOrDamagedLockIsTakenOverAndStillKeepsASecondCopyOut)
{
    ownPorts();
    QDir(home.path()).mkpath("Temp");
    for (const QByteArray& left : {QByteArray(), QByteArray("\x01\xfe#garbage\n\n", 12)}) {
        write(GetParam().lock, left);
        stderrText.clear();
        TestProcess first(binary());
        start(first, QFile::encodeName(home.path()));
        ASSERT_TRUE(heldBy(first)) << stderrSoFar(first).constData();
        const QByteArray tookOver = "took over the lock file " + QFile::encodeName(lockPath());
        EXPECT_TRUE(PumpUntil([&] { return stderrSoFar(first).contains(tookOver); }, 5000)) << stderrText.constData();

        TestProcess second(binary());
        run(second, QFile::encodeName(home.path()));
        EXPECT_EQ(second.process().exitCode(), 0);
        EXPECT_TRUE(stderrText.contains("is held by process " + QByteArray::number(first.process().processId())))
            << stderrText.constData();
        EXPECT_EQ(first.process().state(), QProcess::Running);
        stop(first);
        EXPECT_FALSE(QFileInfo::exists(lockPath())) << "an orderly end removes it";
    }
}

INSTANTIATE_TEST_SUITE_P(LongRunning, LeftLockE2E,
                         ::testing::Values(Programs[0], Programs[1], Programs[2], Programs[4]),
                         [](const auto& info) { return std::string(info.param.title); });

// A start on a disk whose every sync takes a while (the slow disk, which
// also notes each rename): in an empty folder, and again in the full one
// that start left.
class SlowStartE2E : public ProgramStartE2E {
protected:
    static constexpr int SyncMs = 20;

    void startOnSlowDisk(TestProcess& program)
    {
        QProcessEnvironment env = environment(QFile::encodeName(home.path()));
        disk.Preload(env, TestBuildDir(), {{"ZEK1_SLOW_SYNC_MS", QString::number(SyncMs)},
                                           {"ZEK1_SLOW_DISK_RENAMES", renamesFile()}});
        program.process().setProcessEnvironment(env);
        program.process().start();
        ASSERT_TRUE(program.process().waitForStarted(WaitMs(30000)));
    }
    // Sets the program folder up as the program needs to run on.
    void prepare()
    {
        ownPorts();
        QDir(home.path()).mkpath("Temp");
        QDir(home.path()).mkpath("Data");
        // A countdown of ten minutes keeps Tickvane running.
        write("Data/Eventtyp.qev", "[3]\r\nTickvaneTime=600\r\n");
        write("Temp/Tickvane.tickvane", "[Alarm]\r\nEventNumber=11\r\nEventTypeHandle=3\r\nAlarm=True\r\n");
    }
    // Outside the program folder, which the program may look through.
    QString renamesFile() const { return notes.path() + "/renames"; }
    // How many times each file took a new file's place, by its name.
    std::map<QByteArray, int> renames() const
    {
        QFile f(renamesFile());
        std::map<QByteArray, int> counts;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& name : f.readAll().split('\n'))
                if (!name.isEmpty())
                    ++counts[name];
        return counts;
    }

    SlowDisk disk;
    QTemporaryDir notes;
};

// A start replaces each of its files a handful of times: the settings and
// status keys it writes one by one, hundreds of them where the folder is
// empty, are written once for a turn of the loop, not once a key. A
// termination signal is served once the start is over (the loop runs only
// then), so a signal sent as the lock is taken lets every rename of the
// start be counted.
class StartReplacementsE2E : public SlowStartE2E {};

TEST_P(StartReplacementsE2E, AStartReplacesEachFileAHandfulOfTimesInAnEmptyFolderAndInAFullOne)
{
    constexpr int MostRenames = 4;
    prepare();
    for (const char* folder : {"empty", "full"}) {
        SCOPED_TRACE(folder);
        QFile::remove(renamesFile());
        TestProcess program(binary());
        startOnSlowDisk(program);
        ASSERT_TRUE(heldBy(program)) << stderrSoFar(program).constData();
        stop(program);
        const std::map<QByteArray, int> counts = renames();
        for (const auto& [name, count] : counts)
            EXPECT_LE(count, MostRenames) << name.constData() << " took a new file's place " << count << " times";
    }
}

INSTANTIATE_TEST_SUITE_P(LongRunning, StartReplacementsE2E, ::testing::ValuesIn(Programs),
                         [](const auto& info) { return std::string(info.param.title); });

// A termination signal at any instant of a start ends the program in order
// within a second, on a slow disk too: the loop never waits for a sync, so
// the signal is served as soon as the start is over, and the end waits for
// the files in flight half a second at most. In order: status 0, the lock
// file removed, and no line that the signal went unserved. A host gives
// the program its channel where it has one: linking to it, the start pumps
// the loop itself, and a signal taken in such a pump is served by the main
// loop once the start is over, not forgotten.
class SignalDuringStartE2E : public SlowStartE2E {};

TEST_P(SignalDuringStartE2E, ATerminationSignalAtAnyInstantOfAStartEndsItInOrderWithinASecond)
{
    prepare();
    const auto host = *GetParam().typeCode ? startHost(3) : nullptr;
    // After the lock is taken, the start's first step: every 5 ms through
    // the start and a little past it, then in the loop that settles the
    // start's files. The first run starts in an empty folder.
    std::vector<int> instants{0};
    for (int afterLockMs = 0; afterLockMs <= 150; afterLockMs += 5)
        instants.push_back(afterLockMs);
    instants.insert(instants.end(), {250, 500, 1000});
    for (const int afterLockMs : instants) {
        SCOPED_TRACE("a signal " + std::to_string(afterLockMs) + " ms after the lock is taken");
        stderrText.clear();
        TestProcess program(binary());
        startOnSlowDisk(program);
        ASSERT_TRUE(PumpUntil([&] { return lockHolder() == program.process().processId(); }, 60000))
            << stderrSoFar(program).constData();
        if (afterLockMs > 0)
            PumpFor(afterLockMs);
        QElapsedTimer sent;
        sent.start();
        ::kill(pid_t(program.process().processId()), SIGTERM);
        // The orderly end's last step gives up the lock; what a sanitized
        // build does as the process exits (its leak check) comes after it.
        ASSERT_TRUE(PumpUntil([&] { return !QFileInfo::exists(lockPath()); }, 15000))
            << GetParam().title << " did not end on SIGTERM";
        const qint64 tookMs = sent.elapsed();
        ASSERT_TRUE(program.waitForEnd(15000)) << GetParam().title << " gave up its lock but did not end";
        EXPECT_LE(tookMs, WaitMs(1000));
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(lockPath())) << "an orderly end removes it";
        EXPECT_FALSE(stderrSoFar(program).contains("not served")) << stderrText.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(LongRunning, SignalDuringStartE2E, ::testing::ValuesIn(Programs),
                         [](const auto& info) { return std::string(info.param.title); });

// The disk a network manager starts on, for the host's reading of its
// identity in Temp/Current.Nwm.
struct IdentityDisk {
    const char* title;
    bool hangs; // its syncs of the file hang while the test holds them
};

class NetworkManagerE2E : public ProgramStartE2E {
protected:
    // The program on a disk whose syncs of Temp/Current.Nwm take a second,
    // or hang while the test holds them.
    void startOnIdentityDisk(TestProcess& program, const IdentityDisk& c)
    {
        QProcessEnvironment env = environment(QFile::encodeName(home.path()));
        disk.Preload(env, TestBuildDir(),
                     {{"ZEK1_SLOW_SYNC_MS", c.hangs ? "0" : "1000"}, {"ZEK1_SLOW_SYNC_MATCH", "Current.Nwm*"}});
        program.process().setProcessEnvironment(env);
        program.process().start();
        ASSERT_TRUE(program.process().waitForStarted(WaitMs(30000)));
    }
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    SlowDisk disk;
};

// The network managers on the offscreen platform: the developer word shows
// their windows, and Qt's warnings that the platform cannot raise them or
// pass on their size hints, or that XDG_RUNTIME_DIR is not set, stay off
// standard error.
TEST_P(NetworkManagerE2E, ShownWindowsBringNoPlatformNoise)
{
    ownPorts();
    QDir(home.path()).mkpath("Temp");
    TestProcess program(binary());
    start(program, QFile::encodeName(home.path()), {"QUORLT"});
    ASSERT_TRUE(heldBy(program)) << stderrSoFar(program).constData();
    PumpFor(2000); // the windows are shown once the start-up is over
    EXPECT_EQ(program.process().state(), QProcess::Running);
    EXPECT_FALSE(stderrSoFar(program).contains("This plugin does not support")) << stderrText.constData();
    EXPECT_FALSE(stderrText.contains("XDG_RUNTIME_DIR")) << stderrText.constData();
}

// A channel in Temp/Current.Nwm and no host: the error file and standard
// error name the host's socket and why it cannot be reached.
TEST_P(NetworkManagerE2E, AHostThatIsNotThereIsNamedWithWhy)
{
    ownPorts();
    QDir(home.path()).mkpath("Temp");
    write("Temp/Current.Nwm", QByteArray("[DDEChannel]\r\n") + GetParam().typeCode + "=4\r\n");
    TestProcess program(binary());
    start(program, QFile::encodeName(home.path()));
    const QByteArray line =
        "Host link: cannot reach the host at " + QFile::encodeName(home.path()) + "/Temp/ZEK1 Alarm Manager.dde (absent)";
    EXPECT_TRUE(PumpUntil([&] { return errorFile(GetParam().log).contains(line); }, 15000))
        << errorFile(GetParam().log).constData();
    EXPECT_TRUE(PumpUntil([&] { return stderrSoFar(program).contains(GetParam().title + QByteArray(": ") + line); }, 5000))
        << stderrText.constData();
    EXPECT_EQ(errorFile(GetParam().log).count(line), 1) << "one line for every try";
}

// A new site whose units were enabled at once: the program starts before
// the host has ever written Temp/Current.Nwm. It says that it waits for its
// channel and links once the host assigns one (Maivel when the host, finding
// it announced, asks with INIT). The host reads its identity as it links: on
// a disk whose every sync of that file takes a second, the identity is in
// place by then; on one that hangs it, the program links all the same.
TEST_P(NetworkManagerE2E, StartedBeforeTheHostItLinksOnceTheHostAssignsItsChannel)
{
    for (const IdentityDisk& c : {IdentityDisk{"a slow disk", false}, IdentityDisk{"a hanging disk", true}}) {
        SCOPED_TRACE(c.title);
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        stderrText.clear();
        ownPorts();
        TestProcess program(binary());
        startOnIdentityDisk(program, c);
        const QByteArray current = QFile::encodeName(home.path()) + "/Temp/Current.Nwm";
        const QByteArray waits = GetParam().title + QByteArray(": Host link: ") + current
            + " gives this program no channel ([DDEChannel] " + GetParam().typeCode + "); it waits for the host";
        ASSERT_TRUE(PumpUntil([&] { return stderrSoFar(program).contains(waits); }, 30000)) << stderrText.constData();
        // The host comes once the start-up has written the host files, which
        // both change key by key.
        ASSERT_TRUE(PumpUntil([&] { return readFile(home.path() + "/Temp/Intercom.Zek").contains("RunName="); }, 30000));
        if (c.hangs)
            ASSERT_TRUE(disk.Hold());

        const auto host = startHost(3);
        ASSERT_TRUE(host->waitForLine("LINK 3 up", 60000)) << host->lines().join('\n').constData();
        const QByteArray identity = readFile(QFile::decodeName(current));
        if (c.hangs) {
            EXPECT_FALSE(identity.contains("[3]\r\nProgName=")) << "the hang holds it back\n" << identity.constData();
            disk.End();
        } else {
            EXPECT_TRUE(identity.contains("[3]\r\nProgName=")) << "its identity under the channel\n" << identity.constData();
            // What the start wrote under no channel before it had one is gone.
            EXPECT_FALSE(identity.contains("[-1]")) << identity.constData();
            EXPECT_FALSE(readFile(home.path() + "/Temp/Intercom.Zek").contains("[-1]"));
        }
        EXPECT_TRUE(host->waitForLine("ENTRY 3 VQ7:NWMOFFSET")) << host->lines().join('\n').constData();
        const QByteArray takes = GetParam().title + QByteArray(": Host link: ") + current
            + " gives this program channel 3 ([DDEChannel] " + GetParam().typeCode + ") now; it takes it";
        EXPECT_TRUE(PumpUntil([&] { return stderrSoFar(program).contains(takes); }, 5000)) << stderrText.constData();
        EXPECT_EQ(stderrText.count(waits), 1) << stderrText.constData();
        EXPECT_EQ(stderrText.count(takes), 1) << stderrText.constData();
        // Once the disk is well again, the identity reaches its place.
        EXPECT_TRUE(PumpUntil([&] { return readFile(QFile::decodeName(current)).contains("[3]\r\nProgName="); }, 30000))
            << readFile(QFile::decodeName(current)).constData();
        stop(program);
    }
}

// The journal of a service shows the program's own side of the link: one
// line when it links, one when it loses the host, whatever the polls.
TEST_P(NetworkManagerE2E, ItsLinkAndTheLossOfTheHostAreSaidOnceOnStandardError)
{
    ownPorts();
    QDir(home.path()).mkpath("Temp");
    const auto host = startHost(3);
    TestProcess program(binary());
    start(program, QFile::encodeName(home.path()));
    const QByteArray socket = QFile::encodeName(home.path()) + "/Temp/ZEK1 Alarm Manager.dde";
    const QByteArray linked =
        GetParam().title + QByteArray(": Host link: linked to the item labDDETXZEK1(3) of the host at ") + socket + '\n';
    ASSERT_TRUE(PumpUntil([&] { return stderrSoFar(program).contains(linked); }, 60000)) << stderrText.constData();
    EXPECT_TRUE(host->waitForLine("LINK 3 up")) << host->lines().join('\n').constData();
    PumpFor(1000); // polls come and go
    host->say("quit");
    const QByteArray lost = GetParam().title + QByteArray(": Host link: contact with the host at ") + socket
        + " lost (closed by the host)";
    ASSERT_TRUE(PumpUntil([&] { return stderrSoFar(program).contains(lost); }, 30000)) << stderrText.constData();
    EXPECT_EQ(stderrText.count(linked), 1) << stderrText.constData();
    EXPECT_EQ(stderrText.count(lost), 1) << stderrText.constData();
    EXPECT_EQ(errorFile(GetParam().log).count("Host link: linked to the item labDDETXZEK1(3)"), 1)
        << errorFile(GetParam().log).constData();
    stop(program);
}

INSTANTIATE_TEST_SUITE_P(NetworkManagers, NetworkManagerE2E, ::testing::ValuesIn(Programs, Programs + 3),
                         [](const auto& info) { return std::string(info.param.title); });

// The host ends a program by its END verb (Brennor, Tandrel) or by its
// shutdown flag (the others): no lock file is left for the next start to
// take for one a crash left.
class HostEndE2E : public ProgramStartE2E {};

TEST_P(HostEndE2E, TheHostsEndLeavesNoLockFile)
{
    ownPorts();
    QDir(home.path()).mkpath("Temp");
    QDir(home.path()).mkpath("Data");
    // A countdown of ten minutes keeps Tickvane running until the flag.
    write("Data/Eventtyp.qev", "[3]\r\nTickvaneTime=600\r\n");
    write("Temp/Tickvane.tickvane", "[Alarm]\r\nEventNumber=11\r\nEventTypeHandle=3\r\nAlarm=True\r\n");
    const auto host = GetParam().endVerb ? startHost(2) : nullptr;
    TestProcess program(binary());
    start(program, QFile::encodeName(home.path()));
    ASSERT_TRUE(heldBy(program)) << stderrSoFar(program).constData();
    if (GetParam().endVerb) {
        ASSERT_TRUE(host->waitForLine("LINK 2 up")) << host->lines().join('\n').constData();
        host->say("send 2 NWM:END");
    } else {
        write("Temp/co49430.qgf", "");
    }
    ASSERT_TRUE(program.waitForEnd(30000)) << GetParam().title << " did not end";
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
}

INSTANTIATE_TEST_SUITE_P(Programs, HostEndE2E, ::testing::ValuesIn(Programs),
                         [](const auto& info) { return std::string(info.param.title); });

// The host's END ends the program and says so. The host keeps the END in
// the program's item: a restart links, takes it as the link's first value
// and ends at once, with status 0 as before, and says that the END was
// already waiting there, so the operator does not take it for a success.
class HostEndRestartE2E : public ProgramStartE2E {};

TEST_P(HostEndRestartE2E, ARestartWhileTheHostStillHoldsItsEndSaysWhyItEnds)
{
    ownPorts();
    QDir(home.path()).mkpath("Temp");
    const auto host = startHost(2);
    TestProcess first(binary());
    start(first, QFile::encodeName(home.path()));
    ASSERT_TRUE(host->waitForLine("LINK 2 up")) << host->lines().join('\n').constData();
    // The start's entry is taken first: the host's acknowledgement of an
    // entry shown before the END would replace the END in the item.
    ASSERT_TRUE(host->waitForLine("ACK 2 MAK:NTX:")) << host->lines().join('\n').constData();
    PumpFor(2000);
    // No poll replaces the END in the item meanwhile.
    host->say("send 2 NWM:END\nsilent 600");
    ASSERT_TRUE(first.waitForEnd(30000)) << GetParam().title << " did not end";
    EXPECT_EQ(first.process().exitCode(), 0);
    const QByteArray ends = GetParam().title
        + QByteArray(": Host link: the host's NWM:END in its item labDDETXZEK1(2) ends this program");
    const QByteArray firstSaid = first.process().readAllStandardError();
    EXPECT_TRUE(firstSaid.contains(ends + '\n')) << firstSaid.constData();

    TestProcess again(binary());
    start(again, QFile::encodeName(home.path()));
    ASSERT_TRUE(again.waitForEnd(60000)) << GetParam().title << " did not end\n"
                                         << again.process().readAllStandardError().constData() << '\n'
                                         << host->lines().join('\n').constData();
    EXPECT_EQ(again.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(again.process().exitCode(), 0);
    const QByteArray againSaid = again.process().readAllStandardError();
    EXPECT_EQ(againSaid.count(ends + "; it was already waiting there when the link was made"), 1) << againSaid.constData();
    const QByteArray errors = errorFile(GetParam().log);
    EXPECT_EQ(errors.count("NWM:END in its item labDDETXZEK1(2) ends this program"), 2) << errors.constData();
    EXPECT_EQ(errors.count("already waiting there"), 1) << errors.constData();
}

INSTANTIATE_TEST_SUITE_P(Programs, HostEndRestartE2E, ::testing::ValuesIn(Programs, Programs + 2),
                         [](const auto& info) { return std::string(info.param.title); });

// Runs the program as another user (nobody) when the test runs as root,
// as it does in CI: root may write anywhere and bind any port.
class AsAnotherUserE2E : public ProgramStartE2E {
protected:
    static bool root() { return ::geteuid() == 0; }
    void runAsOther(TestProcess& program)
    {
        program.process().setProgram(root() ? "/usr/bin/setpriv" : binary());
        const QStringList arguments =
            root() ? QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", binary()} : QStringList{};
        start(program, QFile::encodeName(home.path()), arguments);
    }
};

// A program folder made by root before the README's chown step: the
// program cannot make Temp in it. The line names the folder, why, and
// (the folder being another user's) the chown that gives it back.
TEST_P(AsAnotherUserE2E, AProgramFolderItCannotWriteIsNamedWithTheFix)
{
    const QByteArray folder = QFile::encodeName(home.path());
    // Root's folder opened for reading; one of the user's own, closed.
    ASSERT_TRUE(QFile::setPermissions(home.path(), root() ? QFileDevice::Permissions(0x7755) : QFileDevice::Permissions(0x5500)));
    TestProcess program(binary());
    runAsOther(program);
    ASSERT_TRUE(program.waitForEnd(30000)) << GetParam().title << " did not end";
    QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7700));
    const QByteArray said = program.process().readAllStandardError();
    EXPECT_EQ(program.process().exitCode(), 1) << said.constData();
    EXPECT_TRUE(said.contains(GetParam().title + QByteArray(": cannot make the folder ") + folder
                              + "/Temp (Permission denied) for the lock file " + folder + '/' + GetParam().lock))
        << said.constData();
    if (root())
        EXPECT_TRUE(said.contains("; " + folder + " belongs to root, not to nobody, which this program runs as: chown -R"
                                  " nobody:nogroup " + folder + " gives the program folder back"))
            << said.constData();
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/Temp"));
}

INSTANTIATE_TEST_SUITE_P(Programs, AsAnotherUserE2E, ::testing::ValuesIn(Programs),
                         [](const auto& info) { return std::string(info.param.title); });

// Files and folders of root's in a program folder (left by a run as
// root) refuse the program run as its user: the journal (standard error)
// names the folder or file that refused, its owner and mode, the user the
// program runs as and the chown that mends it, once however often the
// program tries again, and the error file says it too.
class ForeignOwnerE2E : public AsAnotherUserE2E {
protected:
    void SetUp() override
    {
        if (!root())
            GTEST_SKIP() << "the files must be another user's than the program's";
        ownPorts();
        for (const char* below : {"/Temp", "/System"}) {
            QDir(home.path()).mkpath(home.path() + below);
            ASSERT_TRUE(giveToNobody(home.path() + below));
        }
    }
    // Runs the program a while; the lines that name the fix, each once.
    QByteArrayList namedOnce()
    {
        const QByteArray fix = ", not to nobody, which this program runs as: its rights refuse this program; chown -R"
                               " nobody:nogroup " + QFile::encodeName(home.path()) + " gives the program folder back";
        TestProcess program(binary());
        runAsOther(program);
        EXPECT_TRUE(PumpUntil([&] { return stderrSoFar(program).contains(fix); }, 30000)) << stderrText.constData();
        PumpFor(4000); // a refused replacement is written again after 1 s, then 2 s
        stderrSoFar(program);
        if (program.process().state() == QProcess::Running) // Tickvane, asked for no countdown, has ended
            stop(program);
        const QByteArray head = GetParam().title + QByteArray(": ");
        QByteArrayList named;
        for (const QByteArray& line : stderrText.split('\n')) {
            if (!line.endsWith(fix))
                continue;
            EXPECT_TRUE(line.startsWith(head)) << line.constData();
            EXPECT_FALSE(named.contains(line)) << "said again: " << line.constData();
            named.append(line);
            EXPECT_EQ(errors().count(line.mid(head.size())), 1) << errors().constData();
        }
        return named;
    }
    // The program's settings file.
    QString settingsFile() const
    {
        const QByteArray title = GetParam().title;
        return home.path() + '/'
            + (title == "Brennor" ? "KVNMan.ini" : title == "Tandrel" ? "PXOMan.ini" : title == "Maivel" ? "DAVUdi.ini"
               : title == "Tickvane" ? "Tickvane.ini" : "sync.ini");
    }
};

// The host folder itself still root's, its Temp and System the user's.
TEST_P(ForeignOwnerE2E, AHostFolderOfRootNamesItsOwnerAndTheChownOnceInTheJournal)
{
    ASSERT_TRUE(QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7755)));
    const QByteArrayList named = namedOnce();
    ASSERT_FALSE(named.isEmpty()) << stderrText.constData();
    for (const QByteArray& line : named)
        EXPECT_TRUE(line.contains(" belongs to root (mode 0")) << line.constData();
}

// The folder given back, the settings file left root's and private.
TEST_P(ForeignOwnerE2E, ASettingsFileOfRootItCannotReadNamesItsOwnerAndTheChownOnce)
{
    ASSERT_TRUE(giveToNobody(home.path()));
    ASSERT_TRUE(QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7755)));
    if (!QFileInfo::exists(settingsFile())) // those of ownPorts() keep their ports
        write(QFileInfo(settingsFile()).fileName(), "[SetUp]\r\n");
    ASSERT_TRUE(QFile::setPermissions(settingsFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QByteArray file = "the file " + QFile::encodeName(settingsFile()) + " belongs to root (mode 0600)";
    const QByteArrayList named = namedOnce();
    EXPECT_TRUE(std::any_of(named.begin(), named.end(), [&](const QByteArray& line) { return line.contains(file); }))
        << stderrText.constData();
}

INSTANTIATE_TEST_SUITE_P(Programs, ForeignOwnerE2E, ::testing::ValuesIn(Programs),
                         [](const auto& info) { return std::string(info.param.title); });

// Started as root (by hand, as a trial) in a program folder another user
// owns, the program says at once that what it makes there is root's and
// how the owner gets it back, and runs all the same.
TEST_P(ProgramStartE2E, RunAsRootInAnotherUsersFolderSaysSoAtStartAndRuns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the program must run as root";
    ownPorts();
    ASSERT_TRUE(giveToNobody(home.path()));
    const QByteArray folder = QFile::encodeName(home.path());
    const QByteArray line = "runs as root in the program folder " + folder
        + ", which belongs to nobody: what it makes there is root's, and nobody's later runs are refused it; run it"
          " as nobody, or after this run give the folder back: chown -R nobody:nogroup " + folder;
    TestProcess program(binary());
    start(program, folder);
    ASSERT_TRUE(PumpUntil([&] { return stderrSoFar(program).contains(GetParam().title + QByteArray(": ") + line); }, 30000))
        << stderrText.constData();
    // Tickvane ends by itself when no countdown is asked for.
    if (GetParam().developerWord) {
        PumpFor(1000);
        EXPECT_EQ(program.process().state(), QProcess::Running) << stderrSoFar(program).constData();
        stop(program);
    } else {
        ASSERT_TRUE(program.waitForEnd(15000));
        EXPECT_EQ(program.process().exitCode(), 0);
    }
    EXPECT_EQ(stderrSoFar(program).count(line), 1) << stderrText.constData();
    EXPECT_EQ(errors().count(line), 1) << errors().constData();
}


// Tandrel's default port 1001, Orlaine's 21 and Brennor's BasePort
// mistyped as 24l00 (ports 24 and 25), for a program started by hand
// outside its unit: the line that names each refused port says what grants
// it, once, in the error file and in the journal (standard error), where a
// program that hears no peer must not look healthy.
struct LowPortCase {
    const char* settingsFile;
    const char* settings;
    QByteArrayList listeners; // "<name>: cannot listen on port <n>"
    const char* errorName;
    const char* mistyped; // the setting's line when its text is not wholly a number
};

class LowPortE2E : public AsAnotherUserE2E {
protected:
    LowPortCase lowPortCase() const
    {
        const QByteArray title = GetParam().title;
        if (title == "Tandrel")
            return {"PXOMan.ini", "[Setup]\r\nPort=1001\r\n", {"PXOServer: cannot listen on port 1001"}, "PXONWM.Err", ""};
        if (title == "Orlaine")
            return {"sync.ini", "[FTP]\r\nPort=21\r\nServerAddress=127.0.0.1\r\n",
                    {"FtpServer: cannot listen on port 21"}, "Orlaine.err", ""};
        return {"KVNMan.ini", "[SetUp]\r\nBasePort=24l00\r\n",
                {"KVNServer 0: cannot listen on port 24", "KVNServer 1: cannot listen on port 25"}, "KVNNWM.Err",
                "KVNMan.ini [SetUp] BasePort = \"24l00\" is not wholly a number; 24 taken"};
    }
};

TEST_P(LowPortE2E, ALowPortRefusedOutsideTheUnitSaysWhatGrantsItInTheJournalToo)
{
    QFile unprivileged("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    if (unprivileged.open(QIODevice::ReadOnly) && unprivileged.readAll().trimmed().toInt() <= 21)
        GTEST_SKIP() << "every user may bind low ports on this machine";
    const LowPortCase c = lowPortCase();
    write(c.settingsFile, c.settings + QByteArray("[Connections]\r\nListenRetry=1\r\n"));
    ASSERT_TRUE(QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7777)));
    TestProcess program(binary());
    runAsOther(program);
    const QByteArray grants = "; a port below 1024 needs the right to bind it (CAP_NET_BIND_SERVICE), which the unit"
                              " zek1-nwm@.service grants: start the program through its unit, or set a port above 1023";
    QByteArrayList lines;
    for (const QByteArray& listener : c.listeners)
        lines.append(listener + ": 10013 Permission denied; trying again every ");
    const auto allSaid = [&](const QByteArray& text) {
        return std::all_of(lines.begin(), lines.end(), [&](const QByteArray& line) { return text.contains(line); });
    };
    ASSERT_TRUE(PumpUntil([&] { return allSaid(stderrSoFar(program)) && allSaid(errorFile(c.errorName)); }, 30000))
        << errorFile(c.errorName).constData() << stderrText.constData();
    PumpFor(2500); // tries again say nothing more
    stderrSoFar(program);
    for (const QByteArray& line : lines) {
        EXPECT_EQ(errorFile(c.errorName).count(line), 1) << "said once\n" << errorFile(c.errorName).constData();
        EXPECT_EQ(stderrText.count(GetParam().title + QByteArray(": ") + line), 1) << stderrText.constData();
    }
    EXPECT_EQ(errorFile(c.errorName).count(grants), c.listeners.size());
    EXPECT_EQ(stderrText.count(grants), c.listeners.size()) << stderrText.constData();
    if (*c.mistyped)
        EXPECT_EQ(stderrText.count(c.mistyped), 1) << "why port 24: " << stderrText.constData();
    stop(program);
}

INSTANTIATE_TEST_SUITE_P(Programs, LowPortE2E, ::testing::Values(Programs[0], Programs[1], Programs[4]),
                         [](const auto& info) { return std::string(info.param.title); });

// The host run as root, the network managers as their own user: the host's
// socket admits its owner only. The journal names the socket's owner, the
// user the program runs as, and the fix, once however often it tries.
class HostOfAnotherUserE2E : public AsAnotherUserE2E {};

TEST_P(HostOfAnotherUserE2E, APermissionDeniedAtTheHostsSocketNamesItsOwnerAndTheFix)
{
    if (!root())
        GTEST_SKIP() << "the host must run as another user than the program";
    ownPorts();
    for (const char* folder : {"", "/Temp", "/System"}) {
        QDir(home.path()).mkpath(home.path() + folder);
        ASSERT_TRUE(QFile::setPermissions(home.path() + folder, QFileDevice::Permissions(0x7777)));
    }
    const auto host = startHost(3);
    TestProcess program(binary());
    runAsOther(program);
    const QByteArray line = GetParam().title + QByteArray(": Host link: cannot reach the host at ")
        + QFile::encodeName(home.path()) + "/Temp/ZEK1 Alarm Manager.dde (permission denied: the socket belongs to"
        " root, and this program runs as nobody; run the host as nobody, the programs' user, or the programs as root)";
    ASSERT_TRUE(PumpUntil([&] { return stderrSoFar(program).contains(line); }, 30000)) << stderrText.constData();
    PumpFor(5000); // the link is tried again every 2 s
    EXPECT_EQ(stderrSoFar(program).count("Host link: "), 1) << stderrText.constData();
    EXPECT_EQ(errorFile(GetParam().log).count(line.mid(line.indexOf("Host link: "))), 1)
        << errorFile(GetParam().log).constData();
    stop(program);
}

INSTANTIATE_TEST_SUITE_P(NetworkManagers, HostOfAnotherUserE2E, ::testing::ValuesIn(Programs, Programs + 3),
                         [](const auto& info) { return std::string(info.param.title); });

// The host run as root made Temp: the chown that gives the folder back
// holds only while the host runs as the programs' user too, so the line
// says that the host runs as root, as its socket shows.
TEST_P(HostOfAnotherUserE2E, TempMadeByAHostRunAsRootSaysTheHostRunsAsRoot)
{
    if (!root())
        GTEST_SKIP() << "the host must run as another user than the program";
    ownPorts();
    ASSERT_TRUE(QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7755)));
    const auto host = startHost(3);
    ASSERT_TRUE(QFile::setPermissions(home.path() + "/Temp", QFileDevice::Permissions(0x7755)));
    TestProcess program(binary());
    runAsOther(program);
    ASSERT_TRUE(program.waitForEnd(30000)) << GetParam().title << " did not end";
    const QByteArray said = program.process().readAllStandardError();
    EXPECT_EQ(program.process().exitCode(), 1) << said.constData();
    const QByteArray folder = QFile::encodeName(home.path());
    EXPECT_TRUE(said.contains("; " + folder + "/Temp belongs to root, not to nobody, which this program runs as: chown -R"
                              " nobody:nogroup " + folder + " gives the program folder back; the host runs as root"
                              " (its socket " + folder + "/Temp/ZEK1 Alarm Manager.dde belongs to root): run the host"
                              " as nobody, the programs' user, too\n"))
        << said.constData();
}

// Tandrel without its node table and Maivel without its settings say so in
// their error file.
TEST(StartFilesE2E, AMissingNodeTableOrSettingsFileIsSaid)
{
    struct Case {
        const char* binary;
        const char* errorFile;
        const char* line;
    };
    const Case cases[] = {
        {"PXO_NWM/Tandrel", "PXONWM.Err", "/TCPv2.nod is not there; the node table starts empty, with no node known"},
        {"EML_NWM/Maivel", "EMLNWM.Err", "/DAVUdi.ini is not there; every setting takes its default, and no mail server is named"},
    };
    EnsureApplication();
    for (const Case& c : cases) {
        QTemporaryDir home;
        QFile settings(home.path() + "/PXOMan.ini");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[SetUp]\r\nPort=" + QByteArray::number(FreeLoopbackPort()) + "\r\n");
        settings.close();
        TestProcess program(TestBuildDir() + '/' + c.binary);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.process().setProcessEnvironment(env);
        program.process().start();
        const auto errors = [&] {
            QFile f(home.path() + "/System/" + c.errorFile);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        EXPECT_TRUE(PumpUntil([&] { return errors().contains(QFile::encodeName(home.path()) + c.line); }, 15000))
            << c.binary << ": " << errors().constData();
    }
}

// With ZEK1_HOME unset the program folder is the executable's, and one line
// on standard error names it. Tickvane, which ends by itself, runs from a
// copy in a folder of the test's.
TEST(UnsetHomeE2E, AnUnsetZEK1HOMENamesTheFolderInUse)
{
    EnsureApplication();
    QTemporaryDir home;
    ASSERT_TRUE(QFile::copy(TestBuildDir() + "/countdown/Tickvane", home.path() + "/Tickvane"));
    TestProcess program(home.path() + "/Tickvane");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("ZEK1_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.process().setProcessEnvironment(env);
    program.process().start();
    ASSERT_TRUE(program.waitForEnd(15000));
    const QByteArray said = program.process().readAllStandardError();
    EXPECT_TRUE(said.contains("Tickvane: ZEK1_HOME is not set; the program folder is " + QFile::encodeName(home.path())
                              + ", the executable's folder"))
        << said.constData();
}

// A program folder without Temp: the first copy makes it and holds its
// lock there, so a second copy does not run beside it (two Orlaines would
// poll one queue). Tickvane, which has nothing to count there, just ends.
class NoTempE2E : public ProgramStartE2E {};

TEST_P(NoTempE2E, TheFirstCopyMakesTempAndKeepsASecondOut)
{
    ownPorts();
    ASSERT_FALSE(QFileInfo::exists(home.path() + "/Temp"));
    TestProcess first(binary());
    start(first, QFile::encodeName(home.path()));
    ASSERT_TRUE(heldBy(first)) << first.process().readAllStandardError().constData();

    TestProcess second(binary());
    run(second, QFile::encodeName(home.path()));
    EXPECT_TRUE(stderrText.contains("another copy runs in this program folder")) << stderrText.constData();
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(NetworkManagers, NoTempE2E, ::testing::ValuesIn(Programs, Programs + 3),
                         [](const auto& info) { return std::string(info.param.title); });
INSTANTIATE_TEST_SUITE_P(Orlaine, NoTempE2E, ::testing::Values(Programs[4]),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
