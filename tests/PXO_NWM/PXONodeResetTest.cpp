/*
 * Drives PXONodeReset against LoopbackNode listeners bound to loopback addresses on a free
 * NodePort, with the event loop pumped until the expected frames or signals arrive. ResetAllNodes
 * walks the node table and sends each node one reset frame, then emits Idle. ResetNode reaches a
 * single address and answers with ResetSent or ResetFailed. The listeners live in the fixture's
 * vector for the whole test, so the frames they collect can be read after the pump.
 */
#include "LoopbackNode.h"
#include "PXOFixture.h"

#include "PXO_NWM/PXONodeReset.h"
#include "support/Pump.h"


namespace {
struct PXONodeResetTest : PXOFixture {
    PXONodeResetTest()
    {
        EnsureApplication();
        // A free port chosen before any listener opens, so every LoopbackNode and the reset share
        // it.
        PxoSettings().NodePort = LoopbackNode::FreePort();
    }
    LoopbackNode& listen(const QByteArray& address)
    {
        // Answer::Silent listeners only collect what arrives; the vector owns them and keeps the
        // returned reference valid.
        nodes.push_back(std::make_unique<LoopbackNode>(address, quint16(PxoSettings().NodePort), Answer::Silent));
        return *nodes.back();
    }
    bool resetAll()
    {
        int idle = 0;
        // The connection captures the local counter, so it is disconnected before returning; a
        // later Idle would otherwise write to a dead stack variable.
        const auto c = QObject::connect(&reset, &PXONodeReset::Idle, [&] { ++idle; });
        reset.ResetAllNodes();
        // Waits up to 30 s for the pass over all rows to end; false means Idle never came.
        const bool done = PumpUntil([&] { return idle > 0; }, 30000);
        QObject::disconnect(c);
        return done;
    }
    static const QByteArray resetFrame;
    // Built on the shared node table, so rows added with addNode are the ones ResetAllNodes walks.
    PXONodeReset reset{NodeTable()};
    std::vector<std::unique_ptr<LoopbackNode>> nodes;
};
const QByteArray PXONodeResetTest::resetFrame = QByteArray("\x02") + "0000000666!!R \x03";
} // namespace

TEST_F(PXONodeResetTest, EveryNumberedRowWithADottedAddressGetsOneResetFrame)
{
    LoopbackNode& one = listen("127.0.1.1");
    LoopbackNode& zero = listen("127.0.1.2");
    LoopbackNode& two = listen("127.0.1.3");
    LoopbackNode& twin = listen("127.0.1.4");
    addNode(1, "1", "127.0.1.1");
    addNode(2, "0", "127.0.1.2");
    addNode(3, "2", "127.0.1.3");
    addNode(4, "1", "127.0.1.4"); // a second row for node 1: the first row's address again
    addNode(5, "5", "127.0.1"); // three octets: no address
    ASSERT_TRUE(resetAll());
    // Node 1 has two rows, and both resets go to the first row's address, so "one" gets two
    // frames. Node 0 and the three-octet row get none.
    ASSERT_TRUE(PumpUntil([&] { return one.frames.size() == 2 && two.frames.size() == 1; }));
    EXPECT_EQ(one.frames[0], resetFrame);
    EXPECT_EQ(two.frames, QByteArrayList{resetFrame});
    EXPECT_TRUE(zero.frames.isEmpty());
    EXPECT_TRUE(twin.frames.isEmpty());
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(PXONodeResetTest, ANodeThatCannotBeReachedHoldsUpNoOther)
{
    LoopbackNode& later = listen("127.0.1.2");
    // No listener on this address, so its connection is refused.
    addNode(1, "1", "127.0.1.1"); // refuses
    addNode(2, "2", "127.0.1.2");
    ASSERT_TRUE(resetAll());
    EXPECT_TRUE(PumpUntil([&] { return later.frames.size() == 1; }));
    // The refused node's error line, carrying 10061, may come well after the other node's frame,
    // hence the 30 s wait.
    EXPECT_TRUE(PumpUntil([&] { return errors().contains("ResetAllNodesError 10061"); }, 30000))
        << errors().constData();
}

TEST_F(PXONodeResetTest, AnOperatorsResetReportsWhetherItReachedTheNode)
{
    listen("127.0.1.1");
    QByteArrayList sent, failed;
    QObject::connect(&reset, &PXONodeReset::ResetSent, [&](const QByteArray& a) { sent << a; });
    QObject::connect(&reset, &PXONodeReset::ResetFailed, [&](const QByteArray& a) { failed << a; });
    reset.ResetNode("127.0.1.1");
    // No listener here, so this reset fails and is reported with its address.
    reset.ResetNode("127.0.1.9");
    ASSERT_TRUE(PumpUntil([&] { return sent.size() + failed.size() == 2; }));
    EXPECT_EQ(sent, QByteArrayList{"127.0.1.1"});
    EXPECT_EQ(failed, QByteArrayList{"127.0.1.9"});
}
