// The supervision timers driven by a standing clock: kick-start in the last
// 45 s before the node time-out, OFFLINE after it with one host record, the
// command pump, the save pass and the daily statistics.
#include "KVNFixture.h"
#include "KVN_NWM/AttentionConnections.h"
#include "KVN_NWM/SupervisionTimers.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/HostLink.h"
#include "platform/halvex/HostFiles.h"
#include "platform/sockets/ClientSocket.h"
#include "platform/sockets/ServerSocket.h"
#include "support/Pump.h"
#include "support/QtPrint.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qint32 Node = 1;

// Each test starts with an empty host link, registry and command queue, a four-node registry with
// a 90 s offline time-out, and both servers listening on loopback ports the system picks.
struct SupervisionTimersTest : KVNFixture {
    SupervisionTimersTest()
    {
        EnsureApplication();
        HostLink() = HostLinkState{};
        KVN() = clsKVN{};
        CommandQueue() = clsCommandQueue{};
        Settings().MaxNodes = 4;
        Settings().OfflineTimeout = 90;
        KVN().SetNodesArraySize(4);
        server0.Listen(0, "127.0.0.1");
        server1.Listen(0, "127.0.0.1");
        Supervised().KVNServer = {&server0, &server1};
        // Each test that replaces the command queue links it again in the same way, before its
        // next pass.
        LinkCommandQueue(&server0, &server1, Attention());
        // Attention calls for our nodes come here, never to a real module port.
        moduleListener.listen(QHostAddress::LocalHost);
    }
    ~SupervisionTimersTest() override
    {
        // Supervised holds pointers to server0 and server1, so it is cleared here, before those
        // members are destroyed after this body.
        Attention().ReleaseAll();
        Supervised() = {};
        CommandQueue() = clsCommandQueue{};
        KVN() = clsKVN{};
        HostLink() = HostLinkState{};
    }

    // A node in use, ONLINE, whose last frame came `age` seconds ago.
    void onlineNode(qint32 node, qint64 age, const QByteArray& address = "127.0.0.1")
    {
        clsKVN& kvn = KVN();
        kvn.InUse(node, true);
        kvn.SaveKVNNode(node); // a node in use is in its file; the pump's bound counts it
        kvn.NodeStatus(node, StatusOnline);
        kvn.ReportedAddress(node, address);
        // Attention calls to the node reach moduleListener, which lets tests watch for them
        // through hasPendingConnections().
        kvn.RequestPort(node, moduleListener.serverPort());
        // The clock stands still, so `age` is exactly the silence each pass sees: age 60 gives a
        // last frame 60 s before Now().
        kvn.LastRXTime(node, clock.Now().addSecs(-age));
    }

    // The plain bodies of the frames queued for the node, in queue order.
    QByteArrayList queuedFor(qint32 node) const
    {
        QByteArrayList bodies;
        for (const clsCommandData& e : CommandQueue().Entries())
            if (e.DestinationNode == node)
                bodies << UnscrambleString(e.Data.mid(1, e.Data.size() - 2));
        return bodies;
    }
    int kickStartsQueued(qint32 node) const
    {
        int n = 0;
        for (const QByteArray& body : queuedFor(node))
            n += body.endsWith(KickStartData());
        return n;
    }

    // The input records written for the host, in every transfer file.
    QList<halvex::EventRecord> hostEvents() const
    {
        QList<halvex::EventRecord> events;
        const QDir temp(folder.file("Temp"));
        // Files are read in entryList order; only the count and content of event records matter
        // here, not their order.
        for (const QString& f : temp.entryList({"*.KVN"}, QDir::Files))
            for (const halvex::TransferRecord& r : halvex::ReadTransferFile(temp.filePath(f)))
                if (const auto* e = std::get_if<halvex::EventRecord>(&r))
                    events << *e;
        return events;
    }

    // A module's connection to server 0, accepted and known by its node.
    QTcpSocket* connectModule(qint32 node)
    {
        auto* module = new QTcpSocket;
        modules.emplace_back(module);
        // Connections are numbered from 1, so the connection accepted next is Item(before + 1).
        const int before = server0.Connections().Count();
        module->connectToHost(QHostAddress::LocalHost, quint16(server0.LocalPort()));
        EXPECT_TRUE(PumpUntil([&] { return server0.Connections().Count() == before + 1; }));
        // Ref holds the node number as text, which is how the servers know which node a connection
        // belongs to.
        server0.Connections().Item(before + 1)->Ref = QByteArray::number(node);
        return module;
    }

    ServerSocket server0{0};
    ServerSocket server1{1};
    QTcpServer moduleListener;
    // The fixture owns the module sockets; they are destroyed before the listener and the servers.
    std::vector<std::unique_ptr<QTcpSocket>> modules;
};

// One case: the node's silence in seconds, the kick-starts one pass should queue, and whether the
// node goes OFFLINE.
struct SilenceCase {
    qint64 age;
    int kickStarts;
    bool offline;
};

TEST_F(SupervisionTimersTest, SilentNodeIsKickStartedInTheLast45SecondsThenReportedOffline)
{
    // With OfflineTimeout 90, ages 46 to 90 fall in the last 45 s and are kick-started, while 91
    // and more are past the time-out. 45 and 91 sit just outside the window, on either side.
    const SilenceCase cases[] = {
        {0, 0, false}, {45, 0, false}, {46, 1, false}, {90, 1, false}, {91, 0, true}, {3000, 0, true},
    };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE("age " + std::to_string(c.age));
        // Each case starts from a fresh queue and fresh statistics, so the counts belong to this
        // case alone.
        CommandQueue() = clsCommandQueue{};
        LinkCommandQueue(&server0, &server1, Attention());
        Stats() = clsStats{};
        onlineNode(Node, c.age);
        // Transfer files keep earlier cases' records, so only the records added by this pass are
        // counted.
        const qsizetype eventsBefore = hostEvents().size();

        tmrProcess_Timer();

        EXPECT_EQ(kickStartsQueued(Node), c.kickStarts);
        EXPECT_EQ(Stats().StatCount(24), c.kickStarts);
        EXPECT_EQ(KVN().NodeStatus(Node), c.offline ? StatusOffline : StatusOnline);
        EXPECT_EQ(Stats().StatCount(18), c.offline ? 1 : 0);
        EXPECT_EQ(hostEvents().size() - eventsBefore, c.offline ? 1 : 0);
    }
    EXPECT_EQ(errors(), "");
}

TEST_F(SupervisionTimersTest, OfflineIsCountedAndReportedOnceWhileTheNodeStaysSilent)
{
    onlineNode(Node, 91);
    tmrProcess_Timer();
    // The node stays silent, so each later pass sees an even older frame; these passes must
    // neither count nor write OFFLINE again.
    clock.advance(ProcessIntervalMs);
    tmrProcess_Timer();
    clock.advance(ProcessIntervalMs);
    tmrProcess_Timer();

    EXPECT_EQ(KVN().NodeStatus(Node), StatusOffline);
    EXPECT_EQ(Stats().StatCount(18), 1);
    const QList<halvex::EventRecord> events = hostEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].text2, "Offline");
    EXPECT_EQ(kickStartsQueued(Node), 0);
}

TEST_F(SupervisionTimersTest, KickStartEveryPassInsideTheWindowButNeverWithTheTweakOff)
{
    onlineNode(Node, 50);
    // Two passes inside the window queue one kick-start each, and the queue keeps both.
    tmrProcess_Timer();
    clock.advance(ProcessIntervalMs);
    tmrProcess_Timer();
    EXPECT_EQ(kickStartsQueued(Node), 2);
    EXPECT_EQ(Stats().StatCount(24), 2);

    CommandQueue() = clsCommandQueue{};
    LinkCommandQueue(&server0, &server1, Attention());
    Settings().Kickstart = 0;
    QTcpSocket* module = connectModule(Node);
    onlineNode(Node, 89);
    tmrProcess_Timer();
    EXPECT_EQ(kickStartsQueued(Node), 0);
    // With kick-start off, the module's connection stays in the state an attention socket waits
    // for after Connect, and it stays open on the module's side too.
    EXPECT_EQ(server0.Connections().Item(1)->State(), 2);
    EXPECT_EQ(module->state(), QAbstractSocket::ConnectedState);

    // The tweak only stops kick-starts: a node past the time-out still goes OFFLINE.
    onlineNode(Node, 91);
    tmrProcess_Timer();
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOffline);
}

TEST_F(SupervisionTimersTest, KickStartClosesTheModulesConnectionsAndGoesFirstInTheQueue)
{
    onlineNode(Node, 60, "127.0.0.1");
    // Node 2 is fresh and at another address, so nothing of it may be kick-started or closed.
    onlineNode(2, 0, "127.0.0.2");
    QTcpSocket* module = connectModule(Node);
    // An attention call still open to the module's address.
    ClientSocket& attention = Attention().KVNTcpSend(3);
    // The attention socket goes to the node's reported address, so the kick-start must close it
    // along with the module's server connection.
    attention.Connect("127.0.0.1", moduleListener.serverPort());
    ASSERT_TRUE(PumpUntil([&] { return attention.State() == 2; }));
    // A command already waits for the node, and the kick-start is expected in front of it.
    ASSERT_TRUE(CommandQueue().Add("CMD", "3" + QByteArray(1, kvn::Separator) + "0", Node, 120, false, false));

    tmrProcess_Timer();

    EXPECT_TRUE(PumpUntil([&] { return module->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(PumpUntil([&] { return attention.State() == 0; }));
    const QByteArrayList queued = queuedFor(Node);
    ASSERT_EQ(queued.size(), 2);
    EXPECT_TRUE(queued[0].endsWith(KickStartData()));
    EXPECT_EQ(kickStartsQueued(2), 0);
}

// The connection the kick-start has just closed cannot carry the answer
// the node waits for: the module is called in on the same pass.
TEST_F(SupervisionTimersTest, KickStartOfANodeWaitingForAnAnswerCallsTheModuleAtOnce)
{
    onlineNode(Node, 60, "127.0.0.1");
    connectModule(Node);
    // The node waits for an answer, so the pass must also put its address in an attention slot.
    // The module then calls back within 30 s.
    KVN().WaitingAck(Node, true);

    tmrProcess_Timer();

    EXPECT_NE(std::find(Attention().AttentionSlots.begin(), Attention().AttentionSlots.end(), "127.0.0.1"),
              Attention().AttentionSlots.end());
    EXPECT_TRUE(PumpUntil([&] { return moduleListener.hasPendingConnections(); }, 30000));
}

TEST_F(SupervisionTimersTest, AnIgnoredNodeIsCountedOfflineOnlyOnce)
{
    onlineNode(Node, 91);
    KVN().IgnoreFlag(Node, true);
    // Status stays Ignored across passes, yet the silence is counted once under statistic 18.
    KVN().NodeStatus(Node, StatusIgnored);
    for (int pass = 0; pass < 3; ++pass) {
        tmrProcess_Timer();
        clock.advance(ProcessIntervalMs);
    }
    EXPECT_EQ(Stats().StatCount(18), 1);
    EXPECT_EQ(KVN().NodeStatus(Node), StatusIgnored);

    // Heard again, and silent again: a new fault.
    KVN().LastRXTime(Node, clock.Now());
    tmrProcess_Timer();
    clock.advance(91000);
    tmrProcess_Timer();
    EXPECT_EQ(Stats().StatCount(18), 2);
}

TEST_F(SupervisionTimersTest, KickStartOfANodeWithoutAddressClosesNothingButIsQueuedAndCounted)
{
    // With an empty reported address there is no connection to match, so the kick-start is queued
    // and counted but the module stays connected.
    onlineNode(Node, 60, "");
    QTcpSocket* module = connectModule(Node);

    tmrProcess_Timer();

    EXPECT_EQ(kickStartsQueued(Node), 1);
    EXPECT_EQ(Stats().StatCount(24), 1);
    // PumpFor gives a close time to reach the module before its state is checked.
    PumpFor(50);
    EXPECT_EQ(module->state(), QAbstractSocket::ConnectedState);
}

TEST_F(SupervisionTimersTest, NodesNotInUseAndNodesBeyondMaxNodesAreNeverSupervised)
{
    // Node 2 has an ancient last frame but is not in use, so it is skipped.
    KVN().LastRXTime(2, clock.Now().addYears(-1)); // not in use
    onlineNode(3, 5000);
    // MaxNodes is lowered after node 3 is set up, so a silent node in use above the bound is
    // skipped too.
    Settings().MaxNodes = 2;

    tmrProcess_Timer();

    EXPECT_EQ(KVN().NodeStatus(3), StatusOnline);
    EXPECT_EQ(Stats().StatCount(18), 0);
    EXPECT_TRUE(CommandQueue().Entries().isEmpty());
    EXPECT_TRUE(hostEvents().isEmpty());
}

TEST_F(SupervisionTimersTest, PassPrunesExpiredCommands)
{
    ASSERT_TRUE(CommandQueue().Add("CMD", "3", 2, 10, false, false));
    ASSERT_TRUE(CommandQueue().Add("CMD", "3", 2, 60, false, false));
    // After 11 s the 10 s command has expired and the 60 s one has not.
    clock.advance(11'000);

    tmrProcess_Timer();

    ASSERT_EQ(CommandQueue().Entries().size(), 1);
    // Now() minus 11 s is when the commands were added, so the survivor expires 60 s after that.
    EXPECT_EQ(CommandQueue().Entries()[0].ExpiryTime, clock.Now().addMSecs(-11'000).addSecs(60));
}

TEST_F(SupervisionTimersTest, DailyTotalsAreWrittenOnceInTheMinute2359)
{
    InitiateBrennorStats(Stats());
    Stats().IncreaseStat(0);
    // 23:58:50 is before the minute 23:59, so this pass writes no totals.
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(23, 58, 50)));
    tmrProcess_Timer();
    EXPECT_EQ(folder.read("System/KvnStats.log"), "");

    for (int pass = 0; pass < 3; ++pass) {
        clock.advance(ProcessIntervalMs);
        tmrProcess_Timer();
    }
    const QByteArray log = folder.read("System/KvnStats.log");
    EXPECT_EQ(log.count("DAILY STATS TOTALS"), 1) << log.constData();
    // Writing the totals sets the day's counters back to zero.
    EXPECT_EQ(Stats().StatCount(0), 0);
}

TEST_F(SupervisionTimersTest, SavePassWritesOnlyChangedRecords)
{
    onlineNode(1, 0);
    onlineNode(2, 0);
    KVN().NodeName(1, "Boiler House");
    // Only node 1 is flagged, so only its record reaches the file, and its flag is cleared by the
    // pass.
    KVN().NodeDataNeedsSave(1, true);
    KVN().NodeName(2, "Unsaved Name");
    KVN().NodeDataNeedsSave(2, false);

    tmrNodeDataSave_Timer();

    const QByteArray file = folder.read(QString::fromLatin1(KVN().GetKVNNodeFilename(1)));
    EXPECT_TRUE(file.contains("NodeName=Boiler House")) << file.constData();
    EXPECT_FALSE(file.contains("Unsaved Name"));
    EXPECT_FALSE(KVN().NodeDataNeedsSave(1));
}

TEST_F(SupervisionTimersTest, CommandPumpSendsOnlyToNodesNotWaitingAndSwitchesItsTimerOnAgain)
{
    onlineNode(1, 0);
    onlineNode(2, 0, "127.0.0.1");
    QTcpSocket* module1 = connectModule(1);
    QTcpSocket* module2 = connectModule(2);
    ASSERT_TRUE(CommandQueue().Add("CMD", "3", 1, 120, false, false));
    ASSERT_TRUE(CommandQueue().Add("CMD", "3", 2, 120, false, false));
    // Node 2 still waits for an answer, so its command stays queued and nothing reaches module2.
    KVN().WaitingAck(2, true);
    QTimer tmrCmdProcess;
    tmrCmdProcess.setInterval(CmdProcessIntervalMs);

    tmrCmdProcess_Timer(tmrCmdProcess);

    EXPECT_TRUE(PumpUntil([&] { return module1->bytesAvailable() > 0; }));
    PumpFor(50);
    EXPECT_EQ(module2->bytesAvailable(), 0);
    // The test expects the pump's timer running after the pass.
    EXPECT_TRUE(tmrCmdProcess.isActive());
    // Sending the command leaves node 1 waiting for its answer.
    EXPECT_TRUE(KVN().WaitingAck(1));
}

// A module first heard after start-up is in no node file yet: its queued
// command must not wait for the save pass to bring the node into reach.
TEST_F(SupervisionTimersTest, ACommandToANodeFirstHeardSinceStartupLeavesAtTheNextPumpPass)
{
    onlineNode(1, 0);
    QTcpSocket* module = connectModule(3);
    // Node 3 never went through onlineNode, so SaveKVNNode was never called for it.
    KVN().ModuleType(3, "HV"); // what its polls store; the second one finds it ONLINE
    KVN().ReportedAddress(3, "127.0.0.1");
    KVN().NodeStatus(3, StatusOnline);
    ASSERT_TRUE(CommandQueue().Add("CMD", "3", 3, 120, false, false));
    QTimer tmrCmdProcess;

    tmrCmdProcess_Timer(tmrCmdProcess);

    EXPECT_TRUE(PumpUntil([&] { return module->bytesAvailable() > 0; }));
    EXPECT_TRUE(KVN().WaitingAck(3));
}

TEST_F(SupervisionTimersTest, HandOverQueuesTheTransferFileOnlyWhenItHoldsRecords)
{
    const QByteArray file = GetTransferFile();
    // The transfer file is still empty, so nothing is handed over.
    tmrTransferQ_Timer();
    EXPECT_EQ(HostRingCount(), 0);

    halvex::LogMessageToZEK1(9, 0, "line", file, 3);
    tmrTransferQ_Timer();
    ASSERT_EQ(HostRingCount(), 1);
    // A ring entry for a hand-over is "NTX:" followed by the file's name.
    EXPECT_EQ(HostLink().HostRing[0], "NTX:" + file);
}

} // namespace
