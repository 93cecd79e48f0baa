// Tandrel's node server against connections that misbehave: a node that
// floods without a frame end, and peers that are no node of the table.
#include "InProcessTandrel.h"

#include "PXO_NWM/PXOFrame.h"
#include "support/FloodingSender.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"

namespace {

struct PXONodeConnectionsTest : InProcessTandrel {
    PXONodeConnectionsTest()
    {
        EXPECT_TRUE(tandrel.Start());
        QObject::connect(&tandrel.Connections, &NodeConnections::TextReceived, &listening,
                         [this](const QByteArray& text) { texts << text; });
    }
    QByteArrayList texts; // what the main window's monitor was given
    QObject listening;    // ends the subscription before the texts go
};

// However much a node sends without a frame end, no more than the limit of
// it waits in memory at a time, nothing of it is lost on the way to the
// assembler, and the frame after it is served.
TEST_F(PXONodeConnectionsTest, AFloodWithoutAFrameEndIsHeldWithinTheLimitAndTheNextFrameIsServed)
{
    constexpr int Blocks = 512;
    const QByteArray block(64 * 1024, '7'); // 32 MB in all
    const QByteArray frame = pxo::MakeNewMessage("POL", 1);
    FloodingSender node("127.0.1.3", port, QByteArray(1, pxo::STX), block, Blocks, frame,
                        pxo::MakeAcknowledgement(frame));
    ASSERT_TRUE(node.Connected());
    ASSERT_TRUE(PumpUntil([&] { return node.Ended(); }, 180000));
    EXPECT_TRUE(node.Answered());
    EXPECT_EQ(tandrel.Connections.NumberRxMessages, 1);
    EXPECT_EQ(NodeTable().NodeRow(1).rxCount, 1);

    qsizetype largest = 0, total = 0;
    for (const QByteArray& text : texts) {
        largest = std::max(largest, text.size());
        total += text.size();
    }
    EXPECT_LE(largest, NodeConnections::InputLimit);
    EXPECT_EQ(total, 1 + Blocks * block.size() + frame.size());
    EXPECT_EQ(errors().count("more than 4096 bytes without a frame end from 127.0.1.3"), 1) << errors().constData();
}

// A peer that is no node of the table is closed and nothing it sent is
// kept: neither shown on the monitor nor counted, nor taken as a frame.
TEST_F(PXONodeConnectionsTest, NothingAPeerOutsideTheTableSendsIsKept)
{
    struct Case {
        const char* what;
        const char* address;
        bool removedAfterConnecting; // node 4, row 2
    } cases[] = {
        {"an address of no entry", "127.0.1.9", false},
        {"a node taken out of the table once connected", "127.0.1.4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = connectNode(c.address);
        if (c.removedAfterConnecting) {
            // Served as a node first, so that its connection is settled.
            peer->write(pxo::MakeNewMessage("POL", 1));
            ASSERT_TRUE(PumpUntil([&] { return tandrel.Connections.NumberRxMessages == 1; }));
            NodeTable().ClearRow(2);
        }
        texts.clear();
        peer->write(pxo::MakeNewMessage("POL", 2) + QByteArray(100000, 'S'));
        ASSERT_TRUE(PumpUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }, 30000));
        PumpFor(300); // what was still on its way
        EXPECT_TRUE(texts.isEmpty()) << texts.value(0).left(40).constData();
        EXPECT_EQ(tandrel.Connections.NumberRxMessages, c.removedAfterConnecting ? 1 : 0);
        EXPECT_TRUE(errors().contains(QByteArray("connection from ") + c.address + ", which is no node of the table, closed"))
            << errors().constData();
    }
}

// A node is known by its address: of the connections from a node's
// address that brought frames only the newest few are its node's, so that
// one address cannot take every place; the oldest is closed, and the other
// node's connection and a silent one of the same address are left alone.
TEST_F(PXONodeConnectionsTest, OnlyTheNewestConnectionsOfANodesAddressAreItsNodes)
{
    constexpr int Extra = 3;
    auto other = connectNode("127.0.1.4");
    other->write(pxo::MakeNewMessage("POL", 1));
    auto silent = connectNode("127.0.1.3");
    std::vector<std::unique_ptr<QTcpSocket>> node;
    for (int i = 0; i < NodeConnections::KnownPerNode + Extra; ++i) {
        node.push_back(connectNode("127.0.1.3"));
        node.back()->write(pxo::MakeNewMessage("POL", 10 + i));
        ASSERT_TRUE(PumpUntil([&] { return tandrel.Connections.NumberRxMessages == 2 + i; })) << i;
    }
    const auto closed = [](const std::unique_ptr<QTcpSocket>& s) {
        return s->state() == QAbstractSocket::UnconnectedState;
    };
    ASSERT_TRUE(PumpUntil([&] { return std::count_if(node.begin(), node.end(), closed) == Extra; }, 30000));
    for (int i = 0; i < int(node.size()); ++i)
        EXPECT_EQ(closed(node[size_t(i)]), i < Extra) << i;
    PumpFor(300);
    EXPECT_FALSE(closed(other));
    EXPECT_FALSE(closed(silent));
    EXPECT_TRUE(PumpUntil([&] { return errors().contains("replaced by a newer connection of their peer"); }, 30000))
        << errors().constData();
}

// A node's input is acknowledged only once its record is on disk.
TEST_F(PXONodeConnectionsTest, AnInputsAcknowledgementLeavesOnlyOnceItsRecordIsOnDisk)
{
    OrderedDiskSync disk;
    auto node = connectNode("127.0.1.3");
    ASSERT_TRUE(PumpUntil([] { return !rt::Durability().Waiting(); })); // the start's own records
    disk.Clear();
    PeerArrivals arrivals(*node);
    disk.SetProbe(arrivals.Probe());

    const QByteArray input = pxo::MakeNewMessage("ONZ000133000000000000", 7);
    node->write(input);
    ASSERT_TRUE(PumpUntil([&] { return node->bytesAvailable() > 0 && !rt::Durability().Waiting(); }));
    EXPECT_EQ(arrivals.Take(), pxo::MakeAcknowledgement(input));
    ASSERT_FALSE(disk.Syncs().isEmpty());
    EXPECT_TRUE(disk.Syncs().contains("data"));
    EXPECT_FALSE(disk.LeftBefore().contains(true));
}

} // namespace
