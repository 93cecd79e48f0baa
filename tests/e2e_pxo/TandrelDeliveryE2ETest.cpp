// Output commands, node resets and reverse-input frames from the host's
// command file to simulated nodes, seen as the host and the nodes see them.
// The nodes serve a port of their own on their own addresses; the delivery
// times are shortened through the set-up so the tests stay quick.
#include "TandrelProcessFixture.h"

#include <QDir>

#include <algorithm>

namespace {
struct TandrelDeliveryE2ETest : TandrelProcessFixture {
    static constexpr int NodeCount = 9;

    // Nodes 1 to 9 at 127.0.0.2 to 127.0.0.10; host base 100.
    TandrelDeliveryE2ETest()
    {
        useNumberedNodes(NodeCount);
    }
    static QString addresses(int count)
    {
        QStringList all;
        for (int n = 1; n <= count; ++n)
            all << QString::fromLatin1(address(n));
        return all.join(',');
    }
    // Tandrel, the host and the nodes, every node ONLINE.
    void startAll(int count, const QStringList& extra = {})
    {
        startHostAndTandrel();
        nodes = startNodes(addresses(count), QStringList{"--listen", QString::number(nodePort)} + extra);
        ASSERT_TRUE(nodes->waitForLine("READY")) << nodes->lines().join('\n').constData();
        for (int n = 1; n <= count; ++n)
            nodes->say("pol " + address(n));
        for (int n = 1; n <= count; ++n)
            ASSERT_TRUE(host->waitForLine("LOG 0 kind=1 input=" + QByteArray::number(100 + n) + "-0-0/0 active=0", 30000))
                << "node " << n << " ONLINE";
    }
    // One "switch output on" record per node and output.
    static QByteArray records(const QList<std::pair<int, int>>& nodeOutputs)
    {
        QByteArrayList all;
        for (const auto& [node, output] : nodeOutputs)
            all << "action=4 switch=1 p1=" + QByteArray::number(output) + " node=" + QByteArray::number(100 + node);
        return all.join(" ; ");
    }
    QByteArrayList linesOf(const QByteArray& start) const
    {
        QByteArrayList found;
        for (const QByteArray& line : nodes->lines())
            if (line.startsWith(start))
                found << line;
        return found;
    }
    std::unique_ptr<TestProcess> nodes;
};
} // namespace

TEST_F(TandrelDeliveryE2ETest, ACommandFilesRecordsReachNineNodesThroughEightSocketsInOrder)
{
    startAll(NodeCount, {"--delay", "1500"});
    QList<std::pair<int, int>> commands;
    for (int n = 1; n <= NodeCount; ++n)
        commands << std::pair{n, 1} << std::pair{n, 2};
    host->say("mtx 0 " + records(commands));
    ASSERT_TRUE(host->waitForLine("REPLY 0 NAK:MTX:"))
        << host->lines().join('\n').right(3000).constData() << "\nerror file:\n" << errors().constData()
        << "\nTemp: " << QDir(folder.path() + "/Temp").entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString()
        << "\ndebug log:\n" << debugLog().right(6000).constData();

    // Each node answers after 1.5 s; meanwhile eight sockets are busy and
    // the ninth node waits.
    EXPECT_TRUE(PumpUntil([&] { return linesOf("FRAME ").size() >= 8; }));
    EXPECT_EQ(linesOf("FRAME ").size(), 8) << nodes->lines().join('\n').constData();
    for (int n = 1; n <= NodeCount; ++n) {
        ASSERT_TRUE(PumpUntil([&] { return linesOf("SWITCH " + address(n)).size() == 2; }, 60000))
            << "node " << n << "\n" << nodes->lines().join('\n').constData();
        EXPECT_EQ(linesOf("SWITCH " + address(n)),
                  (QByteArrayList{"SWITCH " + address(n) + " output 1 on 0 0 0 0 " + QByteArray::number(n),
                                  "SWITCH " + address(n) + " output 2 on 0 0 0 0 " + QByteArray::number(n)}));
    }
}

TEST_F(TandrelDeliveryE2ETest, ASilentNodeIsGivenUpAfterItsReplyTimeOutAndBlocksNoOther)
{
    settings("ReplyTimeOut=1\r\nCommandExpiry=60\r\n");
    startAll(2);
    nodes->say("answer " + address(1) + " silent");
    host->say("mtx 0 " + records({{1, 5}, {2, 6}, {2, 7}}));
    ASSERT_TRUE(PumpUntil([&] { return linesOf("ANSWERED " + address(2)).size() == 2; }, 30000))
        << nodes->lines().join('\n').constData();
    ASSERT_EQ(linesOf("FRAME " + address(1)).size(), 1);

    // Past its 1 s reply time-out the socket is given up; the node's next
    // command starts a delivery that offers the older frame first.
    PumpFor(1500);
    nodes->say("answer " + address(1) + " accept");
    host->say("mtx 0 " + records({{1, 8}}));
    ASSERT_TRUE(PumpUntil([&] { return linesOf("SWITCH " + address(1)).size() == 3; }, 30000))
        << nodes->lines().join('\n').constData();
    const QByteArrayList frames = linesOf("FRAME " + address(1));
    EXPECT_EQ(frames[0], frames[1]) << "the same frame, with the identifier it was queued with";
    EXPECT_TRUE(linesOf("SWITCH " + address(1)).last().contains("output 8 on"));
    // The one line expected is the link made with the host.
    const QByteArrayList lines = errors().split('\n');
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(),
                            [](const QByteArray& l) { return l.isEmpty() || l.contains("Host link: linked to the item"); }))
        << errors().constData();
}

TEST_F(TandrelDeliveryE2ETest, AConnectThatHangsIsGivenUpAndAnUnansweredCommandExpiresWithATrace)
{
    settings("ConnectTimeOut=1\r\nCommandExpiry=1\r\n");
    startAll(2);
    nodes->say("answer " + address(1) + " hang");
    PumpFor(300);
    host->say("mtx 0 " + records({{1, 5}, {2, 6}}));
    ASSERT_TRUE(nodes->waitForLine("ANSWERED " + address(2), 30000)) << nodes->lines().join('\n').constData();
    // The prune pass runs every 14.2 s; the frame is over its 1 s by then.
    ASSERT_TRUE(PumpUntil([&] { return errors().contains("expired unanswered after 1 s"); }, 60000))
        << errors().constData();
    EXPECT_TRUE(errors().contains("ONS1330000000000000000000000001 \" for 127.0.0.2")) << errors().constData();
    EXPECT_TRUE(PumpUntil([&] { return debugLog().contains("Command queue pruned. Removed : 1"); }))
        << debugLog().constData();
    EXPECT_TRUE(linesOf("FRAME " + address(1)).isEmpty());
    // The host answered its command file long ago: its log hears of the loss.
    EXPECT_TRUE(host->waitForLine(R"(LOG 0 kind=9 op=0 "PXO: Command ONS output 5 on for node 1 not delivered: )"
                                  R"(no answer from the node within 1 s")",
                                  30000))
        << host->lines().join('\n').right(3000).constData();

    // The hung connect was given up after 1 s: the node, taking
    // connections again, gets its next command.
    nodes->say("answer " + address(1) + " accept");
    host->say("mtx 0 " + records({{1, 9}}));
    EXPECT_TRUE(PumpUntil([&] { return linesOf("SWITCH " + address(1)).size() == 1; }, 30000))
        << nodes->lines().join('\n').constData();
}

TEST_F(TandrelDeliveryE2ETest, ACommandForAnOfflineNodeLeavesATraceForTheSite)
{
    startAll(1);
    // Node 2 is in the table but has never been heard from; node 20 is not
    // in it at all. The whole file is one line per node in the host's log.
    host->say("mtx 0 " + records({{2, 5}, {2, 6}, {20, 1}}));
    ASSERT_TRUE(host->waitForLine("REPLY 0 NAK:MTX:"));
    EXPECT_TRUE(PumpUntil([&] { return errors().contains("node 2 is not online"); }, 30000)) << errors().constData();
    EXPECT_TRUE(host->waitForLine(R"(LOG 0 kind=9 op=0 "PXO: 2 commands for node 2 not delivered: the node is not )"
                                  R"x(ONLINE yet (ONS output 5 on, ONS output 6 on)")x",
                                  30000))
        << host->lines().join('\n').right(3000).constData();
    EXPECT_TRUE(host->waitForLine(R"(LOG 0 kind=9 op=0 "PXO: Command ONS output 1 on for node 20 not delivered: the )"
                                  R"(node is not in the node table")",
                                  30000))
        << host->lines().join('\n').right(3000).constData();
}

TEST_F(TandrelDeliveryE2ETest, WithRestartOnEveryNodeIsResetOnceTandrelListens)
{
    settings("Restart=1\r\n");
    nodes = startNodes(addresses(3), {"--listen", QString::number(nodePort), "--no-connect"});
    ASSERT_TRUE(nodes->waitForLine("READY"));
    nodes->say("answer " + address(2) + " refuse");
    startHostAndTandrel();
    for (int n : {1, 3})
        EXPECT_TRUE(nodes->waitForLine("RESET " + address(n), 30000)) << n << nodes->lines().join('\n').constData();
    EXPECT_TRUE(nodes->waitForLine("FRAME " + address(1) + " \\x020000000666!!R \\x03"));
    EXPECT_EQ(nodes->indexOf("RESET " + address(2)), -1);
    EXPECT_EQ(linesOf("RESET ").size(), 2);
}
