/*
 * Tests how AttentionConnections calls a module. GetAttention puts the module's address in the
 * first free slot, connects that slot's socket, counts the request and starts the slot's tmrSend
 * timer. The module then gets two frames at once and a third at the first tick, which also empties
 * the slot. A later tick closes the socket, and a tick after the socket has closed stops the
 * timer. ModuleCalledIn ends a pending request early, and ReleaseAll gives every socket up at
 * once. ModuleListener plays the module on a loopback QTcpServer, and each test gives the ticks
 * itself after holdTimer pushes the real ones an hour away.
 */
#include "CommandQueueFixture.h"

#include "KVN_NWM/AttentionConnections.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "platform/sockets/ClientSocket.h"
#include "support/LoopbackPorts.h"

#include <QTcpServer>
#include <QTimer>

namespace {

// A module's listening port: accepts attention connections and records
// what arrives on each.
class ModuleListener {
public:
    // Port 0 lets the system pick a free port, which port() reads back. The handler drains every
    // pending connection because one signal can stand for several, so index n of accepted is the
    // n-th connection in arrival order.
    ModuleListener()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                accepted << s;
        });
    }
    int port() const { return server.serverPort(); }
    // The attention frames received on the n-th connection, decoded.
    QList<QByteArray> frames(int n = 0)
    {
        // Before the n-th connection has arrived the answer is an empty list, so waitForFrames
        // just keeps pumping.
        if (n >= accepted.size())
            return {};
        // received follows accepted index for index; resizing keeps the bytes already stored and
        // adds empty buffers for new connections.
        received.resize(accepted.size());
        // readAll empties the socket, so bytes pile up here and the whole stream is decoded again
        // on each call; a frame split across reads appears once its closing byte arrives.
        received[n] += accepted[n]->readAll();
        return PlainFrames(received[n]);
    }
    // Waits for at least count frames within 30 s; a test that needs exactly count pumps a while
    // longer and checks the size again.
    bool waitForFrames(qsizetype count, int n = 0)
    {
        return PumpUntil([&] { return frames(n).size() >= count; }, 30000);
    }
    // In the tests that call this, the accepted socket is never closed from this side, so it turns
    // unconnected only when Brennor closes its end.
    bool closedByBrennor(int n = 0)
    {
        return PumpUntil([&] { return n < accepted.size() && accepted[n]->state() == QAbstractSocket::UnconnectedState; },
                         30000);
    }

    QTcpServer server;
    QList<QTcpSocket*> accepted;
    QList<QByteArray> received;
};

// A port nothing listens on: one that is free and reserved for the test.
int refusedPort() { return FreeLoopbackPort(); }

struct AttentionConnectionsTest : CommandQueueFixture {
    // The slot's own timer is held back; the test drives its ticks.
    void holdTimer(int slot) { attention.tmrSend(slot).start(3'600'000); }
    // Both must hold: the slot's socket is back in state 0 and its address is gone. The close
    // finishes asynchronously, hence the pumping.
    bool slotFree(int slot)
    {
        return PumpUntil([&] {
            return attention.KVNTcpSend(slot).State() == 0 && attention.AttentionSlots[size_t(slot)].isEmpty();
        }, 30000);
    }

    AttentionConnections attention;
    ModuleListener module;
};

TEST_F(AttentionConnectionsTest, AModuleThatAcceptsGetsTwoFramesAtOnceAndAThirdAtTheFirstTick)
{
    attention.GetAttention("127.0.0.1", module.port());
    EXPECT_EQ(attention.AttentionSlots[0], "127.0.0.1");
    EXPECT_TRUE(attention.tmrSend(0).isActive());
    EXPECT_EQ(attention.tmrSend(0).interval(), AttentionConnections::TickMs);
    // Counter 28 goes up once per request that takes a slot: it stays at 1 on a repeated request
    // and at 0 when every socket is busy.
    EXPECT_EQ(Stats().StatCount(28), 1);
    // From here only the explicit tmrSend_Timer calls tick, so the third frame cannot arrive
    // before the call below.
    holdTimer(0);

    ASSERT_TRUE(module.waitForFrames(2));
    // Fifty more milliseconds without a tick must bring no third frame.
    PumpFor(50);
    EXPECT_EQ(module.frames().size(), 2);
    // The first tick sends the third frame and clears the slot's address while the socket stays
    // open.
    attention.tmrSend_Timer(0);
    ASSERT_TRUE(module.waitForFrames(3));
    EXPECT_TRUE(attention.AttentionSlots[0].isEmpty());

    QList<QByteArray> ids;
    for (const QByteArray& f : module.frames()) {
        // Every frame carries the same fixed fields around its identifier in field 2.
        EXPECT_EQ(SplitFields(f), (QList<QByteArray>{"???", Field(f, 2), "0", "", "", "???"}));
        ids << Field(f, 2);
    }
    EXPECT_EQ(ids, (QList<QByteArray>{"1", "2", "3"})) << "each frame has a new identifier";

    // The second tick closes the socket; the slot is free once it has closed.
    attention.tmrSend_Timer(0);
    EXPECT_TRUE(module.closedByBrennor());
    EXPECT_TRUE(slotFree(0));
    // A tick after the socket has closed finds nothing left to do and stops the timer; no fourth
    // frame is sent.
    attention.tmrSend_Timer(0);
    EXPECT_FALSE(attention.tmrSend(0).isActive());
    EXPECT_EQ(module.frames().size(), 3);
    EXPECT_EQ(errors(), "");
}

TEST_F(AttentionConnectionsTest, ASecondRequestForTheSameModuleDoesNothing)
{
    attention.GetAttention("127.0.0.1", module.port());
    // The second request finds the same address pending, so it neither connects nor counts.
    attention.GetAttention("127.0.0.1", module.port());
    EXPECT_EQ(Stats().StatCount(28), 1);
    EXPECT_TRUE(attention.AttentionSlots[1].isEmpty());
    ASSERT_TRUE(module.waitForFrames(2));
    // Still connected after its request ended: the module is not called twice.
    attention.ModuleCalledIn("127.0.0.1");
    // The pending address is cleared but the socket is still open, and the request is still
    // refused: only one connection is ever accepted.
    attention.GetAttention("127.0.0.1", module.port());
    EXPECT_EQ(Stats().StatCount(28), 1);
    EXPECT_EQ(module.accepted.size(), 1);
}

TEST_F(AttentionConnectionsTest, WithEverySocketBusyARequestIsDropped)
{
    for (int i = 0; i < AttentionConnections::SlotCount; ++i)
        attention.KVNTcpSend(i).Connect("127.0.0.1", module.port());
    // No socket is free, so the request is dropped and no error is logged.
    attention.GetAttention("10.9.9.9", 1471);
    EXPECT_EQ(Stats().StatCount(28), 0);
    for (const QByteArray& pending : attention.AttentionSlots)
        EXPECT_TRUE(pending.isEmpty());
    EXPECT_EQ(errors(), "");
}

TEST_F(AttentionConnectionsTest, RequestsTakeTheFirstFreeSlots)
{
    ModuleListener second;
    attention.GetAttention("127.0.0.1", module.port());
    // The name is kept as given rather than resolved, and lands in slot 1 because slot 0 is taken.
    attention.GetAttention("localhost", second.port());
    EXPECT_EQ(attention.AttentionSlots[0], "127.0.0.1");
    EXPECT_EQ(attention.AttentionSlots[1], "localhost");
    ASSERT_TRUE(second.waitForFrames(2));
    EXPECT_EQ(Stats().StatCount(28), 2);
}

TEST_F(AttentionConnectionsTest, AModuleThatRefusesFreesTheSlotAtTheFirstTick)
{
    attention.GetAttention("127.0.0.1", refusedPort());
    holdTimer(0);
    // The refused connection empties the slot by itself, before any tick.
    ASSERT_TRUE(PumpUntil([&] { return attention.AttentionSlots[0].isEmpty(); }, 30000));
    // With the socket already closed, the held-back tick stops the timer at once.
    attention.tmrSend_Timer(0);
    EXPECT_FALSE(attention.tmrSend(0).isActive());
    EXPECT_EQ(attention.KVNTcpSend(0).State(), 0);
    EXPECT_EQ(errors(), "");
}

TEST_F(AttentionConnectionsTest, AModuleThatCallsInGetsNoFurtherFrameAndItsSocketIsClosedAtTheNextTick)
{
    attention.GetAttention("127.0.0.1", module.port());
    holdTimer(0);
    ASSERT_TRUE(module.waitForFrames(2));
    // A call-in from the pending address clears the slot before the third frame is due.
    attention.ModuleCalledIn("127.0.0.1");
    EXPECT_TRUE(attention.AttentionSlots[0].isEmpty());
    // The module keeps its end open for good; the slot must come free anyway.
    attention.tmrSend_Timer(0);
    EXPECT_TRUE(module.closedByBrennor());
    EXPECT_TRUE(slotFree(0));
    attention.tmrSend_Timer(0);
    EXPECT_FALSE(attention.tmrSend(0).isActive());
    EXPECT_EQ(module.frames().size(), 2);
}

TEST_F(AttentionConnectionsTest, ACallInFromAnotherAddressLeavesTheRequestPending)
{
    attention.GetAttention("127.0.0.1", module.port());
    // Only a call-in from the pending address ends the request.
    attention.ModuleCalledIn("10.0.0.7");
    EXPECT_EQ(attention.AttentionSlots[0], "127.0.0.1");
}

TEST_F(AttentionConnectionsTest, AModuleThatHangsUpFreesItsSlot)
{
    attention.GetAttention("127.0.0.1", module.port());
    holdTimer(0);
    ASSERT_TRUE(module.waitForFrames(2));
    // The module closes its end; Brennor's socket follows and the slot frees without a tick.
    module.accepted[0]->disconnectFromHost();
    EXPECT_TRUE(slotFree(0));
    attention.tmrSend_Timer(0);
    EXPECT_FALSE(attention.tmrSend(0).isActive());
    // The freed slot serves the next request.
    attention.GetAttention("127.0.0.1", module.port());
    EXPECT_EQ(attention.AttentionSlots[0], "127.0.0.1");
    // The new request is the second connection accepted, index 1, and gets its own two frames.
    EXPECT_TRUE(module.waitForFrames(2, 1));
}

TEST_F(AttentionConnectionsTest, WhatAModuleSendsOnAnAttentionSocketIsOnlyLogged)
{
    Settings().TrafficLogging = true;
    attention.GetAttention("127.0.0.1", module.port());
    holdTimer(0);
    ASSERT_TRUE(module.waitForFrames(2));
    module.accepted[0]->write(FrameBody(QByteArray("POL") + kvn::Separator + "9"));
    // The traffic log names the sender's address and shows the fields joined by a comma.
    ASSERT_TRUE(PumpUntil([&] { return folder.read("System/KvnTrfc.log").contains("--  127.0.0.1"); }, 30000));
    EXPECT_TRUE(folder.read("System/KvnTrfc.log").contains("POL,9"));
    // The bytes were consumed for the log; none are left waiting on the socket.
    EXPECT_EQ(attention.KVNTcpSend(0).BytesToRead(), 0);
}

TEST_F(AttentionConnectionsTest, ReleaseGivesEverySocketUp)
{
    attention.GetAttention("127.0.0.1", module.port());
    ASSERT_TRUE(module.waitForFrames(2));
    // ReleaseAll closes at once: the state is checked below without any pumping.
    attention.ReleaseAll();
    EXPECT_EQ(attention.KVNTcpSend(0).State(), 0);
    EXPECT_FALSE(attention.tmrSend(0).isActive());
    EXPECT_TRUE(attention.AttentionSlots[0].isEmpty());
}

} // namespace
