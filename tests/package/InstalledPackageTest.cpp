// The Debian package as installed: made by the package_deb test from this
// build, unpacked into a temporary root, and Brennor run from there beside
// the host simulator as its systemd unit runs it (through the wrapper,
// with ZEK1_HOME naming the host folder). The unit's restart rule relies
// on the exit statuses checked here.
#include "e2e/BrennorProcessFixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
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
        "usr/lib/zek1/zek1-run", "usr/bin/brennor", "usr/bin/maivel", "usr/bin/tickvane", "usr/bin/orlaine",
        "usr/bin/zek1host", "usr/bin/kvnmodule", "usr/lib/zek1/peers/smtppeer.py", "usr/lib/zek1/peers/ftp_peer.py",
        "usr/lib/systemd/system/zek1-nwm@.service", "etc/default/zek1", "etc/logrotate.d/zek1",
        "usr/share/doc/zek1-network-managers/README.md",
        "usr/share/doc/zek1-network-managers/docs/host-link.md",
        "usr/share/doc/zek1-network-managers/docs/screens/brennor-node-list.png",
    };
    if (tandrelBuilt())
        expected << "usr/lib/zek1/Tandrel" << "usr/bin/tandrel" << "usr/bin/pxonode";
    for (const QString& file : expected)
        EXPECT_TRUE(QFileInfo::exists(root.filePath(file))) << file.toStdString();
    for (const char* program : {"usr/bin/brennor", "usr/lib/zek1/zek1-run", "usr/lib/zek1/Brennor", "usr/bin/zek1host"})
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
    ASSERT_TRUE(zek1.waitForLine(StartedLine, 15000)) << zek1.lines().join('\n').constData();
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
    ASSERT_TRUE(zek1.waitForLine(StartedLine, 15000)) << zek1.lines().join('\n').constData();

    GetParam().end(*this, *brennor);

    ASSERT_TRUE(brennor->waitForEnd(10000));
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

// Brennor does not watch the host's shutdown flag; Maivel, Tandrel, Orlaine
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
    ASSERT_TRUE(zek1.waitForLine(R"(LOG 0 kind=9 op=3 "EML NWM started)", 15000)) << zek1.lines().join('\n').constData();

    folder.write("Temp/co49430.qgf", "");

    ASSERT_TRUE(maivel.waitForEnd(10000));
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
    const Case cases[] = {
        // 6 is the unit's RestartPreventExitStatus.
        {"usr/bin/brennor", {}, missing, 6, "does not exist"},
        {"usr/lib/zek1/zek1-run", {"Brennor"}, missing, 6, "does not exist"},
        {"usr/lib/zek1/zek1-run", {"../../../bin/sh"}, folder.path(), 2, "no such program"},
        {"usr/lib/zek1/zek1-run", {}, folder.path(), 2, "no such program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments.join(' ').toStdString());
        QProcessEnvironment env = environment();
        env.insert("ZEK1_HOME", c.home);
        const CommandResult r = runCommand(root.filePath(c.program), c.arguments, env);
        EXPECT_EQ(r.code, c.code) << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("usr/lib/zek1/System")));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("usr/lib/zek1/Temp")));
}

TEST_F(InstalledPackage, TheUnitTemplateVerifies)
{
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    // An instance of the template, with its program and settings file taken
    // from the unpacked root: verify checks both exist.
    QFile unit(root.filePath("usr/lib/systemd/system/zek1-nwm@.service"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    QByteArray text = unit.readAll();
    ASSERT_TRUE(text.contains("ExecStart=/usr/lib/zek1/zek1-run %i"));
    ASSERT_TRUE(text.contains("EnvironmentFile=/etc/default/zek1"));
    text.replace("/usr/lib/zek1/", root.filePath("usr/lib/zek1/").toUtf8());
    text.replace("/etc/default/", root.filePath("etc/default/").toUtf8());
    EXPECT_TRUE(text.contains("Restart=on-failure"));
    EXPECT_TRUE(text.contains("RestartPreventExitStatus=6"));
    // Room for the connections the managers hold besides their own files.
    static const QRegularExpression handles("^LimitNOFILE=(\\d+)$", QRegularExpression::MultilineOption);
    EXPECT_GE(handles.match(QString::fromUtf8(text)).captured(1).toInt(), 2048);
    const QString instance = QDir(folder.path()).filePath("zek1-nwm@Brennor.service");
    folder.write("zek1-nwm@Brennor.service", text);

    const CommandResult verify = runCommand("systemd-analyze", {"verify", instance});
    EXPECT_EQ(verify.code, 0) << verify.err.constData();
    EXPECT_EQ(verify.err, "") << "warnings: " << verify.err.constData();
}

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
