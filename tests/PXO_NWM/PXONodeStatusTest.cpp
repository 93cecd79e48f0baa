#include "PXOFixture.h"

#include "PXO_NWM/PXONodeStatus.h"

namespace {
struct PXONodeStatusTest : PXOFixture {
    PXONodeStatusTest()
    {
        PxoSettings().NodeBase = 100;
        folder.write("TCPv2.nod", "Node,IP Address,IP Address,IP Address,IP Address,Location,Status,Messages\r\n"
                                  "3,127,0,0,2,Hall,,\r\n7,127,0,0,7,Yard,,\r\n");
        NodeTable().LoadAtStartup();
    }
    // One status pass, as every ninth tick of the timer.
    void pass()
    {
        // Only the last tick of the run makes the pass; a single tick refreshes just the Messages
        // cells.
        for (int i = 0; i < PXONodeStatus::TicksPerPass; ++i)
            status.tmrNodes_Timer();
    }
    QByteArray statusOf(int row) const { return NodeTable().Cell(row, PXONodeTable::Status); }
    // The communications reports: "raised 103" / "cleared 103".
    QByteArrayList reports() const
    {
        QByteArrayList out;
        for (const halvex::TransferRecord& r : records())
            if (const auto* log = std::get_if<halvex::LogRecord>(&r)) {
                // Any LogRecord other than a communications report fails the test from inside this
                // helper.
                EXPECT_EQ(log->text, CommsLostText);
                EXPECT_EQ(log->kind, 1);
                const bool raised = quint32(log->inputNumber) & halvex::ActiveBit;
                out << (raised ? "raised " : "cleared ") + QByteArray::number(halvex::GetNode(log->inputNumber));
            }
        return out;
    }
    PXONodeStatus status{NodeTable()};
};
} // namespace

TEST_F(PXONodeStatusTest, ASilentEntryStaysBlankUntilItsTimeOutThenTurnsOfflineOnce)
{
    clock.advance(60'000);
    pass();
    // The time-out is a strict "more than 60 s", so exactly 60 000 ms leaves the entry blank.
    EXPECT_EQ(statusOf(1), "") << "60 s of silence is not yet more than 60";
    EXPECT_TRUE(reports().isEmpty());
    clock.advance(1000);
    pass();
    // The second pass raises nothing more, so each node is reported once.
    pass();
    EXPECT_EQ(statusOf(1), "OFFLINE");
    EXPECT_EQ(reports(), (QByteArrayList{"raised 103", "raised 107"}));
}

TEST_F(PXONodeStatusTest, AFrameFromAnOfflineNodeTurnsItOnlineAtOnceAndReportsClearedOnce)
{
    clock.advance(61'000);
    pass();
    // A frame turns an OFFLINE entry ONLINE at once, without waiting for the next pass.
    status.StoreRXTime("127.0.0.2");
    EXPECT_EQ(statusOf(1), "ONLINE");
    status.StoreRXTime("127.0.0.2");
    pass();
    // Two frames and a pass still give one "cleared 103"; node 7, still silent, adds nothing.
    EXPECT_EQ(reports(), (QByteArrayList{"raised 103", "raised 107", "cleared 103"}));
    EXPECT_EQ(NodeTable().NodeRow(1).rxCount, 2);
}

TEST_F(PXONodeStatusTest, AHeardNodeTurnsOnlineAtThePassAndOfflineAfterItsSilence)
{
    clock.advance(5000);
    status.StoreRXTime("127.0.0.2");
    // Only an OFFLINE entry changes inside StoreRXTime; a blank one keeps its text until the pass.
    EXPECT_EQ(statusOf(1), "") << "a blank entry waits for the pass";
    pass();
    EXPECT_EQ(statusOf(1), "ONLINE");
    clock.advance(61'000);
    pass();
    pass();
    EXPECT_EQ(statusOf(1), "OFFLINE");
    QByteArrayList node3;
    for (const QByteArray& r : reports())
        if (r.endsWith(" 103"))
            node3 << r;
    // Going from blank to ONLINE also reports "cleared", and the later silence raises it again.
    EXPECT_EQ(node3, (QByteArrayList{"cleared 103", "raised 103"}));
}

TEST_F(PXONodeStatusTest, AFrameFromAnAddressOfNoEntryChangesNothing)
{
    // No entry has this address, so neither counter nor time changes, and no pass report follows
    // within the time-out.
    status.StoreRXTime("127.0.0.99");
    pass();
    EXPECT_EQ(NodeTable().NodeRow(1).rxCount, 0);
    EXPECT_TRUE(reports().isEmpty());
}

TEST_F(PXONodeStatusTest, AnEntryTypedInWhileRunningIsOfflineUntilItsFirstFrame)
{
    // Added after start-up, the entry has no last-receive time, so the first pass marks it
    // OFFLINE. Node 7, read at start-up, is still within its time-out.
    addNode(3, "9", "127.0.0.9");
    pass();
    EXPECT_EQ(statusOf(3), "OFFLINE");
    EXPECT_EQ(reports(), QByteArrayList{"raised 109"});
}

TEST_F(PXONodeStatusTest, MessagesCellsFollowTheCountersOnlyWhileShown)
{
    for (int i = 0; i < 1234; ++i)
        status.StoreRXTime("127.0.0.2");
    // While the counts are not shown, a tick leaves the Messages cells as they are.
    status.tmrNodes_Timer();
    EXPECT_EQ(NodeTable().Cell(1, PXONodeTable::Messages), "");
    status.MessagesShown = true;
    status.tmrNodes_Timer();
    // Counts are written with a thousands separator.
    EXPECT_EQ(NodeTable().Cell(1, PXONodeTable::Messages), "1,234");
    EXPECT_EQ(NodeTable().Cell(2, PXONodeTable::Messages), "") << "a count of 0 stays blank";
}
