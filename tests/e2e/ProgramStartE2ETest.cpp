// The five programs' start as a person or the host meets it: --help, a
// ZEK1_HOME with a typing error, a second copy, a folder without Temp.
#include "support/LoopbackPorts.h"
#include "support/Pump.h"
#include "support/TestProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ProgramCase {
    const char* title;
    const char* binary; // below the build folder
    const char* lock;   // below the program folder
    const char* log;    // named by its usage
    bool developerWord;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.title; }

const ProgramCase Programs[] = {
    {"Brennor", "KVN_NWM/Brennor", "Temp/Brennor.lck", "KVNNWM.Err", true},
    {"Tandrel", "PXO_NWM/Tandrel", "Temp/Tandrel.lck", "PXONWM.Err", true},
    {"Maivel", "EML_NWM/Maivel", "Temp/Maivel.lck", "EMLNWM.Err", true},
    {"Tickvane", "countdown/Tickvane", "Temp/Tickvane.lck", "Tickvane.err", false},
    {"Orlaine", "sync/Orlaine", "Temp/Orlaine.lck", "Orlaine.log", true},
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", QFile::decodeName(folder));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Orlaine's sealing key stays in the test's folder.
        env.insert("ZEK1_MACHINE_KEY", home.path() + "/machine.key");
        program.process().setProcessEnvironment(env);
        program.process().setArguments(arguments);
        program.process().start();
        ASSERT_TRUE(program.process().waitForStarted(WaitMs(30000)));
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
    QStringList everything() const
    {
        return QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QString binary() const { return TestBuildDir() + '/' + GetParam().binary; }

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
    QLockFile first(home.path() + '/' + GetParam().lock); // held here as by a running copy
    ASSERT_TRUE(first.tryLock(0));
    TestProcess second(binary());
    run(second, QFile::encodeName(home.path()));
    EXPECT_EQ(second.process().exitCode(), 0) << "the copy that runs does the work";
    EXPECT_TRUE(stderrText.contains(GetParam().title + QByteArray(": another copy runs in this program folder")))
        << stderrText.constData();
    EXPECT_TRUE(stderrText.contains("is held by process " + QByteArray::number(QCoreApplication::applicationPid())))
        << stderrText.constData();
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramStartE2E, ::testing::ValuesIn(Programs),
                         [](const auto& info) { return std::string(info.param.title); });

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
    QLockFile lock(home.path() + '/' + GetParam().lock);
    const auto heldByFirst = [&] {
        qint64 pid = 0;
        QString host, application;
        return lock.getLockInfo(&pid, &host, &application) && pid == first.process().processId();
    };
    ASSERT_TRUE(PumpUntil(heldByFirst, 60000)) << first.process().readAllStandardError().constData();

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
