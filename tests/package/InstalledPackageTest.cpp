// The Debian package as installed: made by the package_deb test from this
// build, unpacked into a temporary root, and Brennor run from there beside
// the host simulator as its systemd unit runs it (through the wrapper,
// with ZEK1_HOME naming the host folder). The unit's restart rule relies
// on the exit statuses checked here. Each program also runs as the unit's
// user inside the unit's sandbox, as far as a test can build it without
// systemd (package/sandbox/UnitSandbox.h).
#include "e2e/BrennorProcessFixture.h"
#include "package/sandbox/UnitSandbox.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

const QByteArray StartedLine = R"(LOG 0 kind=9 op=3 "KVN NWM started [v3.2.41]")";

struct CommandResult {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// A command that must end within a minute.
CommandResult runCommand(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    CommandResult result;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        result.code = process.exitCode();
    else
        process.kill();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString packageFile()
{
    const QDir dir(TestBuildDir() + "/package-test");
    const QStringList debs = dir.entryList({"zek1-network-managers_*.deb"}, QDir::Files);
    return debs.size() == 1 ? dir.filePath(debs.first()) : QString();
}

bool tandrelBuilt() { return QFileInfo::exists(TestBuildDir() + "/PXO_NWM/Tandrel"); }

struct InstalledPackage : BrennorProcessFixture {
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dpkg-deb").isEmpty())
            GTEST_SKIP() << "dpkg-deb is not installed";
        deb = packageFile();
        ASSERT_FALSE(deb.isEmpty()) << "no package in " << TestBuildDir().toStdString()
                                    << "/package-test: run through ctest, after package_deb";
        ASSERT_TRUE(root.isValid());
        const CommandResult unpack = runCommand("dpkg-deb", {"-x", deb, root.path()});
        ASSERT_EQ(unpack.code, 0) << unpack.err.constData();
        brennorProgram = root.filePath("usr/bin/brennor");
        hostProgram = root.filePath("usr/bin/zek1host");
    }

    QByteArray field(const QString& name) const { return runCommand("dpkg-deb", {"-f", deb, name}).out.trimmed(); }
    QByteArray unitText() const
    {
        QFile unit(root.filePath("usr/lib/systemd/system/zek1-nwm@.service"));
        return unit.open(QIODevice::ReadOnly) ? unit.readAll() : QByteArray();
    }
    QMultiMap<QByteArray, QByteArray> unitSettings(const QByteArray& section = "Service") const
    {
        return UnitSettings(unitText(), section);
    }
    // The instance zek1-nwm@Brennor in the test's folder, its program and
    // settings file taken from the unpacked root (verify checks both exist).
    QString instanceUnit() const
    {
        QByteArray text = unitText();
        text.replace("/usr/lib/zek1/", root.filePath("usr/lib/zek1/").toUtf8());
        text.replace("/etc/default/", root.filePath("etc/default/").toUtf8());
        folder.write("zek1-nwm@Brennor.service", text);
        return folder.file("zek1-nwm@Brennor.service");
    }
    QStringList installedFiles(const QString& dir) const
    {
        return QDir(root.filePath(dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    QString deb;
    QTemporaryDir root;
};

TEST_F(InstalledPackage, HoldsThePrograms_TheirWrappersAndSystemFilesAndTheDocs)
{
    QStringList expected = {
        "usr/lib/zek1/Brennor", "usr/lib/zek1/Maivel", "usr/lib/zek1/Tickvane", "usr/lib/zek1/Orlaine",
        "usr/lib/zek1/zek1-run", "usr/bin/zek1-run", "usr/sbin/zek1-setfolder", "usr/bin/brennor", "usr/bin/maivel", "usr/bin/tickvane", "usr/bin/orlaine",
        "usr/bin/zek1host", "usr/bin/kvnmodule", "usr/lib/zek1/peers/smtppeer.py", "usr/lib/zek1/peers/ftp_peer.py",
        "usr/lib/zek1/peers/peer_command_line.py",
        "usr/lib/systemd/system/zek1-nwm@.service", "etc/default/zek1", "etc/logrotate.d/zek1",
        "usr/share/doc/zek1-network-managers/README.md",
        "usr/share/doc/zek1-network-managers/docs/host-link.md",
        "usr/share/doc/zek1-network-managers/docs/screens/brennor-node-list.png",
    };
    if (tandrelBuilt())
        expected << "usr/lib/zek1/Tandrel" << "usr/bin/tandrel" << "usr/bin/pxonode";
    for (const QString& file : expected)
        EXPECT_TRUE(QFileInfo::exists(root.filePath(file))) << file.toStdString();
    for (const char* program :
         {"usr/bin/brennor", "usr/lib/zek1/zek1-run", "usr/sbin/zek1-setfolder", "usr/lib/zek1/Brennor", "usr/bin/zek1host"})
        EXPECT_TRUE(QFileInfo(root.filePath(program)).isExecutable()) << program;
    // Nothing of the tests or the build itself.
    EXPECT_EQ(installedFiles("usr/bin").filter("test").size(), 0) << installedFiles("usr/bin").join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(root.filePath("usr/local")));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("usr/include")));

    const QByteArray depends = field("Depends");
    for (const char* package : {"libqt6core6", "libqt6network6", "libqt6widgets6", "libssl3", "adduser", "libc6"})
        EXPECT_TRUE(depends.contains(package)) << package << " missing from: " << depends.constData();
    EXPECT_EQ(field("Package"), "zek1-network-managers");

    // The site's settings survive an upgrade; a new user runs the units.
    const CommandResult conffiles = runCommand("dpkg-deb", {"-I", deb, "conffiles"});
    EXPECT_EQ(conffiles.out, "/etc/default/zek1\n/etc/logrotate.d/zek1\n") << conffiles.err.constData();
    const CommandResult postinst = runCommand("dpkg-deb", {"-I", deb, "postinst"});
    EXPECT_TRUE(postinst.out.contains("adduser --system")) << postinst.out.constData();
}

TEST_F(InstalledPackage, TheInstalledBrennorLinksToTheHostAndAnswersIt)
{
    TestProcess& zek1 = startHost();
    auto brennor = startBrennor();
    ASSERT_TRUE(zek1.waitForLine(StartedLine, 60000)) << zek1.lines().join('\n').constData();
    EXPECT_TRUE(zek1.indexOf("LINK 0 up") >= 0);
    zek1.say("send 0 NWM:HELLO");
    EXPECT_TRUE(zek1.waitForLine("REPLY 0 NAK:NWM:HELLO")) << zek1.lines().join('\n').constData();

    // Its files went to the host folder, none beside the executable.
    EXPECT_TRUE(startupComplete());
    const QStringList beside = installedFiles("usr/lib/zek1");
    for (const char* written : {"System", "Temp", "Data", "KVNMan.ini"})
        EXPECT_FALSE(beside.contains(written, Qt::CaseInsensitive)) << beside.join(' ').toStdString();
}

// How the program ended, and whether systemd's Restart=on-failure starts it
// again: only a crash does.
struct Ending {
    const char* name;
    std::function<void(InstalledPackage&, TestProcess&)> end;
    bool restarted;
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class HowItEnds : public InstalledPackage, public ::testing::WithParamInterface<Ending> {};

TEST_P(HowItEnds, OnlyACrashCountsAsAFailure)
{
    TestProcess& zek1 = startHost();
    auto brennor = startBrennor();
    ASSERT_TRUE(zek1.waitForLine(StartedLine, 60000)) << zek1.lines().join('\n').constData();

    GetParam().end(*this, *brennor);

    ASSERT_TRUE(brennor->waitForEnd(30000));
    const bool cleanExit = brennor->process().exitStatus() == QProcess::NormalExit && brennor->process().exitCode() == 0;
    EXPECT_EQ(!cleanExit, GetParam().restarted)
        << "exit status " << brennor->process().exitStatus() << ", code " << brennor->process().exitCode();
}

INSTANTIATE_TEST_SUITE_P(
    InstalledPackage, HowItEnds,
    ::testing::Values(
        Ending{"TheHostsEndVerb", [](InstalledPackage& t, TestProcess&) { t.host->say("send 0 NWM:END"); }, false},
        Ending{"SystemdsStop", [](InstalledPackage&, TestProcess& p) { p.process().terminate(); }, false},
        Ending{"ACrash", [](InstalledPackage&, TestProcess& p) { ::kill(pid_t(p.process().processId()), SIGSEGV); },
               true}),
    [](const auto& info) { return std::string(info.param.name); });

// Brennor and Tandrel do not watch the host's shutdown flag; Maivel, Orlaine
// and Tickvane do.
TEST_F(InstalledPackage, TheInstalledMaivelEndsCleanlyOnTheHostsShutdownFlag)
{
    TestProcess zek1(hostProgram);
    zek1.process().setArguments({"--home", folder.path(), "--channel", "0=507", "--poll-ms", "100", "--quiet-polls"});
    zek1.process().setProcessEnvironment(environment());
    zek1.process().start();
    ASSERT_TRUE(zek1.waitForLine("READY"));
    TestProcess maivel(root.filePath("usr/bin/maivel"));
    maivel.process().setProcessEnvironment(environment());
    maivel.process().start();
    ASSERT_TRUE(zek1.waitForLine(R"(LOG 0 kind=9 op=3 "EML NWM started)", 60000))
        << zek1.lines().join('\n').constData();

    folder.write("Temp/co49430.qgf", "");

    ASSERT_TRUE(maivel.waitForEnd(30000));
    EXPECT_EQ(maivel.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(maivel.process().exitCode(), 0);
}

TEST_F(InstalledPackage, WithoutAHostFolderTheWrappersRefuseAndTheUnitDoesNotRestart)
{
    struct Case {
        const char* program;
        QStringList arguments;
        QString home;
        int code;
        const char* says;
    };
    const QString missing = folder.file("no-such-folder");
    const QString aFile = folder.file("KVNMan.ini");
    // A trial's folder made under /tmp from a shell: the unit's /tmp is its own.
    const QString underTmp = "/tmp/zek1-gone-" + QFileInfo(folder.path()).fileName();
    const char* privateTmp = "does not exist (the unit zek1-nwm@.service gives each program a private /tmp of its own,"
                             " so a folder made there outside the unit is not the one the program sees:"
                             " put the host folder elsewhere)";
    const Case cases[] = {
        {"usr/bin/brennor", {}, missing, 6, "does not exist"},
        {"usr/lib/zek1/zek1-run", {"Brennor"}, missing, 6, "does not exist"},
        {"usr/lib/zek1/zek1-run", {"Brennor"}, underTmp, 6, privateTmp},
        {"usr/lib/zek1/zek1-run", {"Brennor"}, aFile, 6, "is a file, not a folder"},
        {"usr/lib/zek1/zek1-run", {"../../../bin/sh"}, folder.path(), 2, "no such program"},
        // The program itself, started another way.
        {"usr/lib/zek1/Brennor", {}, aFile, 2, "which is no folder"},
    };
    const QByteArrayList notRestarted = unitSettings().value("RestartPreventExitStatus").split(' ');
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments.join(' ').toStdString());
        QProcessEnvironment env = environment();
        env.insert("ZEK1_HOME", c.home);
        const CommandResult r = runCommand(root.filePath(c.program), c.arguments, env);
        EXPECT_EQ(r.code, c.code) << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
        EXPECT_TRUE(notRestarted.contains(QByteArray::number(c.code))) << notRestarted.join(' ').constData();
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("usr/lib/zek1/System")));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("usr/lib/zek1/Temp")));
}

bool systemdAnalyzeInstalled() { return !QStandardPaths::findExecutable("systemd-analyze").isEmpty(); }

TEST_F(InstalledPackage, TheUnitTemplateVerifies)
{
    if (!systemdAnalyzeInstalled())
        GTEST_SKIP() << "systemd-analyze is not installed";
    ASSERT_TRUE(unitText().contains("ExecStart=/usr/lib/zek1/zek1-run %i"));
    ASSERT_TRUE(unitText().contains("EnvironmentFile=/etc/default/zek1"));
    EXPECT_EQ(unitSettings().value("Restart"), "on-failure");
    // Room for the connections the managers hold besides their own files.
    EXPECT_GE(unitSettings().value("LimitNOFILE").toInt(), 2048);

    const CommandResult verify = runCommand("systemd-analyze", {"verify", instanceUnit()});
    EXPECT_EQ(verify.code, 0) << verify.err.constData();
    EXPECT_EQ(verify.err, "") << "warnings: " << verify.err.constData();
}

// A program that keeps failing at once must end failed, not start every
// few seconds for ever; its runtime folder is its own.
TEST_F(InstalledPackage, TheUnitGivesUpOnAProgramThatKeepsFailingAndGivesEachItsRuntimeFolder)
{
    const auto unit = unitSettings("Unit");
    const auto service = unitSettings();
    const int burst = unit.value("StartLimitBurst").toInt();
    const int interval = unit.value("StartLimitIntervalSec").toInt();
    const int pause = service.value("RestartSec").toInt();
    EXPECT_GE(burst, 2);
    // Restarts come every RestartSec: the burst must fit in the interval.
    EXPECT_GT(interval, burst * pause) << "StartLimitIntervalSec=" << interval << " StartLimitBurst=" << burst
                                       << " RestartSec=" << pause;

    EXPECT_EQ(service.value("RuntimeDirectory"), "zek1/%i");
    EXPECT_EQ(service.value("RuntimeDirectoryMode"), "0700");
    EXPECT_TRUE(service.values("Environment").contains("XDG_RUNTIME_DIR=%t/zek1/%i"))
        << service.values("Environment").join(' ').constData();
}

TEST_F(InstalledPackage, TheUnitsSandboxRatesAtMostThree)
{
    if (!systemdAnalyzeInstalled())
        GTEST_SKIP() << "systemd-analyze is not installed";
    const CommandResult rating = runCommand("systemd-analyze", {"security", "--offline=true", instanceUnit()});
    ASSERT_EQ(rating.code, 0) << rating.err.constData();
    static const QRegularExpression overall("Overall exposure level for \\S+: (\\d+\\.\\d)");
    const QRegularExpressionMatch figure = overall.match(QString::fromUtf8(rating.out));
    ASSERT_TRUE(figure.hasMatch()) << rating.out.constData();
    EXPECT_LE(figure.captured(1).toDouble(), 3.0) << rating.out.constData();
    // The host folder stays writable, where /etc/default/zek1 puts it.
    EXPECT_EQ(unitSettings().value("ReadWritePaths"), "-/srv/zek1");
    QFile defaults(root.filePath("etc/default/zek1"));
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    EXPECT_TRUE(defaults.readAll().contains("\nZEK1_HOME=/srv/zek1\n"));
}

// zek1-run PROGRAM passes --help and --version to the program, which
// answers with no host folder, and any argument but the developer word,
// which the program refuses before it makes anything; zek1-run alone
// answers both for itself.
TEST_F(InstalledPackage, TheWrapperPassesEveryArgumentButTheDeveloperWordToTheProgramWithoutAHostFolder)
{
    const QByteArray version = field("Version");
    ASSERT_FALSE(version.isEmpty());
    QProcessEnvironment env = environment();
    env.remove("ZEK1_HOME");
    struct Case {
        const char* argument;
        int code;
        QByteArray out; // standard output's start ("%1": the program's name); empty: nothing
        QByteArray err; // standard error's start
    };
    const Case cases[] = {
        {"--help", 0, "Usage: %1", ""},
        {"-h", 0, "Usage: %1", ""},
        {"--version", 0, "%1: package version " + version + " (zek1-network-managers, this build)\n%1: program version ", ""},
        {"--bogus", 2, "", "%1: does not take \"--bogus\""},
    };
    QStringList programs = {"Brennor", "Maivel", "Tickvane", "Orlaine"};
    if (tandrelBuilt())
        programs << "Tandrel";
    for (const QString& program : programs) {
        for (const Case& c : cases) {
            SCOPED_TRACE((program + ' ' + c.argument).toStdString());
            const QByteArray out = QByteArray(c.out).replace("%1", program.toLatin1());
            const QByteArray err = QByteArray(c.err).replace("%1", program.toLatin1());
            const CommandResult own = runCommand(root.filePath("usr/lib/zek1/") + program, {c.argument}, env);
            const CommandResult wrapped = runCommand(root.filePath("usr/lib/zek1/zek1-run"), {program, c.argument}, env);
            EXPECT_EQ(wrapped.code, c.code) << wrapped.err.constData();
            EXPECT_TRUE(out.isEmpty() ? wrapped.out.isEmpty() : wrapped.out.startsWith(out)) << wrapped.out.constData();
            EXPECT_TRUE(wrapped.err.startsWith(err)) << wrapped.err.constData();
            EXPECT_EQ(wrapped.out, own.out);
            EXPECT_EQ(wrapped.err, own.err);
        }
    }
    const struct {
        QStringList arguments;
        int code;
        QByteArray out, err;
    } own[] = {
        {{"--help"}, 0, "Usage: zek1-run PROGRAM", ""},
        {{"--version"}, 0, "zek1-run " + version + "\n", ""},
        {{"--version", "Brennor"}, 2, "", "zek1-run: \"--version\" comes alone or after a program"},
        {{"--bogus"}, 2, "", "zek1-run: no such program: '--bogus'"},
        {{}, 2, "", "Usage: zek1-run PROGRAM"},
    };
    for (const auto& c : own) {
        SCOPED_TRACE(("zek1-run " + c.arguments.join(' ')).toStdString());
        const CommandResult r = runCommand(root.filePath("usr/lib/zek1/zek1-run"), c.arguments, env);
        EXPECT_EQ(r.code, c.code) << r.err.constData();
        EXPECT_TRUE(c.out.isEmpty() ? r.out.isEmpty() : r.out.startsWith(c.out)) << r.out.constData();
        EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.constData();
        if (c.code != 0)
            EXPECT_TRUE(r.err.contains("Usage: zek1-run")) << r.err.constData();
    }
    // On the PATH as the README shows it: the same script, beside its programs.
    const CommandResult onPath = runCommand(root.filePath("usr/bin/zek1-run"), {"Brennor", "--help"}, env);
    EXPECT_EQ(onPath.code, 0) << onPath.err.constData();
    EXPECT_TRUE(onPath.out.startsWith("Usage: Brennor")) << onPath.out.constData();
    EXPECT_EQ(installedFiles("usr/lib/zek1").filter(QRegularExpression("^(System|Temp|Data)$")), QStringList());
}

// Every command the package installs, found in its folders rather than
// listed, answers --help and -h with its usage and --version with the
// package's version (status 0), and refuses an unknown option and a stray
// word with the usage on standard error (status 2). Each runs without a
// host folder and with the package's own /etc, so a command that started
// for real would fail or be seen to run on.
TEST_F(InstalledPackage, EveryInstalledCommandAnswersHelpAndVersionAndRefusesAStrayWord)
{
    const QByteArray version = field("Version");
    ASSERT_FALSE(version.isEmpty());
    QProcessEnvironment env = environment();
    env.remove("ZEK1_HOME");
    env.insert("ZEK1_ETC", root.filePath("etc"));
    QStringList commands;
    for (const QString dir : {"usr/bin", "usr/sbin", "usr/lib/zek1", "usr/lib/zek1/peers"})
        for (const QFileInfo& file : QDir(root.filePath(dir)).entryInfoList(QDir::Files | QDir::Executable))
            commands << file.filePath();
    ASSERT_GE(commands.size(), 14) << commands.join(' ').toStdString();
    const struct {
        const char* argument;
        int code;
    } cases[] = {{"--help", 0}, {"-h", 0}, {"--version", 0}, {"--bogus", 2}, {"quorlt", 2}};
    for (const QString& command : commands) {
        for (const auto& c : cases) {
            SCOPED_TRACE((QDir(root.path()).relativeFilePath(command) + ' ' + c.argument).toStdString());
            const CommandResult r = runCommand(command, {c.argument}, env);
            EXPECT_EQ(r.code, c.code) << r.err.constData();
            const QByteArray& said = c.code == 0 ? r.out : r.err;
            if (QByteArray(c.argument) == "--version")
                EXPECT_TRUE(r.out.contains(' ' + version + ' ') || r.out.endsWith(' ' + version + '\n')) << r.out.constData();
            else
                EXPECT_TRUE(said.contains("Usage: ")) << said.constData();
            EXPECT_EQ(c.code == 0 ? r.err : r.out, "");
        }
    }
}

// zek1-setfolder moves the host folder in one step: /etc/default/zek1,
// the units' ReadWritePaths (a drop-in) and the logs' rotation all name
// the new folder; a folder the unit or logrotate would take apart is
// refused and nothing changes. Run on the package's own /etc files.
TEST_F(InstalledPackage, TheFolderCommandMovesTheHostFolderForTheUnitsAndTheLogsAtOnce)
{
    const QString etc = root.filePath("etc");
    QProcessEnvironment env = environment();
    env.insert("ZEK1_ETC", etc);
    const QString command = root.filePath("usr/sbin/zek1-setfolder");
    const auto read = [&](const QString& relative) {
        QFile file(etc + '/' + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QString dropIn = "systemd/system/zek1-nwm@.service.d/host-folder.conf";
    const QByteArray defaults = read("default/zek1");
    const QByteArray rotation = read("logrotate.d/zek1");

    // Each character the unit, logrotate or sh would take apart is refused,
    // and its usage names each one.
    const QByteArray usage = runCommand(command, {"--help"}, env).out;
    const qsizetype folderLine = usage.indexOf("  FOLDER ");
    const QByteArray folderText = usage.mid(folderLine, usage.indexOf("  --help") - folderLine);
    QList<QStringList> refusals = {{"data/zek1"}, {"/data/my site"}, {"/data/tab\tbed"}, {"/"}, {"/a", "/b"}, {"--bogus"}};
    for (const char* character : {"\"", "'", "`", "\\", "%", "$"}) {
        EXPECT_TRUE(folderText.contains(character)) << character << " not in: " << folderText.constData();
        refusals.append({QString("/data/a") + character + "b"});
    }
    for (const QStringList& refused : refusals) {
        SCOPED_TRACE(refused.join(' ').toStdString());
        const CommandResult r = runCommand(command, refused, env);
        EXPECT_EQ(r.code, 2) << r.err.constData();
        EXPECT_TRUE(r.err.contains("Usage: zek1-setfolder")) << r.err.constData();
        EXPECT_EQ(read("default/zek1"), defaults);
        EXPECT_EQ(read("logrotate.d/zek1"), rotation);
        EXPECT_FALSE(QFileInfo::exists(etc + '/' + dropIn));
    }

    const CommandResult moved = runCommand(command, {"/data/site-1/"}, env);
    ASSERT_EQ(moved.code, 0) << moved.err.constData();
    EXPECT_TRUE(moved.err.contains("/data/site-1 does not exist yet")) << moved.err.constData();
    // The rest of the default file stays as it was.
    QByteArray expected = defaults;
    expected.replace("\nZEK1_HOME=/srv/zek1\n", "\nZEK1_HOME=/data/site-1\n");
    EXPECT_EQ(read("default/zek1"), expected);
    // An empty ReadWritePaths first drops the unit's own /srv/zek1.
    EXPECT_EQ(UnitSettings(read(dropIn), "Service").values("ReadWritePaths"),
              (QList<QByteArray>{"-/data/site-1", ""}));
    QByteArray rotated = rotation;
    rotated.replace("/srv/zek1/System/", "/data/site-1/System/");
    EXPECT_EQ(read("logrotate.d/zek1"), rotated);
    EXPECT_FALSE(read("logrotate.d/zek1").contains("/srv/zek1"));

    // An edit by hand, then the command alone.
    QFile edited(etc + "/default/zek1");
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
    edited.write(QByteArray(expected).replace("/data/site-1", "/srv/zek2"));
    edited.close();
    const CommandResult followed = runCommand(command, {}, env);
    ASSERT_EQ(followed.code, 0) << followed.err.constData();
    EXPECT_TRUE(read(dropIn).contains("\nReadWritePaths=-/srv/zek2\n")) << read(dropIn).constData();
    EXPECT_EQ(read("logrotate.d/zek1"), QByteArray(rotation).replace("/srv/zek1/System/", "/srv/zek2/System/"));
}

// A user who may not write /etc hears that the command needs root before
// it changes anything, not what a step of it met. As root the test is that
// user through setpriv, on a copy of the package's /etc and the command
// that the user can read.
TEST_F(InstalledPackage, TheFolderCommandRunByAUserSaysItNeedsRootAndChangesNothing)
{
    QTemporaryDir trial;
    ASSERT_TRUE(trial.isValid());
    QFile::setPermissions(trial.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                            | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    ASSERT_EQ(runCommand("cp", {"-R", root.filePath("etc"), root.filePath("usr/sbin/zek1-setfolder"), trial.path()}).code, 0);
    QFile::setPermissions(trial.filePath("etc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                     | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const auto defaults = [&] {
        QFile file(trial.filePath("etc/default/zek1"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = defaults();
    ASSERT_FALSE(before.isEmpty());
    QProcessEnvironment env = environment();
    env.insert("ZEK1_ETC", trial.filePath("etc"));
    QStringList command = {trial.filePath("zek1-setfolder"), "/data/site-1"};
    if (::geteuid() == 0)
        command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + command;
    const CommandResult r = runCommand(::geteuid() == 0 ? "setpriv" : command.takeFirst(), command, env);
    EXPECT_EQ(r.code, 4) << r.err.constData();
    EXPECT_TRUE(r.err.startsWith("zek1-setfolder: needs root: ")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("run it as root: sudo zek1-setfolder /data/site-1")) << r.err.constData();
    EXPECT_FALSE(r.err.contains("Permission denied")) << r.err.constData();
    EXPECT_EQ(defaults(), before);
    EXPECT_FALSE(QFileInfo::exists(trial.filePath("etc/systemd")));
}

// dpkg itself installs the package into a scratch root (the maintainer
// scripts run outside it, DPKG_ROOT naming it). An upgrade whose logrotate
// file changed, taken with --force-confnew, would put the logs back on
// /srv/zek1: the configure step applies the host folder of
// /etc/default/zek1 again, says so only when that changed something, and
// says a folder it cannot apply without failing the install.
TEST_F(InstalledPackage, AnUpgradeTakingThePackagesLogrotateFileKeepsTheHostFolderOfTheDefaults)
{
    if (QStandardPaths::findExecutable("dpkg").isEmpty())
        GTEST_SKIP() << "dpkg is not installed";
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root installs with dpkg";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString target = scratch.filePath("root");
    const auto put = [](const QString& path, const QByteArray& bytes, QFile::Permissions mode = {}) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
               && (mode == QFile::Permissions() || file.setPermissions(mode));
    };
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(QDir().mkpath(target + "/var/lib/dpkg/info"));
    ASSERT_TRUE(QDir().mkpath(target + "/var/lib/dpkg/updates"));
    ASSERT_TRUE(put(target + "/var/lib/dpkg/status", ""));
    // The machine's own users and systemd stay as they are.
    QProcessEnvironment env = environment();
    for (const QByteArray tool : {"adduser", "systemctl"})
        ASSERT_TRUE(put(scratch.filePath("bin/" + QString::fromLatin1(tool)), "#!/bin/sh\necho \"stand-in " + tool + " $*\"\n",
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    env.insert("PATH", scratch.filePath("bin") + ':' + env.value("PATH"));
    // Its libraries are the machine's, not the scratch root's; the
    // machine's dpkg log stays the machine's.
    const auto install = [&](const QString& package, const QStringList& options = {}) {
        return runCommand("dpkg",
                          QStringList{"--root=" + target, "--log=" + scratch.filePath("dpkg.log"),
                                      "--force-script-chrootless", "--force-depends"}
                              + options + QStringList{"-i", package},
                          env);
    };

    // The next version: the same with one more line in its logrotate file.
    const QString next = scratch.filePath("next");
    ASSERT_EQ(runCommand("dpkg-deb", {"-R", deb, next}).code, 0);
    const QByteArray version = field("Version");
    QByteArray control = read(next + "/DEBIAN/control");
    ASSERT_TRUE(control.contains("\nVersion: " + version + '\n')) << control.constData();
    ASSERT_TRUE(put(next + "/DEBIAN/control", control.replace("\nVersion: " + version, "\nVersion: " + version + "+1")));
    const QByteArray nextRotation = read(next + "/etc/logrotate.d/zek1") + "# rotated by logrotate\n";
    ASSERT_TRUE(put(next + "/etc/logrotate.d/zek1", nextRotation));
    const QString nextDeb = scratch.filePath("next.deb");
    const CommandResult built = runCommand("dpkg-deb", {"-Znone", "-b", next, nextDeb});
    ASSERT_EQ(built.code, 0) << built.err.constData();

    const CommandResult first = install(deb);
    ASSERT_EQ(first.code, 0) << first.out.constData() << first.err.constData();
    EXPECT_FALSE(first.out.contains("zek1-setfolder")) << first.out.constData();
    QProcessEnvironment etc = env;
    etc.insert("ZEK1_ETC", target + "/etc");
    ASSERT_EQ(runCommand(target + "/usr/sbin/zek1-setfolder", {"/data/zek1"}, etc).code, 0);

    const CommandResult upgraded = install(nextDeb, {"--force-confnew"});
    ASSERT_EQ(upgraded.code, 0) << upgraded.out.constData() << upgraded.err.constData();
    EXPECT_EQ(read(target + "/etc/logrotate.d/zek1"), QByteArray(nextRotation).replace("/srv/zek1/", "/data/zek1/"));
    EXPECT_TRUE(read(target + "/etc/default/zek1").contains("\nZEK1_HOME=/data/zek1\n"));
    const QString dropIn = target + "/etc/systemd/system/zek1-nwm@.service.d/host-folder.conf";
    EXPECT_TRUE(read(dropIn).contains("\nReadWritePaths=-/data/zek1\n")) << read(dropIn).constData();
    EXPECT_TRUE(upgraded.out.contains("zek1-setfolder: the units write to /data/zek1")) << upgraded.out.constData();

    // Installed again, nothing changes and nothing is said of it.
    const CommandResult again = install(nextDeb, {"--force-confnew"});
    ASSERT_EQ(again.code, 0) << again.err.constData();
    EXPECT_FALSE((again.out + again.err).contains("zek1-setfolder")) << again.out.constData() << again.err.constData();

    // A folder zek1-setfolder refuses is said; the package is installed.
    QByteArray defaults = read(target + "/etc/default/zek1");
    ASSERT_TRUE(put(target + "/etc/default/zek1", defaults.replace("ZEK1_HOME=/data/zek1", "ZEK1_HOME=\"/data/my site\"")));
    const CommandResult refused = install(nextDeb);
    EXPECT_EQ(refused.code, 0) << refused.err.constData();
    EXPECT_TRUE(refused.err.contains("zek1-network-managers: the host folder of /etc/default/zek1 was not applied"))
        << refused.err.constData();
    EXPECT_TRUE(refused.err.contains("\"/data/my site\" holds a blank")) << refused.err.constData();
    const CommandResult status = runCommand(
        "dpkg-query", {"--admindir=" + target + "/var/lib/dpkg", "-W", "-f=${Status}", "zek1-network-managers"});
    EXPECT_EQ(status.out, "install ok installed") << status.err.constData();
}

// Each program as its unit starts it: as zek1, in the unit's sandbox, with
// the unit's environment, beside the host simulator (which runs as zek1
// too, or the files it makes in Temp/ would keep the programs out).
struct SandboxedProgram {
    const char* name;         // the unit's instance
    const char* settingsFile; // its settings, with a free port for %1, or nullptr
    const char* settings;
    bool listens; // on that port (TCP)
    const char* channel;  // the host simulator's channel for it, or nullptr
    const char* hostLine; // what the host prints once the program linked
};

void PrintTo(const SandboxedProgram& p, std::ostream* os) { *os << p.name; }

class InTheUnitsSandbox : public InstalledPackage, public ::testing::WithParamInterface<SandboxedProgram> {
protected:
    void SetUp() override
    {
        InstalledPackage::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (GetParam().name == QByteArray("Tandrel") && !tandrelBuilt())
            GTEST_SKIP() << "Tandrel is not built";
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can start a program as the unit's user";
        sandbox = std::make_unique<UnitSandbox>(unitText(), QStringList{folder.path(), state.path()});
        ASSERT_EQ(sandbox->problem(), "");
        // The unit's own folders, as systemd makes them.
        ASSERT_TRUE(QDir().mkdir(runtimeFolder()));
        ASSERT_TRUE(QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_EQ(runCommand("chown", {"-R", "zek1:zek1", state.path()}).code, 0);
        ASSERT_TRUE(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                           | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                                           | QFile::ExeGroup));
    }

    QString runtimeFolder() const { return state.path() + "/run"; }

    // What the unit gives its program: systemd's plain environment, the
    // unit's settings and the host folder of /etc/default/zek1; no display.
    QProcessEnvironment unitEnvironment() const
    {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin");
        env.insert("HOME", state.path());
        env.insert("USER", "zek1");
        env.insert("LOGNAME", "zek1");
        env.insert("ZEK1_HOME", folder.path());
        env.insert("ZEK1_MACHINE_KEY", state.path() + "/machine.key");
        env.insert("XDG_RUNTIME_DIR", runtimeFolder());
        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (own.contains(name))
                env.insert(name, own.value(name));
        // LeakSanitizer stops the threads with ptrace, which the unit's
        // filter forbids; the other tests look for leaks.
        env.insert("ASAN_OPTIONS", own.value("ASAN_OPTIONS") + ":detect_leaks=0");
        return env;
    }

    static bool reaches(int port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        return socket.waitForConnected(WaitMs(30000));
    }

    // Made by the unit's user, for it alone (UMask=0077).
    void expectTheUnitsOwn(const QString& relative) const
    {
        struct stat info{};
        ASSERT_EQ(::stat(QFile::encodeName(folder.file(relative)).constData(), &info), 0) << relative.toStdString();
        EXPECT_EQ(info.st_uid, sandbox->uid()) << relative.toStdString();
        EXPECT_EQ(info.st_mode & 077, 0u) << relative.toStdString() << " mode " << std::oct << info.st_mode;
    }

    QTemporaryDir state; // /var/lib/zek1
    std::unique_ptr<UnitSandbox> sandbox;
};

TEST_P(InTheUnitsSandbox, TheProgramRunsAsZek1ReachesItsPeersAndEndsCleanly)
{
    const SandboxedProgram& p = GetParam();
    const int listening = FreeLoopbackPorts(2, QHostAddress::Any); // Brennor takes two
    if (p.settingsFile)
        folder.write(p.settingsFile, QString::fromLatin1(p.settings).arg(listening).toLatin1());
    // The operator's chown of the host folder.
    ASSERT_EQ(runCommand("chown", {"-R", "zek1:zek1", folder.path()}).code, 0);
    std::unique_ptr<TestProcess> zek1;
    if (p.channel) {
        zek1 = std::make_unique<TestProcess>(hostProgram);
        zek1->process().setArguments({"--home", folder.path(), "--channel", p.channel, "--poll-ms", "100", "--quiet-polls"});
        zek1->process().setProcessEnvironment(environment());
        sandbox->applyUser(zek1->process());
        zek1->process().start();
        ASSERT_TRUE(zek1->waitForLine("READY")) << zek1->lines().join('\n').constData();
    }

    TestProcess program(root.filePath("usr/lib/zek1/zek1-run"));
    program.process().setArguments({p.name});
    program.process().setProcessEnvironment(unitEnvironment());
    sandbox->apply(program.process());
    program.process().start();
    std::string stderrText;
    const auto said = [&] { return stderrText += program.process().readAllStandardError().toStdString(); };

    const QString lock = QString("Temp/") + p.name + ".lck";
    ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(folder.file(lock)); }, 60000)) << said();
    if (p.hostLine) {
        EXPECT_TRUE(zek1->waitForLine(p.hostLine, 60000)) << zek1->lines().join('\n').constData() << said();
    }
    if (p.listens) {
        EXPECT_TRUE(PumpUntil([&] { return reaches(listening); }, 60000)) << said();
    }
    expectTheUnitsOwn(lock);
    for (const QString& log : QDir(folder.file("System")).entryList(QDir::Files))
        expectTheUnitsOwn("System/" + log);

    program.process().terminate(); // systemd's stop
    ASSERT_TRUE(program.waitForEnd(60000));
    const std::string err = said();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(program.process().exitCode(), 0) << err;
    EXPECT_EQ(err.find("QStandardPaths"), std::string::npos) << err; // its runtime folder was there
    EXPECT_EQ(err.find("sandbox:"), std::string::npos) << err;
}

// A host folder moved without the units' ReadWritePaths: the sandbox keeps
// it read-only, the program ends with status 1, and its line names the
// unit and the setting (the unit names itself in ZEK1_UNIT).
TEST_P(InTheUnitsSandbox, AHostFolderOutsideReadWritePathsIsNamedWithTheSetting)
{
    const QByteArray unit = QByteArray("zek1-nwm@") + GetParam().name + ".service";
    const QList<QByteArray> set = unitSettings().values("Environment");
    ASSERT_TRUE(set.contains("ZEK1_UNIT=%n")) << set.join(' ').constData();
    const UnitSandbox moved(unitText(), {state.path()}); // the host folder is not among them
    ASSERT_EQ(moved.problem(), "");
    // The folder is zek1's: only the sandbox refuses the write.
    ASSERT_EQ(runCommand("chown", {"-R", "zek1:zek1", folder.path()}).code, 0);

    TestProcess program(root.filePath("usr/lib/zek1/zek1-run"));
    program.process().setArguments({GetParam().name});
    QProcessEnvironment env = unitEnvironment();
    env.insert("ZEK1_UNIT", QString::fromLatin1(unit));
    program.process().setProcessEnvironment(env);
    moved.apply(program.process());
    program.process().start();
    ASSERT_TRUE(program.waitForEnd(60000));
    const QByteArray said = program.process().readAllStandardError();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit) << said.constData();
    EXPECT_EQ(program.process().exitCode(), 1) << said.constData();
    EXPECT_TRUE(said.contains("(Read-only file system (inside the unit " + unit
                              + " only the folders of its ReadWritePaths setting can be written"))
        << said.constData();
    EXPECT_FALSE(QFileInfo::exists(folder.file(QString("Temp/") + GetParam().name + ".lck")));
}

INSTANTIATE_TEST_SUITE_P(
    InstalledPackage, InTheUnitsSandbox,
    ::testing::Values(
        SandboxedProgram{"Brennor", "KVNMan.ini", "[SetUp]\r\nBasePort=%1\r\n", true, "0=702",
                         R"(LOG 0 kind=9 op=3 "KVN NWM started)"},
        SandboxedProgram{"Tandrel", "PXOMan.ini", "[SetUp]\r\nZekAddress=100\r\nPort=%1\r\n", true, "0=701",
                         "ACK 0 MAK:VQ7:NWMOFFSET"},
        SandboxedProgram{"Maivel", "DAVUdi.ini", "[SetUp]\r\nZekAddress=40\r\n[Email]\r\nSMTPServer=127.0.0.1\r\nSMTPPort=%1\r\n",
                         false, "0=507", R"(LOG 0 kind=9 op=3 "EML NWM started)"},
        SandboxedProgram{"Tickvane", nullptr, nullptr, false, nullptr, nullptr},
        SandboxedProgram{"Orlaine", "sync.ini",
                         "[FTP]\r\nFtpUser=site\r\nFtpPassword=Sesame-42\r\nPort=%1\r\nServerAddress=127.0.0.1\r\n",
                         true, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstalledPackage, TheLogrotateSnippetMovesAsideOnlyTheLogsTheProgramsLetGrow)
{
    const QString logrotate = QStandardPaths::findExecutable("logrotate", {"/usr/sbin", "/sbin"});
    if (logrotate.isEmpty())
        GTEST_SKIP() << "logrotate is not installed";
    // The snippet for this host folder, as its own user (no zek1 here).
    QFile snippet(root.filePath("etc/logrotate.d/zek1"));
    ASSERT_TRUE(snippet.open(QIODevice::ReadOnly));
    QByteArray text = snippet.readAll();
    ASSERT_TRUE(text.contains("/srv/zek1/System/"));
    text.replace("/srv/zek1/", (folder.path() + "/").toUtf8());
    text.replace("su zek1 zek1", "");
    folder.write("logrotate.conf", text);
    const QByteArrayList grow = {"KVNNWM.Err", "KVN.log", "KvnStats.log", "PXONWM.Err", "EMLNWM.Err", "Tickvane.err"};
    const QByteArrayList bounded = {"KvnTrfc.log", "EML.log", "EMLTrace.Log", "PXO.log", "Orlaine.log", "Orlaine.err"};
    for (const QByteArray& log : grow + bounded)
        folder.write("System/" + log, "a line\r\n");

    const CommandResult rotated = runCommand(logrotate, {"--force", "--state", folder.file("logrotate.state"), folder.file("logrotate.conf")});

    ASSERT_EQ(rotated.code, 0) << rotated.err.constData();
    for (const QByteArray& log : grow) {
        // Moved aside whole; the program makes the log anew at its next line.
        EXPECT_EQ(folder.read("System/" + log + ".1"), "a line\r\n") << log.constData();
        EXPECT_FALSE(QFileInfo::exists(folder.file("System/" + log))) << log.constData();
    }
    for (const QByteArray& log : bounded)
        EXPECT_EQ(folder.read("System/" + log), "a line\r\n") << log.constData();
}

} // namespace
