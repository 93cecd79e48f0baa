// Brennor on a disk whose every sync hangs (the slow disk preloaded, held
// once Brennor runs): the files it rewrites are
// written, their syncs wait on their own threads, and Brennor serves its
// modules meanwhile and ends at once on a termination signal. What the
// hang left unfinished is removed at the next start, each file named.
#include "BrennorProcessFixture.h"

#include "KVN_NWM/protocol/KVNFrame.h"
#include "support/SlowDisk.h"

#include <QDirIterator>
#include <QMap>
#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

struct BrennorDiskHangE2E : BrennorProcessFixture {
    ~BrennorDiskHangE2E() override { disk.End(); }
    // Every sync hangs while the test holds a hang, or those the settings pick.
    std::unique_ptr<TestProcess> startHangingBrennor(const QMap<QString, QString>& settings = {})
    {
        QProcessEnvironment env = environment();
        disk.Preload(env, buildDir(), settings);
        auto brennor = std::make_unique<TestProcess>(brennorProgram);
        brennor->process().setProcessEnvironment(env);
        brennor->process().start();
        EXPECT_TRUE(brennor->process().waitForStarted(WaitMs(30000)));
        return brennor;
    }
    // Every file below the program folder that a rewrite left unfinished.
    QStringList unfinished() const
    {
        QStringList found;
        QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(".zek1-unfinished."))
                found.append(path);
        }
        return found;
    }
    SlowDisk disk;
};

QByteArray framed(const QByteArrayList& fields) { return kvn::STX + ScrambleMessage(fields.join(kvn::Separator)) + kvn::ETX; }

// Whether Brennor answers a module asking who it is, within a few seconds.
bool answersWho(int port)
{
    QTcpSocket asking;
    asking.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!asking.waitForConnected(WaitMs(5000)))
        return false;
    asking.write("WHO???");
    QByteArray said;
    PumpUntil([&] {
        said += asking.readAll();
        return said.contains("Brennor KVN Network Manager");
    }, 5000);
    return said.contains("Brennor KVN Network Manager");
}

// The frames Brennor sent a module, decoded, in order.
struct ModuleSide {
    QTcpSocket socket;
    QByteArray received;
    QByteArrayList frames()
    {
        received += socket.readAll();
        QByteArrayList out;
        for (const QByteArray& piece : received.split(kvn::ETX))
            if (const qsizetype start = piece.indexOf(kvn::STX); start >= 0)
                out << UnscrambleString(piece.mid(start + 1));
        return out;
    }
    // Connects to Brennor's first listener, once it listens.
    bool connect(int port)
    {
        return PumpUntil([&] {
            if (socket.state() == QAbstractSocket::ConnectedState)
                return true;
            socket.abort();
            socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            return socket.waitForConnected(WaitMs(1000));
        }, 30000);
    }
    bool acknowledged(const QByteArray& id)
    {
        const QByteArray ack = QByteArrayList{"ACK", "1", id}.join(kvn::Separator);
        return frames().contains(ack);
    }
};

// Only the zone text's new file hangs in its sync: the module's ZTX is not
// acknowledged while the text is not in place. Brennor killed in the hang
// leaves the module unacknowledged, so it sends the text again to the next
// run, which acknowledges it once the text is in its file.
TEST_F(BrennorDiskHangE2E, AZoneTextIsAcknowledgedOnlyOnceItIsInPlaceAndAKillLosesNeither)
{
    TestProcess& zek1 = startHost();
    auto brennor = startHangingBrennor({{"ZEK1_SLOW_SYNC_MATCH", "1.zek1-unfinished.*"}});
    ASSERT_TRUE(zek1.waitForLine(R"(LOG 0 kind=9 op=3 "KVN NWM started)")) << zek1.lines().join('\n').constData();
    ASSERT_TRUE(disk.Hold());
    const QByteArray zoneText = framed({"ZTX", "2", "1", "SERIAL1", "HV", "0", "", "", "", "", "", "", "0", "Hall", "3"});
    {
        ModuleSide module;
        ASSERT_TRUE(module.connect(port));
        module.socket.write(framed({"POL", "1", "1", "SERIAL1", "HV"}) + zoneText);
        ASSERT_TRUE(PumpUntil([&] { return !unfinished().isEmpty(); }, 30000)) << "the zone text's rewrite began";
        ASSERT_TRUE(PumpUntil([&] { return !module.frames().isEmpty(); }, 30000)) << "the poll's answer";
        PumpFor(1500);
        EXPECT_FALSE(module.acknowledged("2")) << "acknowledged while its file was not in place";
        brennor->process().kill();
        ASSERT_TRUE(brennor->waitForEnd(30000));
    }

    disk.End();
    brennor = startHangingBrennor();
    ASSERT_TRUE(PumpUntil([&] { return startupComplete(); }, 30000)) << errorFile().constData();
    ModuleSide module;
    ASSERT_TRUE(module.connect(port));
    module.socket.write(framed({"POL", "3", "1", "SERIAL1", "HV"}) + zoneText);
    ASSERT_TRUE(PumpUntil([&] { return module.acknowledged("2"); }, 30000)) << module.frames().join('\n').constData();
    EXPECT_TRUE(folder.read("Temp/KvnZtext/1").contains("3=Hall")) << folder.read("Temp/KvnZtext/1").constData();
}

TEST_F(BrennorDiskHangE2E, WhileEverySyncHangsModulesAreServedAndATerminationEndsItAtOnce)
{
    TestProcess& zek1 = startHost();
    auto brennor = startHangingBrennor();
    ASSERT_TRUE(zek1.waitForLine(R"(LOG 0 kind=9 op=3 "KVN NWM started)")) << zek1.lines().join('\n').constData();
    ASSERT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000));

    ASSERT_TRUE(disk.Hold());
    // A new module polls (a new node, saved) and sends a zone text (a new
    // zone-text file): each rewrite's sync hangs; Brennor does not.
    QTcpSocket module;
    module.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(module.waitForConnected(WaitMs(30000)));
    module.write(framed({"POL", "1", "1", "SERIAL1", "HV"}));
    module.write(framed({"ZTX", "2", "1", "SERIAL1", "HV", "0", "", "", "", "", "", "", "0", "Hall", "3"}));
    ASSERT_TRUE(PumpUntil([&] { return !unfinished().isEmpty(); }, 30000)) << "the rewrites began";
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(answersWho(port)) << "asked " << i;
        PumpFor(1000);
    }

    QElapsedTimer ending;
    ending.start();
    brennor->process().terminate();
    ASSERT_TRUE(brennor->waitForEnd(30000));
    const qint64 took = ending.elapsed();
    EXPECT_LT(took, WaitMs(1000)) << "ms to end";
    EXPECT_EQ(brennor->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(brennor->process().exitCode(), 0);
    const QStringList left = unfinished();
    EXPECT_FALSE(left.isEmpty()) << "the hang left its rewrites unfinished";

    // The next start, on a sound disk, removes each of them and says so.
    disk.End();
    brennor = startHangingBrennor();
    ASSERT_TRUE(PumpUntil([&] { return startupComplete(); }, 30000)) << errorFile().constData();
    EXPECT_TRUE(PumpUntil([&] { return unfinished().isEmpty(); }, 30000)) << unfinished().join(' ').toStdString();
    // Each line comes once its file is removed.
    for (const QString& path : left)
        EXPECT_TRUE(PumpUntil(
            [&] { return errorFile().contains("RemoveUnfinishedMends: " + path.toLocal8Bit() + " is removed"); }, 30000))
            << path.toStdString() << "\n" << errorFile().constData();
}

} // namespace
