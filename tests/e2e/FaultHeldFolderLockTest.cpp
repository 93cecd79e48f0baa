// Another process holds the lock on the settings folders (a stopped program,
// a tool, a hung disk) while Brennor starts and modules report fires and
// zone texts. Brennor writes settings files in those folders on the way to
// its answers, on its only thread: its start and each answer may wait for
// the lock no more than about a second, and the wait that ran out is said.
#include "FaultFixture.h"

#include "KVN_NWM/protocol/KVNFrame.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace {

// An answer's delay as the module sees it: far below the old ten-second
// waits, with room for a busy machine above the one-second bound.
constexpr qint64 LongestAnswerMs = 2500;

// Holds an exclusive flock on each folder named until its input ends.
constexpr char HolderScript[] = R"(
import fcntl, os, sys
held = [os.open(p, os.O_RDONLY) for p in sys.argv[1:]]
for fd in held:
    fcntl.flock(fd, fcntl.LOCK_EX)
print("HELD", flush=True)
sys.stdin.read()
)";

// A stuck holder may hold back a start by about a second; the rest is
// room for a busy machine. Every rewrite waiting its fifth of a second
// would hold back the announcement to the host alone by twelve.
constexpr int LongestStartDelayMs = 4000;

struct HeldFolderLockE2E : FaultFixture {
    // Reads what came and tells whether the reply to the frame was among it.
    static bool answered(QTcpSocket& module, QByteArray& pending, const QByteArrayList& fields)
    {
        const QByteArray expected = "ACK" + QByteArray(1, kvn::Separator) + fields.value(2) + kvn::Separator
            + fields.value(1);
        pending += module.readAll();
        for (qsizetype end = pending.indexOf(kvn::ETX); end >= 0; end = pending.indexOf(kvn::ETX)) {
            const bool reply = DecodeFramedText(pending.left(end + 1)) == expected;
            pending.remove(0, end + 1);
            if (reply)
                return true;
        }
        return false;
    }

    // Sends the frame as a module would and waits for its answer; the time
    // it took, or -1 when none came.
    qint64 answerDelay(QTcpSocket& module, const QByteArrayList& fields)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        module.write(FrameBody(fields.join(kvn::Separator)));
        module.flush();
        QByteArray pending;
        return PumpUntil([&] { return answered(module, pending, fields); }, 30000) ? elapsed.elapsed() : -1;
    }

    // Starts Brennor; the time from its start to the first acknowledgement
    // of a fire that a module reports as soon as Brennor listens and repeats
    // until it is answered, as a panel does; -1 when none came.
    qint64 msToFirstAcknowledgement(const QByteArray& id)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        brennor = startBrennor();
        const QByteArrayList fire = QByteArrayList{"EVT", id, "1", "SN1", "HV"} + fireFields("FIRE " + id);
        QTcpSocket module;
        QElapsedTimer repeat;
        QByteArray pending;
        const bool acknowledged = PumpUntil(
            [&] {
                if (module.state() == QAbstractSocket::UnconnectedState) {
                    module.connectToHost(QHostAddress::LocalHost, quint16(port));
                    repeat.invalidate();
                    pending.clear();
                }
                if (module.state() != QAbstractSocket::ConnectedState)
                    return false;
                if (!repeat.isValid() || repeat.elapsed() >= 500) {
                    module.write(FrameBody(fire.join(kvn::Separator)));
                    repeat.start();
                }
                return answered(module, pending, fire);
            },
            60000);
        return acknowledged ? elapsed.elapsed() : -1;
    }

    void stopBrennor()
    {
        brennor->process().terminate();
        ASSERT_TRUE(brennor->waitForEnd(30000));
    }

    // Holds the folders' locks until it goes.
    std::unique_ptr<TestProcess> holdFolders(const QStringList& folders)
    {
        auto holder = std::make_unique<TestProcess>("/usr/bin/python3");
        holder->process().setArguments(QStringList{"-c", HolderScript} + folders);
        holder->process().start();
        EXPECT_TRUE(holder->waitForLine("HELD")) << holder->process().readAllStandardError().constData();
        return holder;
    }
};

// A stuck holder of the settings folders costs Brennor's start about a
// second, however many times it rewrites the status file to announce itself.
TEST_F(HeldFolderLockE2E, TheFirstAcknowledgementWithTheSettingsFoldersHeldComesAboutASecondLater)
{
    folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\nZoneTexts=1\r\n");
    ASSERT_TRUE(QDir().mkpath(folder.file("Temp/KvnZtext")));
    useNodes(1, 1);
    startQuickHost();
    const qint64 free = msToFirstAcknowledgement("1");
    ASSERT_GE(free, 0) << "no acknowledgement with the folders free";
    stopBrennor();

    const auto holder = holdFolders({folder.file("Temp"), folder.file("Temp/KvnZtext"), folder.file("Data")});
    const qint64 held = msToFirstAcknowledgement("2");
    ASSERT_GE(held, 0) << "no acknowledgement with the folders held";
    EXPECT_LT(held, free + WaitMs(LongestStartDelayMs)) << "free: " << free << " ms, held: " << held << " ms";
    // Said once the wait, which runs on the loop, is over: Brennor's own
    // records change Temp/ meanwhile, so that may take the longest wait.
    EXPECT_TRUE(PumpUntil([&] {
        return errorFile().contains(QFile::encodeName(folder.file("Temp")) + " is held locked by another process");
    }, 30000)) << errorFile().constData();
    holder->process().closeWriteChannel();
    EXPECT_TRUE(holder->waitForEnd(30000));
}

TEST_F(HeldFolderLockE2E, FiresAndZoneTextsAreAnsweredWithinASecondWhileTheSettingsFoldersAreHeld)
{
    folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\nZoneTexts=1\r\n");
    ASSERT_TRUE(QDir().mkpath(folder.file("Temp/KvnZtext")));
    useNodes(1, 3);
    startBrennorWithHost();

    const auto holder = holdFolders({folder.file("Temp"), folder.file("Temp/KvnZtext"), folder.file("Data")});

    // A connection for each module: a connection serves the node it learnt.
    std::vector<std::unique_ptr<QTcpSocket>> modules;
    for (int node = 1; node <= 3; ++node) {
        modules.push_back(std::make_unique<QTcpSocket>());
        modules.back()->connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(modules.back()->waitForConnected(WaitMs(30000)));
    }
    QByteArrayList fired;
    int id = 100;
    for (int round = 1; round <= 3; ++round) {
        for (int node = 1; node <= 3; ++node) {
            const QByteArray n = QByteArray::number(node);
            const QByteArray zone = QByteArray::number(round);
            const QByteArray text = "FIRE " + n + "-" + zone;
            const QByteArrayList zoneText = {"ZTX", QByteArray::number(id++), n, "SN" + n, "HV", "0", "", "", "", "",
                                             "", "", "0", "ZONE " + zone, zone};
            const QByteArrayList event =
                QByteArrayList{"EVT", QByteArray::number(id++), n, "SN" + n, "HV"} + fireFields(text);
            for (const QByteArrayList& frame : {zoneText, event}) {
                const qint64 delay = answerDelay(*modules[node - 1], frame);
                EXPECT_GE(delay, 0) << frame.join(' ').constData() << " not answered";
                EXPECT_LT(delay, LongestAnswerMs) << frame.join(' ').constData();
            }
            fired << text;
        }
    }

    // Every fire reaches the host, and the folders found held are said,
    // each once.
    EXPECT_TRUE(PumpUntil(
        [&] {
            const QByteArrayList recorded = recordedTexts(*host);
            return std::all_of(fired.begin(), fired.end(), [&](const QByteArray& t) { return recorded.contains(t); });
        },
        30000))
        << host->lines().join('\n').constData();
    EXPECT_TRUE(PumpUntil([&] { return errorFile().contains("is held locked by another process"); }, 30000));
    const QByteArray errors = errorFile();
    for (const char* held : {"Temp", "Temp/KvnZtext", "Data"}) {
        const QByteArray line = QFile::encodeName(folder.file(held)) + " is held locked by another process";
        EXPECT_LE(errors.count(line), 1) << errors.constData();
    }
    holder->process().closeWriteChannel();
    EXPECT_TRUE(holder->waitForEnd(30000));
}

} // namespace
