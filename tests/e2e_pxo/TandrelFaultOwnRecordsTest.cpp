// Tandrel's own records (a node's communications input, its start-up
// record) when Temp cannot take them: no node sends them again, so they
// wait in Tandrel, said once an episode, and reach the host once Temp takes them.
#include "TandrelProcessFixture.h"

#include "PXO_NWM/PXONodeStatus.h"
#include "support/BlockedFolder.h"
#include "support/OwnRecordLines.h"
#include "support/Pump.h"

#include <QDir>

namespace {

// Node 3 at 127.0.0.2 and node 4 at 127.0.0.3, host base 100.
constexpr char Cleared[] = "kind=1 input=10%1-0-0/0 active=0 op=0";
constexpr char Raised[] = "kind=1 input=10%1-0-0/0 active=1 op=0";

struct TandrelOwnRecordsE2E : TandrelProcessFixture, OwnRecordLines {
    // Past 10 s without a frame a node is OFFLINE (at the next 5.3 s pass).
    TandrelOwnRecordsE2E()
    {
        folder.write("PXOMan.ini", "[SetUp]\r\nZekAddress=100\r\nPort=" + QByteArray::number(port)
                                       + "\r\nDebug=1\r\nNodeTimeOut=10\r\n");
    }
    static QByteArray both() { return "127.0.0.2,127.0.0.3"; }
    // Both nodes poll once a second for that many seconds.
    static void poll(TestProcess& nodes, int seconds)
    {
        for (int i = 0; i < seconds; ++i)
            nodes.say("pol 127.0.0.2\npol 127.0.0.3\nwait 1");
    }
    qsizetype hostLines(const char* pattern) const
    {
        return countLines(*host, QByteArray("LOG 0 ") + QByteArray(pattern).replace("%1", "3"))
            + countLines(*host, QByteArray("LOG 0 ") + QByteArray(pattern).replace("%1", "4"));
    }
    qsizetype waitLines() const { return errors().count(Waits); }
    // Blocks Temp once the host has taken (and deleted) every transfer
    // file: no file it deletes later makes room again.
    bool blockWhenTaken(BlockedFolder& temp)
    {
        const auto taken = [&] { return QDir(folder.file("Temp")).entryList({"*.PXO"}, QDir::Files).isEmpty(); };
        return PumpUntil(taken, 30000) && temp.block();
    }
};

struct TandrelHeardWhileBlockedE2E : TandrelOwnRecordsE2E, ::testing::WithParamInterface<HeardWhileBlocked> {};

TEST_P(TandrelHeardWhileBlockedE2E, NodesHeardFirstComeOnlineAtTheHostOnceTempIsMendedOrAreNamedAtTheStop)
{
    BlockedFolder temp(folder.file("Temp"), GetParam().way);
    if (!temp.usable())
        GTEST_SKIP() << temp.why().constData();
    startHostAndTandrel();
    ASSERT_TRUE(blockWhenTaken(temp)) << temp.why().constData();
    auto nodes = startNodes(both());
    ASSERT_TRUE(nodes->waitForLine("READY"));
    poll(*nodes, 90);
    ASSERT_TRUE(PumpUntil([&] { return waitLines() == 1; }, 30000)) << errors().constData();
    EXPECT_TRUE(errors().contains("\"TCP node communications lost\" record, cleared")) << errors().constData();
    EXPECT_FALSE(errors().contains("in procedure SetNodeStatus")) << errors().constData();
    EXPECT_EQ(hostLines(Cleared), 0);

    if (GetParam().mended) {
        temp.mend();
        EXPECT_TRUE(PumpUntil([&] { return hostLines(Cleared) == 2; }, 30000))
            << host->lines().join('\n').right(3000).constData();
        EXPECT_TRUE(PumpUntil([&] { return errors().contains(Landed); }, 30000)) << errors().constData();
    } else {
        // A node heard is reported at the next pass of the nodes' timer.
        ASSERT_TRUE(PumpUntil([&] { return nodes->indexOf("ACK 127.0.0.2") >= 0 && nodes->indexOf("ACK 127.0.0.3") >= 0; }))
            << nodes->lines().join('\n').right(3000).constData();
        PumpFor(WaitMs(PXONodeStatus::TicksPerPass * PXONodeStatus::TickMs + 1000));
        tandrel->process().terminate();
        ASSERT_TRUE(tandrel->waitForEnd(30000));
        for (const char* record : {"node 3 \"TCP node communications lost\" record, cleared",
                                   "node 4 \"TCP node communications lost\" record, cleared"})
            EXPECT_TRUE(EndLine(errors()).contains(record)) << record << '\n' << errors().right(3000).constData();
    }
    EXPECT_EQ(waitLines(), 1) << "the wait is said once";
}

INSTANTIATE_TEST_SUITE_P(Temp, TandrelHeardWhileBlockedE2E, HeardWhileBlockedCases(), HeardWhileBlockedName);

// Two nodes that fall silent while Temp is full: their communications
// inputs are raised at the host once there is room.
TEST_F(TandrelOwnRecordsE2E, SilentNodesAreRaisedAtTheHostOnceThereIsRoom)
{
    BlockedFolder temp(folder.file("Temp"), BlockedFolder::Way::Full);
    if (!temp.usable())
        GTEST_SKIP() << temp.why().constData();
    startHostAndTandrel();
    auto nodes = startNodes(both());
    ASSERT_TRUE(nodes->waitForLine("READY"));
    poll(*nodes, 1);
    ASSERT_TRUE(PumpUntil([&] { return hostLines(Cleared) == 2; }, 30000)) << host->lines().join('\n').constData();
    ASSERT_TRUE(blockWhenTaken(temp)) << temp.why().constData();
    ASSERT_TRUE(PumpUntil([&] { return waitLines() == 1; }, 60000)) << errors().constData();
    EXPECT_TRUE(errors().contains("\"TCP node communications lost\" record, raised")) << errors().constData();
    EXPECT_EQ(hostLines(Raised), 0);

    temp.mend();
    EXPECT_TRUE(PumpUntil([&] { return hostLines(Raised) == 2; }, 30000))
        << host->lines().join('\n').right(3000).constData();
}

// Tandrel started while Temp is full: its start-up record reaches the host
// once there is room.
TEST_F(TandrelOwnRecordsE2E, TheStartUpRecordReachesTheHostOnceThereIsRoom)
{
    BlockedFolder temp(folder.file("Temp"), BlockedFolder::Way::Full);
    if (!temp.usable())
        GTEST_SKIP() << temp.why().constData();
    host = start("/tools/zek1host/zek1host", {"--home", folder.path(), "--channel", "0=701", "--poll-ms", "50",
                                              "--quiet-polls"});
    ASSERT_TRUE(host->waitForLine("READY")) << host->lines().join('\n').constData();
    // The lock file in place, as a run that was killed leaves it: taking
    // the lock needs no new room.
    folder.write("Temp/Tandrel.lck", "1\n");
    ASSERT_TRUE(temp.block());
    tandrel = start("/PXO_NWM/Tandrel", {});
    ASSERT_TRUE(PumpUntil([&] { return errors().contains(Waits + QByteArray("the start-up record \"TCP v2 NWM NWM started")); }, 30000))
        << errors().constData() << tandrel->process().readAllStandardError().constData();
    EXPECT_EQ(host->indexOf("LOG 0 kind=9 op=3 \"TCP v2 NWM NWM started"), -1);
    temp.mend();
    EXPECT_TRUE(host->waitForLine("LOG 0 kind=9 op=3 \"TCP v2 NWM NWM started", 30000))
        << host->lines().join('\n').right(3000).constData();
}

} // namespace
