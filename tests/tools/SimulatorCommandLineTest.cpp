// The simulators and test peers installed beside the programs answer their
// command line as the programs do: --help and -h put the usage on standard
// output, --version the package's version, each with status 0; an unknown
// option, a stray word or a bad value is refused with the reason and the
// usage on standard error and status 2, before anything connects or is
// made. Each runs pointed at a listening port and a folder that does not
// exist, which must stay unconnected and unmade.
#include "common/ProgramStart.h"
#include "support/Pump.h"
#include "support/TestProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Simulator {
    const char* name;      // as its usage and refusals name it
    const char* program;   // below the build folder, or the source folder for a Python peer
    bool python;
    QStringList badValue;  // a known option with a value it does not take
    QStringList helpWords; // what its usage must explain
};

void PrintTo(const Simulator& s, std::ostream* os) { *os << s.name; }

const Simulator Simulators[] = {
    {"kvnmodule", "/tools/kvnmodule/kvnmodule", false, {"--answer", "maybe"},
     {"--port", "--modules", "--listen", "--answer", "--script", "--stay", "--version", "docs/kvnmodule.md"}},
    {"pxonode", "/tools/pxonode/pxonode", false, {"--delay", "soon"}, {"--port", "--nodes", "--no-connect", "--version"}},
    {"zek1host", "/tools/zek1host/zek1host", false, {"--poll-ms", "0"}, {"--home", "send <ch> <text>", "--version"}},
    {"smtppeer.py", "/tools/smtppeer/smtppeer.py", true, {"--port", "many"}, {"--port", "--refuse", "--version"}},
    {"ftp_peer.py", "/tools/ftppeer/ftp_peer.py", true, {"--lifetime", "ever"}, {"--root", "--lifetime", "--version"}},
};

class SimulatorCommandLine : public ::testing::TestWithParam<Simulator> {
protected:
    SimulatorCommandLine() { EnsureApplication(); }

    // The arguments that would have it connect to the listening port and
    // make or serve the missing folder, were it to start.
    QStringList aimed() const
    {
        const QString port = QString::number(listener.serverPort());
        const QString name = GetParam().name;
        if (name == "kvnmodule" || name == "pxonode")
            return {"--port", port};
        if (name == "zek1host")
            return {"--home", missing()};
        if (name == "smtppeer.py")
            return {"--tls", missing()};
        return {"--root", missing(), "--user", "u", "--password", "p", "--lifetime", "60"};
    }
    QString missing() const { return folder.filePath("missing"); }

    struct Answer {
        int status = -1;
        QByteArray out, err;
    };
    Answer run(const QStringList& arguments)
    {
        const Simulator& s = GetParam();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("ZEK1_HOME");
        process.setProcessEnvironment(env);
        if (s.python)
            process.start("/usr/bin/python3", QStringList{ZEK1_SOURCE_DIR + QString(s.program)} + arguments);
        else
            process.start(TestBuildDir() + s.program, arguments);
        // A simulator that started for real does not end by itself.
        if (!process.waitForFinished(WaitMs(20000))) {
            process.kill();
            process.waitForFinished(5000);
            ADD_FAILURE() << "still running";
        }
        Answer answer;
        if (process.exitStatus() == QProcess::NormalExit)
            answer.status = process.exitCode();
        answer.out = process.readAllStandardOutput();
        answer.err = process.readAllStandardError();
        return answer;
    }

    QTcpServer listener;
    QTemporaryDir folder;

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    }
    void expectNothingTouched()
    {
        PumpFor(100);
        EXPECT_FALSE(listener.hasPendingConnections()) << "it connected";
        EXPECT_FALSE(QFileInfo::exists(missing())) << "it made its folder";
    }
};

TEST_P(SimulatorCommandLine, HelpAndVersionAnswerOnStandardOutput)
{
    const Simulator& s = GetParam();
    const QByteArray name(s.name);
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const Answer a = run(aimed() + QStringList{help});
        EXPECT_EQ(a.status, 0) << a.err.constData();
        EXPECT_TRUE(a.out.startsWith("Usage: " + name + ' ')) << a.out.constData();
        for (const QString& word : s.helpWords)
            EXPECT_TRUE(a.out.contains(word.toLocal8Bit())) << word.toStdString() << '\n' << a.out.constData();
        EXPECT_EQ(a.err, "");
        expectNothingTouched();
    }
    const Answer version = run(aimed() + QStringList{"--version"});
    EXPECT_EQ(version.status, 0) << version.err.constData();
    // A peer run from the source tree has no package version until it is installed.
    const QByteArray expected = s.python ? name + " (run from the source tree, no package version)\n"
                                         : name + ' ' + BuildVersion() + " (package zek1-network-managers)\n";
    EXPECT_EQ(version.out, expected);
    EXPECT_EQ(version.err, "");
    expectNothingTouched();
}

TEST_P(SimulatorCommandLine, AnythingElseIsRefusedWithTheUsageBeforeItConnects)
{
    const Simulator& s = GetParam();
    const QByteArray name(s.name);
    const QStringList refused[] = {{"--bogus"}, {"quorlt"}, {"-x"}, s.badValue, {"--help", "quorlt"}};
    for (const QStringList& words : refused) {
        SCOPED_TRACE(words.join(' ').toStdString());
        const Answer a = run(aimed() + words);
        EXPECT_EQ(a.status, 2) << a.err.constData();
        EXPECT_EQ(a.out, "");
        EXPECT_TRUE(a.err.startsWith(name + ": ")) << a.err.constData();
        EXPECT_TRUE(a.err.contains("\n\nUsage: " + name + ' ')) << a.err.constData();
        expectNothingTouched();
    }
}

INSTANTIATE_TEST_SUITE_P(Installed, SimulatorCommandLine, ::testing::ValuesIn(Simulators),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

// A script line on kvnmodule's command line is a command it knows, with as
// many words as the command takes; anything else is refused before a
// module connects, while a mistake in a value still shows when it runs.
TEST(KvnModuleCommandLine, TakesScriptLinesThatAreCommands)
{
    EnsureApplication();
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QStringList aimed{"--port", QString::number(listener.serverPort()), "--quit-after", "0"};
    const struct {
        QString line;
        int status;
        QByteArray says;
    } cases[] = {
        {"poll", 2, "kvnmodule: \"poll\" is no option and no script line (wrong number of arguments for poll)"},
        {"polll 1", 2, "kvnmodule: \"polll 1\" is no option and no script line (unknown command polll)"},
        {"# a comment", 0, ""},
        {"wait 0", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        QProcess module;
        module.start(TestBuildDir() + "/tools/kvnmodule/kvnmodule", aimed + QStringList{c.line});
        ASSERT_TRUE(module.waitForFinished(WaitMs(20000)));
        EXPECT_EQ(module.exitCode(), c.status);
        const QByteArray err = module.readAllStandardError();
        EXPECT_TRUE(err.startsWith(c.says)) << err.constData();
        PumpFor(100);
        EXPECT_EQ(listener.hasPendingConnections(), c.status == 0) << "a module connects only when it runs";
        while (QTcpSocket* s = listener.nextPendingConnection())
            delete s;
    }
}

} // namespace
