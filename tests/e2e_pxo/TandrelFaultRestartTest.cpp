// Programs that die or hang mid-work and go on again: the host killed or
// hanging past the contact time-out while Tandrel hands it inputs, Tandrel
// killed with SIGKILL in a burst, and Tandrel killed with host commands
// still waiting for their nodes.
// Whatever Tandrel acknowledged to a node reaches the host once; a waiting
// command is delivered after the restart or expires with a line in the
// error file.
#include "TandrelFaultFixture.h"

#include "common/HostStatusFiles.h"
#include "common/Settings.h"

#include <QElapsedTimer>
#include <csignal>

namespace {

struct TandrelRestartFaultE2E : TandrelFaultFixture {
    // Inputs F2 = first..last from each of the nodes, interleaved; with a
    // pause after each `paced` of them, so that the burst lasts a while.
    static void burst(TestProcess& nodes, int nodeCount, int first, int last, int paced = 0)
    {
        for (int f2 = first; f2 <= last; ++f2) {
            for (int node = 1; node <= nodeCount; ++node)
                nodes.say(onz(node, f2));
            if (paced > 0 && (f2 - first + 1) % paced == 0)
                nodes.say("wait 0.05");
        }
    }
    // The transfer file a host was reading when it was killed: the last it was shown.
    static QByteArray lastShownFile(TestProcess& zek1)
    {
        QByteArray file;
        for (const QByteArray& line : zek1.lines())
            if (line.startsWith("ENTRY "))
                file = line.mid(line.indexOf(' ', 6) + 1);
        return file;
    }
};

TEST_F(TandrelRestartFaultE2E, AHostKilledMidConversationGetsEveryAcknowledgedInputOnceStartedAgain)
{
    startHostAndTandrel();
    auto nodes = startNodes(1, 4);
    burst(*nodes, 4, 1, 60);
    ASSERT_TRUE(PumpUntil([&] { return recordedInputs(*host).size() >= 20; }, 30000));
    killHard(*host);
    const std::unique_ptr<TestProcess> killed = std::move(host);

    // Tandrel goes on taking inputs while there is no host.
    burst(*nodes, 4, 61, 120);
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*nodes).size() == 480; }, 30000))
        << nodes->lines().join('\n').right(3000).constData();

    // The new host is found without anyone restarting Tandrel.
    startQuickHost();
    ASSERT_TRUE(host->waitForLine("LINK 0 up", 30000)) << host->lines().join('\n').constData();
    const QSet<QByteArray> acknowledged = acknowledgedInputs(*nodes);
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {killed.get(), host.get()}).isEmpty(); }, 60000))
        << show(missing(acknowledged, {killed.get(), host.get()}));
    EXPECT_TRUE(twice(*killed).isEmpty()) << show(twice(*killed));
    EXPECT_TRUE(twice(*host).isEmpty()) << show(twice(*host));
    // Only the file the killed host was reading, whose acknowledgement may
    // not have reached Tandrel, can be read by both.
    const QByteArray doubtful = lastShownFile(*killed);
    const QList<Recorded> both = recorded(*killed);
    const QByteArrayList again = recordedInputs(*host);
    for (const Recorded& r : both)
        EXPECT_TRUE(!again.contains(r.input) || r.file == doubtful) << r.input.constData() << " from " << r.file.constData();
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
}

// The host hangs (SIGSTOP) past the contact time-out (the shortest the
// host can set) while inputs come in, then goes on (SIGCONT): Tandrel links
// again when the host asks, every input it acknowledged reaches the host
// once, and the loss and the regain are said once each, in the error file
// and on standard error.
TEST_F(TandrelRestartFaultE2E, AHostThatHangsPastTheTimeOutGetsEveryAcknowledgedInputOnceWhenItGoesOn)
{
    startHostAndTandrel();
    host->say("send 0 TMO:10");
    ASSERT_TRUE(host->waitForLine("REPLY 0 NAK:TMO:10")) << host->lines().join('\n').constData();
    auto nodes = startNodes(1, 4);
    burst(*nodes, 4, 1, 20);
    ASSERT_TRUE(PumpUntil([&] { return recordedInputs(*host).size() >= 20; }, 30000));

    const pid_t pid = pid_t(host->process().processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    burst(*nodes, 4, 21, 60);
    const auto lost = [] { return ReadFromIniFile("0", "LostDDE", "", IntercomFile) != ""; };
    EXPECT_TRUE(PumpUntil(lost, 60000)) << errors().right(2000).constData();
    burst(*nodes, 4, 61, 80);
    EXPECT_TRUE(PumpUntil([&] { return acknowledgedInputs(*nodes).size() == 320; }, 30000))
        << nodes->lines().join('\n').right(3000).constData();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    const QSet<QByteArray> acknowledged = acknowledgedInputs(*nodes);
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {host.get()}).isEmpty(); }, 60000))
        << show(missing(acknowledged, {host.get()}));
    EXPECT_TRUE(twice(*host).isEmpty()) << show(twice(*host));
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
    const QByteArray said = tandrel->process().readAllStandardError();
    for (const QByteArray& line : {QByteArray(" has sent nothing for 10 s: contact lost"),
                                   QByteArray(" s of silence: contact regained")}) {
        EXPECT_EQ(errors().count(line), 1) << line.constData() << '\n' << errors().right(3000).constData();
        EXPECT_EQ(said.count(line), 1) << line.constData() << '\n' << said.right(3000).constData();
    }
}

TEST_F(TandrelRestartFaultE2E, TandrelKilledInABurstDeliversEveryInputItAcknowledgedOnceAndServesTheNodesAgain)
{
    startHostAndTandrel();
    auto nodes = startNodes(1, 4);
    burst(*nodes, 4, 1, 250, 10);
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*nodes).size() >= 200; }, 30000));
    killHard(*tandrel);
    // Every acknowledgement that reached a node is printed by then.
    ASSERT_TRUE(PumpUntil([&] { return countLines(*nodes, "CLOSED ") == 4; }, 30000));
    const QSet<QByteArray> acknowledged = acknowledgedInputs(*nodes);
    ASSERT_LT(acknowledged.size(), 1000) << "killed before the burst was over";

    startTandrel();
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {host.get()}).isEmpty(); }, 60000))
        << show(missing(acknowledged, {host.get()}));
    EXPECT_TRUE(twice(*host).isEmpty()) << show(twice(*host));

    // The nodes connect again and are served by the new run.
    for (int node = 1; node <= 4; ++node) {
        nodes->say("connect " + address(node));
        nodes->say(onz(node, 255));
    }
    for (int node = 1; node <= 4; ++node)
        EXPECT_TRUE(PumpUntil([&] { return hostRecorded(inputKey(node, 255)); }, 30000)) << node;
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
    EXPECT_TRUE(twice(*host).isEmpty()) << show(twice(*host));
}

// Node 2's command is older than the expiry when Tandrel is back; node 1's
// is not. Both nodes refuse connections until Tandrel has been killed.
TEST_F(TandrelRestartFaultE2E, CommandsWaitingWhenTandrelWasKilledAreDeliveredAfterItsRestartOrExpireWithATrace)
{
    settings("ConnectTimeOut=1\r\nReplyTimeOut=1\r\nCommandExpiry=5\r\n");
    startHostAndTandrel();
    auto nodes = startNodes(1, 2, {"--listen", QString::number(nodePort), "--answer", "refuse"});
    bringOnline(*nodes, 1, 2);
    host->say("mtx 0 action=4 switch=1 p1=5 node=102");
    ASSERT_TRUE(PumpUntil([&] { return debugLog().contains("CmdQAdd ONS1330000000000000000000000002"); }, 30000));
    QElapsedTimer sinceStale;
    sinceStale.start();
    PumpFor(4000);
    host->say("mtx 0 action=4 switch=1 p1=6 node=101");
    ASSERT_TRUE(PumpUntil([&] { return debugLog().contains("CmdQAdd ONS1340000000000000000000000001"); }, 30000));
    PumpFor(200);
    killHard(*tandrel);

    PumpFor(int(std::max<qint64>(0, 5500 - sinceStale.elapsed())));
    nodes->say("answer " + address(1) + " accept");
    nodes->say("answer " + address(2) + " accept");
    startTandrel();
    EXPECT_TRUE(nodes->waitForLine("SWITCH " + address(1) + " output 6 on", 30000))
        << nodes->lines().join('\n').constData();
    EXPECT_TRUE(PumpUntil([&] { return errors().contains("ONS1330000000000000000000000002 \" for 127.0.0.3 expired"); },
                          30000))
        << errors().constData();
    EXPECT_TRUE(host->waitForLine(R"(LOG 0 kind=9 op=0 "PXO: Command ONS output 5 on for node 2 not delivered: )"
                                  R"(expired after 5 s across a restart of Tandrel")",
                                  30000))
        << host->lines().join('\n').right(3000).constData();
    PumpFor(500);
    EXPECT_EQ(nodes->indexOf("FRAME " + address(2)), -1) << nodes->lines().join('\n').constData();
    EXPECT_EQ(countLines(*nodes, "SWITCH " + address(1)), 1);
}

} // namespace
