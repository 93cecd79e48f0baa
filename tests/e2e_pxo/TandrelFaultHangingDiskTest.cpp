// Tandrel's syncs hang: the host still gets every input at the hand-over's
// usual pace, and a node's ACK leaves once the host has acknowledged the
// file holding its input, never before it.
#include "TandrelFaultFixture.h"

#include "support/FireTimes.h"
#include "support/LineTimes.h"
#include "support/SlowDisk.h"

#include <QDir>
#include <QElapsedTimer>

namespace {

constexpr int PollMs = 500;

struct TandrelHangingDiskE2E : TandrelFaultFixture {
    // The host polling every PollMs, then Tandrel with the slow disk
    // preloaded, every sync hanging while a hang is held.
    void startOnSlowDisk()
    {
        host = start("/tools/zek1host/zek1host", {"--home", folder.path(), "--channel", "0=701", "--poll-ms",
                                                  QString::number(PollMs), "--quiet-polls"});
        ASSERT_TRUE(host->waitForLine("READY")) << host->lines().join('\n').constData();
        tandrel = std::make_unique<TestProcess>(buildDir() + "/PXO_NWM/Tandrel");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", folder.path());
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        slowDisk.Preload(env, buildDir());
        tandrel->process().setProcessEnvironment(env);
        tandrel->process().start();
        ASSERT_TRUE(tandrel->process().waitForStarted(WaitMs(30000)));
        ASSERT_TRUE(host->waitForLine(OffsetAcknowledged)) << host->lines().join('\n').constData();
        ASSERT_TRUE(PumpUntil([&] { return listening(); }, 30000));
    }

    // Every input the nodes sent whole, by its key (inputKey).
    QMap<QByteArray, FireTimes> inputs(TestProcess& nodes, LineTimes& nodeTimes, LineTimes& hostTimes)
    {
        QMap<QByteArray, FireTimes> fires;
        QMap<QByteArray, QByteArray> sent; // "address|id" -> input key
        const QByteArrayList lines = nodes.lines();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArrayList words = lines[i].split(' ');
            if (words.size() < 3)
                continue;
            const QByteArray bytes = tooltext::UnescapeBytes(lines[i].mid(words[0].size() + words[1].size() + 2));
            if (words[0] == "SENT") {
                pxo::FrameAssembler frames;
                for (const QByteArray& frame : frames.Feed(bytes)) {
                    if (pxo::FrameType(frame) != "ONZ")
                        continue;
                    const QByteArray key = inputKey(nodeOf(words[1]), pxo::FieldValue(frame, 18));
                    sent[words[1] + '|' + frame.mid(6, 5)] = key;
                    if (fires[key].sent < 0)
                        fires[key].sent = nodeTimes.At(i);
                }
            } else if (words[0] == "ACK") {
                const QByteArray key = sent.value(words[1] + '|' + bytes.mid(6, 5));
                if (fires.contains(key) && fires[key].acknowledged < 0)
                    fires[key].acknowledged = nodeTimes.At(i);
            }
        }
        static const QRegularExpression event(R"(^RECORD \S+ EVENT kind=1 input=(\S+ active=\d))");
        ReadHostSide(*host, hostTimes, [](const QByteArray& line) {
            return event.match(QString::fromLatin1(line)).captured(1).toLatin1();
        }, fires);
        return fires;
    }

    SlowDisk slowDisk;
};

// Every sync hangs: the inputs made meanwhile reach the host within two of
// its polls, and each ACK comes once the host has acknowledged the file
// holding the input, never before it.
TEST_F(TandrelHangingDiskE2E, WhileEverySyncHangsInputsReachTheHostAtOnceAndAreAcknowledgedAfterTheHostsAcknowledgement)
{
    startOnSlowDisk();
    auto nodes = startNodes(1, 2);
    bringOnline(*nodes, 1, 2);
    LineTimes nodeTimes(*nodes);
    LineTimes hostTimes(*host);
    nodes->say(onz(1, 1));
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*nodes).contains(inputKey(1, 1)); }, 30000))
        << nodes->lines().join('\n').constData();

    ASSERT_TRUE(slowDisk.Hold());
    QByteArrayList keys;
    for (int i = 0; i < 12; ++i) {
        const int node = i % 2 + 1;
        const int f2 = i / 2 + 2;
        nodes->say(onz(node, f2));
        keys << inputKey(node, f2);
        PumpFor(300);
    }
    const auto all = [&](auto done) {
        const auto now = inputs(*nodes, nodeTimes, hostTimes);
        return std::all_of(keys.begin(), keys.end(), [&](const QByteArray& k) { return done(now.value(k)); });
    };
    EXPECT_TRUE(PumpUntil([&] { return all([](const FireTimes& f) { return f.recorded >= 0; }); }, 20000))
        << Timeline(inputs(*nodes, nodeTimes, hostTimes));
    EXPECT_TRUE(PumpUntil([&] { return all([](const FireTimes& f) { return f.acknowledged >= 0; }); }, 20000))
        << Timeline(inputs(*nodes, nodeTimes, hostTimes));

    const auto during = inputs(*nodes, nodeTimes, hostTimes);
    slowDisk.End();
    // A poll may go out just before the record is written: two polls to
    // the hand-over and the read, four seconds more for a busy machine (a record held back by the disk took 20 s and more).
    const qint64 bound = WaitMs(2 * PollMs + 4000);
    for (const QByteArray& key : keys) {
        const FireTimes& f = during.value(key);
        if (f.recorded >= 0) {
            EXPECT_LE(f.recorded - f.sent, bound) << key.constData() << "\n" << Timeline(during);
        }
        // The two programs' lines are read in turns: a few milliseconds
        // may set them the wrong way round; an ACK that trusted the write
        // would come a hand-over and a read, a poll or more, before.
        if (f.acknowledged >= 0) {
            EXPECT_GE(f.acknowledged + 100, f.fileAcknowledged)
                << key.constData() << " acknowledged before the host acknowledged its file\n" << Timeline(during);
        }
        EXPECT_TRUE(f.acknowledged < 0 || f.fileAcknowledged >= 0)
            << key.constData() << " acknowledged while its sync hung and before the host read it\n" << Timeline(during);
    }
}

// Every sync hangs while a host command waits for its node: its queue
// file's rewrite hangs, not Tandrel, which does not answer the host while
// the queue is not in place and, on a termination signal, ends at once,
// status 0.
TEST_F(TandrelHangingDiskE2E, ATerminationWhileEverySyncHangsEndsItAtOnce)
{
    startOnSlowDisk();
    auto nodes = startNodes(1, 1, {"--delay", "30000"}); // the command stays queued
    bringOnline(*nodes, 1, 1);
    ASSERT_TRUE(slowDisk.Hold());
    host->say("mtx 0 action=4 switch=1 p1=1 node=101");
    ASSERT_TRUE(PumpUntil([&] { return !QDir(folder.file("Temp")).entryList({"PXOCmdQ.dat.zek1-unfinished.*"}).isEmpty(); },
                          30000))
        << "the queue file's rewrite began";
    PumpFor(1000);
    EXPECT_EQ(host->indexOf("REPLY 0 NAK:MTX:"), -1) << "answered while its queue was not in place";

    QElapsedTimer ending;
    ending.start();
    tandrel->process().terminate();
    ASSERT_TRUE(tandrel->waitForEnd(30000));
    EXPECT_LT(ending.elapsed(), WaitMs(1000)) << "ms to end";
    EXPECT_EQ(tandrel->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tandrel->process().exitCode(), 0);
}

// A host command is answered only once the queue that holds it is in
// place: a kill in the hang finds it unanswered; once the disk answers the
// host is answered, and a kill right after it leaves the queue for the next
// run, which sends the command to its node.
TEST_F(TandrelHangingDiskE2E, AHostCommandIsAnsweredOnlyOnceItsQueueIsInPlace)
{
    startOnSlowDisk();
    auto nodes = startNodes(1, 1, {"--listen", QString::number(nodePort), "--answer", "refuse"});
    bringOnline(*nodes, 1, 1);
    ASSERT_TRUE(slowDisk.Hold());
    host->say("mtx 0 action=4 switch=1 p1=1 node=101");
    ASSERT_TRUE(PumpUntil([&] { return !QDir(folder.file("Temp")).entryList({"PXOCmdQ.dat.zek1-unfinished.*"}).isEmpty(); },
                          30000));
    PumpFor(1000);
    EXPECT_EQ(host->indexOf("REPLY 0 NAK:MTX:"), -1) << "answered while its queue was not in place";

    slowDisk.End();
    ASSERT_TRUE(host->waitForLine("REPLY 0 NAK:MTX:", 30000)) << host->lines().join('\n').constData();
    killHard(*tandrel);
    nodes->say("answer " + address(1) + " accept");
    startTandrel();
    EXPECT_TRUE(nodes->waitForLine("SWITCH " + address(1) + " output 1 on", 30000))
        << nodes->lines().join('\n').constData();
}

} // namespace
