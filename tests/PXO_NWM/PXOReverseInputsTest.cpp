/*
 * Tests the object that queries and sets a node's 128 reverse-input flags, with commands going
 * through a real clsCommandQueue and PXOClientSockets to loopback nodes that acknowledge them.
 * Replies the sockets receive are passed to the reverse-input object, and each flag set it reports
 * is kept as text in shown. Tests therefore pump the event loop until shown reaches the expected
 * size. node(n) adds node n as an online row at 127.0.1.n, with a loopback node listening on the
 * shared node port.
 */
#include "LoopbackNode.h"
#include "PXOFixture.h"

#include "PXO_NWM/PXOClientSockets.h"
#include "PXO_NWM/PXOReverseInputs.h"
#include "PXO_NWM/clsCommandQueue.h"
#include "support/Pump.h"


namespace {
struct PXOReverseInputsTest : PXOFixture {
    PXOReverseInputsTest()
    {
        EnsureApplication();
        // Set before any node is made, so every LoopbackNode built by node() listens on this one
        // port.
        PxoSettings().NodePort = LoopbackNode::FreePort();
        // Delivery to an address starts only when Add returns a non-empty result; an empty result
        // leaves the command queued and starts nothing.
        CommandQueueAdd() = [this](const QByteArray& body, const QByteArray& address) {
            if (!queue.Add(body, address).isEmpty())
                sockets.StartDelivery(address);
        };
        QObject::connect(&sockets, &PXOClientSockets::ReplyReceived, &reverse, &PXOReverseInputs::ReplyReceived);
        QObject::connect(&reverse, &PXOReverseInputs::FlagsReceived, [this](const PXOReverseInputs::Flags& f) {
            shown << PXOReverseInputs::FlagsText(f);
        });
    }
    LoopbackNode& node(int n)
    {
        const QByteArray address = "127.0.1." + QByteArray::number(n);
        addNode(n, QByteArray::number(n), address);
        NodeTable().SetCell(n, PXONodeTable::Status, "ONLINE");
        nodes.push_back(std::make_unique<LoopbackNode>(address, quint16(PxoSettings().NodePort), Answer::Ack));
        return *nodes.back();
    }
    // Declared before sockets, which takes it by reference: members are built in declaration
    // order.
    clsCommandQueue queue;
    PXOClientSockets sockets{queue, NodeTable()};
    PXOReverseInputs reverse{NodeTable()};
    std::vector<std::unique_ptr<LoopbackNode>> nodes;
    QByteArrayList shown;
};
} // namespace

// Open sends a query and stays Waiting until the node's flags come back. Apply then sends a set,
// and a fresh query follows it, so the node sees three frames.
TEST_F(PXOReverseInputsTest, QueriesSetsAndQueriesAgain)
{
    LoopbackNode& x = node(3);
    x.flags = QByteArray(128, '0');
    x.flags[2] = '1';
    x.flags[4] = '1';
    ASSERT_TRUE(reverse.Open(3));
    EXPECT_TRUE(reverse.Waiting());
    ASSERT_TRUE(PumpUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0], x.flags);
    EXPECT_FALSE(reverse.Waiting());

    PXOReverseInputs::Flags all;
    all.fill(true);
    reverse.Apply(all);
    ASSERT_TRUE(PumpUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown[1], QByteArray(128, '1'));
    ASSERT_EQ(x.frames.size(), 3);
    // Eleven bytes precede the frame type: the 0x02 start byte and ten digits. After them come
    // "IRS" and the 128 flags.
    EXPECT_EQ(x.frames[1].mid(11, 3 + 128), "IRS" + QByteArray(128, '1'));
    EXPECT_EQ(pxo::FrameType(x.frames[2]), "IR?");
}

// Flags are taken only from the opened node's address, only in a reply with all 128 flags, and
// only while open. A short "0101" reply, an ACK and node 4's reply are all dropped.
TEST_F(PXOReverseInputsTest, TakesOnlyCompleteFlagsFromItsOwnNode)
{
    node(3);
    node(4);
    ASSERT_TRUE(reverse.Open(3));
    // 127 zeros, then a '1' and the 0x03 end byte, so that the 128th flag alone is set.
    const QByteArray flags = QByteArray(127, '0') + "1" + "\x03";
    const QByteArray reply = "\x02" "0000000009IRX" + flags;
    reverse.ReplyReceived("127.0.1.4", reply);
    reverse.ReplyReceived("127.0.1.3", "\x02" "0000000009IRX0101\x03");
    reverse.ReplyReceived("127.0.1.3", "\x02" "0000000009ACK\x03");
    EXPECT_TRUE(shown.isEmpty());
    reverse.ReplyReceived("127.0.1.3", reply);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], QByteArray(127, '0') + "1");

    EXPECT_FALSE(reverse.Open(4)) << "never re-targets while open";
    EXPECT_EQ(reverse.NodeNumber(), 3);
    reverse.Close();
    reverse.ReplyReceived("127.0.1.3", reply);
    EXPECT_EQ(shown.size(), 1) << "closed: nothing taken";
    EXPECT_TRUE(reverse.Open(4));
}

// Open takes node number 3, which is row 1 here. Because the node is OFFLINE nothing is queued,
// yet the 15000 ms response timer runs. Calling its handler directly emits NoResponse once.
TEST_F(PXOReverseInputsTest, AnOfflineNodeGetsNothingAndTheQueryTimesOut)
{
    addNode(1, "3", "127.0.1.3");
    NodeTable().SetCell(1, PXONodeTable::Status, "OFFLINE");
    int noResponse = 0;
    QObject::connect(&reverse, &PXOReverseInputs::NoResponse, [&] { ++noResponse; });
    ASSERT_TRUE(reverse.Open(3));
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(reverse.tmrResponse.interval(), 15000);
    reverse.tmrResponse_Timer();
    EXPECT_EQ(noResponse, 1);
}

// FlagsOf counts only '1' as set: 'x', '0' and 'Y' are all clear. FlagsText writes set flags as
// '1' and all others as '0'.
TEST_F(PXOReverseInputsTest, FlagsTextsReadOnlyAOneAsReversed)
{
    const PXOReverseInputs::Flags f = PXOReverseInputs::FlagsOf("1x01" + QByteArray(124, 'Y'));
    EXPECT_TRUE(f[0]);
    EXPECT_FALSE(f[1]);
    EXPECT_FALSE(f[2]);
    EXPECT_TRUE(f[3]);
    EXPECT_FALSE(f[127]);
    EXPECT_EQ(PXOReverseInputs::FlagsText(f), "1001" + QByteArray(124, '0'));
}
