// The five programs share one host folder, and units enabled together start
// together at boot: each start's cleanup of unfinished files runs while the
// others write theirs. None may take another's file from under it.
#include "support/LoopbackPorts.h"
#include "support/Pump.h"
#include "support/TestProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

struct Program {
    const char* title;
    const char* binary; // below the build folder
    const char* lock;   // below the host folder
    const char* waits;  // what it says on standard error once its start is done; "" for none
};

const Program Programs[] = {
    {"Brennor", "KVN_NWM/Brennor", "Temp/Brennor.lck", "it waits for the host"},
    {"Tandrel", "PXO_NWM/Tandrel", "Temp/Tandrel.lck", "it waits for the host"},
    {"Maivel", "EML_NWM/Maivel", "Temp/Maivel.lck", "it waits for the host"},
    {"Tickvane", "countdown/Tickvane", "", ""},
    {"Orlaine", "sync/Orlaine", "Temp/Orlaine.lck", ""},
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The process a lock file names (its first line), 0 when none.
qint64 lockHolder(const QString& path)
{
    return readFile(path).split('\n').value(0).trimmed().toLongLong();
}

// A settings file as its reader needs it: every line a section, a key and
// its value, or a comment, each ended; nothing cut short.
bool wholeSettings(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    if (!bytes.endsWith("\r\n"))
        return false;
    const QByteArrayList lines = bytes.chopped(2).split('\n');
    return std::all_of(lines.begin(), lines.end(), [](QByteArray line) {
        if (!line.isEmpty() && line.endsWith('\r'))
            line.chop(1);
        return line.isEmpty() || line.startsWith(';') || (line.startsWith('[') && line.endsWith(']'))
            || line.indexOf('=') > 0;
    });
}

class SharedFolderE2E : public ::testing::Test {
protected:
    SharedFolderE2E() { EnsureApplication(); }

    struct Running {
        const Program* program;
        std::unique_ptr<TestProcess> process;
        QByteArray said; // standard error
        QByteArray stderrSoFar()
        {
            said += process->process().readAllStandardError();
            return said;
        }
    };

    QProcessEnvironment environment(const QString& home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ZEK1_MACHINE_KEY", keys.path() + "/machine.key");
        env.remove("XDG_RUNTIME_DIR");
        return env;
    }

    // Only what keeps the listeners off the ports of other tests.
    static void ownPorts(const QString& home)
    {
        const auto write = [&](const char* name, const QByteArray& bytes) {
            QFile f(home + '/' + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(FreeLoopbackPorts(2)) + "\r\n");
        write("PXOMan.ini", "[SetUp]\r\nPort=" + QByteArray::number(FreeLoopbackPort()) + "\r\n");
        write("sync.ini", "[FTP]\r\nPort=" + QByteArray::number(FreeLoopbackPort()) + "\r\nServerAddress=127.0.0.1\r\n");
    }

    // The five started in a random order, each 0-1 s after the one before.
    std::vector<Running> startAll(const QString& home)
    {
        std::vector<const Program*> order;
        for (const Program& p : Programs)
            order.push_back(&p);
        std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
        std::vector<Running> running;
        for (const Program* p : order) {
            PumpFor(int(QRandomGenerator::global()->bounded(1000)));
            auto process = std::make_unique<TestProcess>(TestBuildDir() + '/' + p->binary);
            process->process().setProcessEnvironment(environment(home));
            process->process().start();
            EXPECT_TRUE(process->process().waitForStarted(WaitMs(30000))) << p->title;
            running.push_back({p, std::move(process), {}});
        }
        return running;
    }

    // Each long-running program through its start, then ended as the
    // system ends it.
    static void settleAndStop(std::vector<Running>& running, const QString& home)
    {
        for (Running& r : running) {
            if (*r.program->lock)
                EXPECT_TRUE(PumpUntil([&] { return lockHolder(home + '/' + r.program->lock) > 0; }, 60000))
                    << r.program->title << ": " << r.stderrSoFar().constData();
            if (*r.program->waits)
                EXPECT_TRUE(PumpUntil([&] { return r.stderrSoFar().contains(r.program->waits); }, 60000))
                    << r.program->title << ": " << r.said.constData();
        }
        PumpFor(1000);
        for (Running& r : running)
            if (r.process->process().state() != QProcess::NotRunning)
                ::kill(pid_t(r.process->process().processId()), SIGTERM);
        for (Running& r : running) {
            EXPECT_TRUE(r.process->waitForEnd(30000)) << r.program->title << " did not end";
            EXPECT_EQ(r.process->process().exitStatus(), QProcess::NormalExit) << r.program->title;
            r.stderrSoFar();
        }
    }

    QTemporaryDir keys; // Orlaine's sealing key, outside the host folder
};

// Ten rounds, each in a new empty host folder: no start removes a file
// another program is writing (in an empty folder nothing is left over to
// remove), no write fails for it, every settings file is whole and none is
// left unfinished after the orderly end.
TEST_F(SharedFolderE2E, FiveProgramsStartedTogetherNeverRemoveEachOthersFiles)
{
    constexpr int Rounds = 10;
    const QByteArrayList faults = {"is removed", "WriteToIniFile", "was not replaced as written",
                                   "No such file or directory"};
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QTemporaryDir home;
        ownPorts(home.path());
        std::vector<Running> running = startAll(home.path());
        settleAndStop(running, home.path());

        QByteArray said;
        for (Running& r : running)
            said += r.program->title + QByteArray(":\n") + r.said;
        QDirIterator system(home.path() + "/System", QDir::Files);
        while (system.hasNext()) {
            const QString file = system.next();
            said += file.toLocal8Bit() + ":\n" + readFile(file);
        }
        for (const QByteArray& fault : faults)
            EXPECT_FALSE(said.contains(fault)) << fault.constData() << "\n" << said.constData();

        QStringList settings;
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            EXPECT_FALSE(file.contains(".zek1-unfinished.")) << file.toStdString();
            const QString suffix = files.fileInfo().suffix().toLower();
            if (QStringList{"ini", "nwm", "zek", "dat"}.contains(suffix)) {
                settings << file;
                EXPECT_TRUE(wholeSettings(readFile(file))) << file.toStdString() << ":\n" << readFile(file).constData();
            }
        }
        EXPECT_TRUE(settings.contains(home.path() + "/EmailDat/Email.Dat")) << settings.join(' ').toStdString();
        if (HasFailure())
            return;
    }
}

} // namespace
