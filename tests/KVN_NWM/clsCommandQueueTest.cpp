/*
 * Tests how the command queue orders entries by priority, hands out message identifiers, refuses
 * duplicate ones, removes entries and prunes expired ones. They also test how it sends frames: one
 * outstanding frame per node, sent only over that node's own connection. A node without such a
 * connection gets an attention request asking it to connect, and refused or unanswered frames are
 * sent again. The fixture supplies a fake clock, two listeners (server0 and server1), fake modules
 * and a recorder for attention requests. Each case that replaces the queue links the recorder
 * again before adding anything.
 */
#include "CommandQueueFixture.h"

#include "KVN_NWM/KVNNetManagerSubs.h"

#include "KVN_NWM/protocol/clsStats.h"
#include "platform/grid/Grid.h"
#include "platform/label/Label.h"

#include <QTimer>
#include <functional>

namespace {

// Sep joins the data fields inside one command, for example "15" Sep "1".
constexpr char Sep = kvn::Separator;

struct clsCommandQueueTest : CommandQueueFixture {
    // Requests for a module to connect are recorded in attentionRequests, where the tests can
    // check them.
    clsCommandQueueTest() { linkRecordingAttention(); }

    // By default an entry has normal priority, is not sent at once, expires after 120 s and
    // carries data "3". The result is Add's own, which is false when the entry is refused.
    static bool add(qint32 node, bool high = false, bool sendNow = false, qint32 expiry = 120,
                    const QByteArray& data = "3")
    {
        return CommandQueue().Add("CMD", data, node, expiry, high, sendNow);
    }
    // Field counts from 1: field 2 is the message identifier and field 3 the destination node.
    static QList<QByteArray> idsIn(const QList<QByteArray>& frames)
    {
        QList<QByteArray> ids;
        for (const QByteArray& f : frames)
            ids << Field(f, 2);
        return ids;
    }

    // The test keeps these fake modules alive so their connections stay open until the case ends.
    std::vector<std::unique_ptr<FakeModule>> connections;
};

TEST_F(clsCommandQueueTest, PriorityDecidesWhereAnEntryStands)
{
    struct Case {
        const char* name;
        // Identifiers are handed out 1, 2, 3 in the order of the adds.
        QList<std::pair<qint32, bool>> adds; // node, high priority; ids 1, 2, 3 in this order
        QList<qint32> order;
    };
    const Case cases[] = {
        {"high on an empty queue", {{1, true}}, {1}},
        {"normal entries keep their order", {{1, false}, {2, false}, {1, false}}, {1, 2, 3}},
        {"high goes before every other node's entries", {{1, false}, {2, false}, {3, true}}, {3, 1, 2}},
        {"later high frames stand first", {{1, false}, {1, true}, {1, true}}, {3, 2, 1}},
        {"normal after high", {{1, true}, {2, false}}, {1, 2}},
    };
    for (const Case& c : cases) {
        CommandQueue() = clsCommandQueue{};
        linkRecordingAttention();
        // The message counter is reset as well, so each case's identifiers start at 1 again.
        NwmSubs() = NwmSubsState{};
        for (const auto& [node, high] : c.adds)
            EXPECT_TRUE(add(node, high)) << c.name;
        EXPECT_EQ(queuedIds(), c.order) << c.name;
    }
}

TEST_F(clsCommandQueueTest, AnEntryHoldsTheWholeFrameItsNodeAndExpiry)
{
    KVN().NodeName(5, "n");
    KVN().SerialNumber(5, "SN123");
    ASSERT_TRUE(CommandQueue().Add("SET", QByteArray("3") + Sep + "10.0.0.9", 5, 30, true, false));
    const clsCommandData& e = CommandQueue().Entries().first();
    EXPECT_EQ(e.DestinationNode, 5);
    EXPECT_EQ(e.MessageID, 1);
    // The expiry is the fake clock's current time plus the 30 s that were asked for.
    EXPECT_EQ(e.ExpiryTime, clock.Now().addSecs(30));
    // The decoded frame holds command, identifier, node, serial number, an empty field and then
    // the data fields.
    EXPECT_EQ(SplitFields(DecodeFramedText(e.Data)), (QList<QByteArray>{"SET", "1", "5", "SN123", "", "3", "10.0.0.9"}));
}

TEST_F(clsCommandQueueTest, FirstIdentifierOfANodeFollowsQueueOrder)
{
    // A node with nothing queued gives 0.
    EXPECT_EQ(CommandQueue().GetFirstMessageIDForNode(4), 0);
    add(4);       // id 1
    add(7);       // id 2
    add(7, true); // id 3, first of all
    EXPECT_EQ(CommandQueue().GetFirstMessageIDForNode(4), 1);
    // Node 7's first entry is id 3, because the high-priority entry stands at the front of the
    // queue.
    EXPECT_EQ(CommandQueue().GetFirstMessageIDForNode(7), 3);
    EXPECT_EQ(CommandQueue().GetFirstMessageIDForNode(9), 0);
}

TEST_F(clsCommandQueueTest, AnIdentifierStillQueuedIsNotQueuedTwice)
{
    ASSERT_TRUE(add(4));
    // With the counter back at 0, the next identifier is 1, whose key "CMD1" is still queued. Add
    // refuses the entry, logs error 457 and leaves the queue as it was.
    NwmSubs().messageCounter = 0; // the identifiers have come round to 1 again
    EXPECT_FALSE(add(6));
    EXPECT_EQ(queuedIds(), QList<qint32>{1});
    EXPECT_EQ(CommandQueue().Entries().first().DestinationNode, 4);
    EXPECT_TRUE(errors().contains("Error 457 (This key is already associated with an element of this collection: CMD1)"
                                  " in procedure Add of Class Module clsCommandQueue"))
        << errors().toStdString();
}

TEST_F(clsCommandQueueTest, RemoveOfAnIdentifierNotQueuedChangesNothing)
{
    add(4);
    // Identifier 99 was never queued, and the second Remove(1) finds it already gone; neither logs
    // an error.
    CommandQueue().Remove(99);
    CommandQueue().Remove(1);
    CommandQueue().Remove(1);
    EXPECT_TRUE(CommandQueue().Entries().isEmpty());
    EXPECT_EQ(errors(), "");
}

TEST_F(clsCommandQueueTest, PruneRemovesEntriesWhoseExpiryHasCome)
{
    struct Case {
        qint32 expiry;
        qint32 after; // seconds
        bool stays;
    };
    // An entry is dropped once the time passed reaches its expiry: with 120 s it stays at 119 s
    // and is gone at 120 s.
    const Case cases[] = {{1, 0, true}, {1, 1, false}, {120, 119, true}, {120, 120, false}, {40, 41, false}};
    for (const Case& c : cases) {
        CommandQueue() = clsCommandQueue{};
        linkRecordingAttention();
        add(3, false, false, c.expiry);
        // The fake clock advances in milliseconds.
        clock.advance(c.after * 1000);
        CommandQueue().PruneCommandQueue();
        EXPECT_EQ(CommandQueue().Entries().size(), c.stays ? 1 : 0) << c.expiry << " s after " << c.after << " s";
        EXPECT_EQ(errors().contains("for node 3 expired unanswered and was dropped"), !c.stays) << c.expiry;
        // The error file is emptied so the next case sees only its own report.
        folder.write("System/KVNNWM.Err", "");
    }
}

TEST_F(clsCommandQueueTest, PruneLetsNoOtherHandlerInUntilItHasDone)
{
    add(1, false, false, 1);   // id 1, expires
    add(2, false, false, 1);   // id 2, expires
    add(3, false, false, 120); // id 3, stays
    clock.advance(2000);
    // A handler waiting in the event loop runs after the pass, not inside it.
    bool ran = false;
    // A zero-delay timer waits in the event loop. Pruning does not run the loop, so the handler
    // can only run after the pass.
    QTimer::singleShot(0, [&] {
        ran = true;
        CommandQueue().Remove(2); // gone already: ignored
        add(4, true, false, 120); // id 4, first of all
    });
    CommandQueue().PruneCommandQueue();
    EXPECT_FALSE(ran);
    EXPECT_EQ(queuedIds(), QList<qint32>{3});
    ASSERT_TRUE(PumpUntil([&] { return ran; }));
    // The handler's high-priority id 4 goes in front of the surviving id 3.
    EXPECT_EQ(queuedIds(), (QList<qint32>{4, 3}));
    EXPECT_FALSE(errors().contains("Error ")) << "only the expiries are reported";
    EXPECT_TRUE(errors().contains("frame 1 for node 1 expired"));
    EXPECT_TRUE(errors().contains("frame 2 for node 2 expired"));
}

TEST_F(clsCommandQueueTest, NothingIsSentToANodeThatCannotTakeFrames)
{
    struct Case {
        const char* name;
        std::function<void()> setUp;
        qint32 node = 5;
    };
    const Case cases[] = {
        {"not in use", [] { KVN().InUse(5, false); }},
        {"not evaluated", [] { KVN().Status(5, 0); }},
        {"offline", [] { KVN().Status(5, 2); }},
        {"ignored", [] { KVN().Status(5, 3); }},
        {"discovery window open", [] { WindowFlags().DiscoveryWindowOpen = true; }},
        {"no address at all", [] { KVN().ReportedAddress(5, ""); }},
        {"node 0", [] {}, 0},
    };
    for (const Case& c : cases) {
        CommandQueue() = clsCommandQueue{};
        linkRecordingAttention();
        WindowFlags() = KVNWindowFlags{};
        attentionRequests.clear();
        // Node 5 is made online and connected before setUp, so only setUp's change can stop the
        // frame from going.
        freshRegistry();
        online(5);
        auto module = connectModule(5);
        c.setUp();
        add(c.node, false, true);
        CommandQueue().SendNextCommand(c.node);
        PumpFor(50);
        EXPECT_TRUE(module->frames().isEmpty()) << c.name;
        EXPECT_TRUE(attentionRequests.isEmpty()) << c.name;
        EXPECT_FALSE(KVN().WaitingAck(5)) << c.name;
        // The frame that was not sent stays queued.
        EXPECT_EQ(CommandQueue().Entries().size(), 1) << c.name;
    }
}

TEST_F(clsCommandQueueTest, ANodeHasOneFrameOutstandingAndOnlyItsOwnAnswerTakesItOff)
{
    online(5);
    online(6);
    auto module = connectModule(5);
    add(5, false, true); // id 1: sent at once
    // Node 5 is still waiting for the answer to frame 1, so frame 2 is held back even though it
    // asks to be sent at once.
    add(5, false, true); // id 2: waits for the answer to 1
    ASSERT_TRUE(module->waitForFrames(1));
    PumpFor(50);
    EXPECT_EQ(idsIn(module->frames()), QList<QByteArray>{"1"});
    EXPECT_TRUE(KVN().WaitingAck(5));
    EXPECT_EQ(KVN().TXmessages(5), 1);
    EXPECT_EQ(Stats().StatCount(21), 1);

    // The pump finds the node waiting with its connection open: no resend.
    CommandQueue().SendNextCommand(5);
    // Answers with an identifier not queued, or from another node, take nothing off.
    CommandQueue().RemoveAnswered(99, 5);
    // Either a wrong identifier, or the right identifier from another node, leaves both entries in
    // place.
    CommandQueue().RemoveAnswered(1, 6);
    PumpFor(50);
    EXPECT_EQ(queuedIds(), (QList<qint32>{1, 2}));
    EXPECT_EQ(module->frames().size(), 1);

    // The module's own answer: the next frame goes.
    CommandQueue().RemoveAnswered(1, 5);
    // The test clears the wait itself before calling the pump again, which then sends id 2.
    KVN().WaitingAck(5, false);
    CommandQueue().SendNextCommand(5);
    ASSERT_TRUE(module->waitForFrames(2));
    EXPECT_EQ(idsIn(module->frames()), (QList<QByteArray>{"1", "2"}));
    EXPECT_EQ(queuedIds(), QList<qint32>{2});
}

TEST_F(clsCommandQueueTest, ASentFrameIsCountedAndSignalledForItsNode)
{
    QObject receiver;
    QList<qint32> countsRead;
    // The counter is read inside the signal for node 5; it already shows 1, and only one signal
    // arrives for node 5 even though node 6 was sent a frame too.
    QObject::connect(&KVN(), &clsKVN::nodeCountersChanged, &receiver, [&](qint32 node) {
        if (node == 5)
            countsRead << KVN().TXmessages(5);
    });

    online(5);
    online(6);
    auto module5 = connectModule(5);
    auto module6 = connectModule(6);
    add(6, false, true);
    add(5, false, true);
    ASSERT_TRUE(module5->waitForFrames(1));
    ASSERT_TRUE(module6->waitForFrames(1));
    EXPECT_EQ(countsRead, QList<qint32>{1});
}

TEST_F(clsCommandQueueTest, ARefusedFrameGoesAgainUntilItIsAnswered)
{
    online(5);
    auto module = connectModule(5);
    add(5, false, true, 120, QByteArray("15") + Sep + "1");
    ASSERT_TRUE(module->waitForFrames(1));
    // Clearing the wait stands for a refusal. The entry is still queued, so the pump sends the
    // same bytes again.
    KVN().WaitingAck(5, false); // "NAK"
    CommandQueue().SendNextCommand(5);
    ASSERT_TRUE(module->waitForFrames(2));
    const QList<QByteArray> frames = module->frames();
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(DataFields(frames[1]), (QList<QByteArray>{"15", "1"}));
    EXPECT_EQ(Stats().StatCount(21), 2);
}

TEST_F(clsCommandQueueTest, FramesLeaveOnTheNodesOwnConnectionOnEitherListener)
{
    online(5);
    online(6);
    // Node 6 is on server0 and node 5 on server1; node 5's frame must reach only its own
    // connection.
    auto other = connectModule(6, server0);
    auto module = connectModule(5, server1);
    add(5, false, true);
    ASSERT_TRUE(module->waitForFrames(1));
    PumpFor(50);
    EXPECT_TRUE(other->frames().isEmpty());
    EXPECT_EQ(Field(module->frames().first(), 3), "5");
    EXPECT_TRUE(attentionRequests.isEmpty());
}

TEST_F(clsCommandQueueTest, AModuleWithoutAConnectionOfItsOwnIsAskedToConnect)
{
    struct Case {
        const char* name;
        std::function<void(clsCommandQueueTest&)> setUp;
        QByteArray request;
    };
    // The expected request is address:port: port 1471 unless the node set its own request port,
    // and the last known address when no address was reported.
    const Case cases[] = {
        {"no connection", [](clsCommandQueueTest&) {}, "127.0.0.1:1471"},
        {"its own listening port", [](clsCommandQueueTest&) { KVN().RequestPort(5, 2001); }, "127.0.0.1:2001"},
        // Its first frame is still being handled: the connection does not know its node yet.
        {"connection without its node",
         [](clsCommandQueueTest& t) { t.connections.push_back(std::make_unique<FakeModule>(t.server0.LocalPort())); },
         "127.0.0.1:1471"},
        {"connection of another node", [](clsCommandQueueTest& t) { t.connections.push_back(t.connectModule(6)); },
         "127.0.0.1:1471"},
        {"served from the last known address",
         [](clsCommandQueueTest&) {
             KVN().ReportedAddress(5, "");
             KVN().LastKnownIP(5, "10.1.2.3");
         },
         "10.1.2.3:1471"},
    };
    for (const Case& c : cases) {
        CommandQueue() = clsCommandQueue{};
        linkRecordingAttention();
        attentionRequests.clear();
        connections.clear();
        freshRegistry();
        online(5);
        c.setUp(*this);
        PumpFor(50);
        EXPECT_TRUE(add(5, false, true)) << c.name;
        // Exactly one request is made; no frame is sent, so the node is not waiting and the entry
        // stays queued.
        EXPECT_EQ(attentionRequests, QByteArrayList{c.request}) << c.name;
        EXPECT_FALSE(KVN().WaitingAck(5)) << c.name;
        EXPECT_EQ(CommandQueue().Entries().size(), 1) << c.name;
    }
}

TEST_F(clsCommandQueueTest, AModuleThatHangsUpBeforeAnsweringGetsTheSameFrameAgain)
{
    online(5);
    auto module = connectModule(5);
    add(5, false, true);
    ASSERT_TRUE(module->waitForFrames(1));
    module->socket.disconnectFromHost();
    // The closed connection leaves the listener's list once all is read.
    ASSERT_TRUE(PumpUntil([&] { return server0.Connections().Count() == 0; }));
    CommandQueue().SendNextCommand(5);
    EXPECT_FALSE(KVN().WaitingAck(5));
    EXPECT_EQ(attentionRequests, QByteArrayList{"127.0.0.1:1471"});
    EXPECT_EQ(queuedIds(), QList<qint32>{1});

    auto again = connectModule(5);
    CommandQueue().SendNextCommand(5);
    ASSERT_TRUE(again->waitForFrames(1));
    // The reconnected module receives the very bytes that were sent the first time.
    EXPECT_EQ(again->frames().first(), module->frames().first());
}

TEST_F(clsCommandQueueTest, AModuleThatNeverAnswersHoldsUpOnlyTheFrameItWasSent)
{
    online(5);
    auto module = connectModule(5);
    add(5, false, true, 30);  // id 1: sent, never answered
    add(5, false, true, 120); // id 2
    ASSERT_TRUE(module->waitForFrames(1));
    // After 29 s of frame 1's 30 s expiry, frame 1 is still outstanding, so id 2 is not sent.
    clock.advance(29'000);
    CommandQueue().PruneCommandQueue();
    CommandQueue().SendNextCommand(5);
    PumpFor(50);
    EXPECT_EQ(module->frames().size(), 1) << "frame 1 is kept until its expiry";
    EXPECT_EQ(queuedIds(), (QList<qint32>{1, 2}));

    // At 30 s frame 1 is pruned and the wait ends, so id 2 goes out.
    clock.advance(1'000);
    CommandQueue().PruneCommandQueue();
    EXPECT_FALSE(KVN().WaitingAck(5));
    CommandQueue().SendNextCommand(5);
    ASSERT_TRUE(module->waitForFrames(2));
    EXPECT_EQ(idsIn(module->frames()), (QList<QByteArray>{"1", "2"}));
}

TEST_F(clsCommandQueueTest, AnExpiringFrameEndsOnlyTheWaitForItself)
{
    online(5);
    auto module = connectModule(5);
    add(5, false, true, 120); // id 1: sent
    ASSERT_TRUE(module->waitForFrames(1));
    // Frame 2 stands first but was never sent, so pruning it must not end the wait for frame 1.
    add(5, true, false, 1); // id 2: first in the queue, never sent
    clock.advance(1'000);
    CommandQueue().PruneCommandQueue();
    EXPECT_TRUE(KVN().WaitingAck(5));
    EXPECT_EQ(queuedIds(), QList<qint32>{1});

    // Frame 1 refused; frame 3 overtakes it and is sent; frame 1 expires.
    KVN().WaitingAck(5, false);
    // With the wait cleared, the high-priority frame 3 is sent at once, ahead of frame 1.
    add(5, true, true, 120); // id 3
    ASSERT_TRUE(module->waitForFrames(2));
    // This makes 120 s since frame 1 was added, so frame 1 expires, while the wait now belongs to
    // frame 3.
    clock.advance(119'000);
    CommandQueue().PruneCommandQueue();
    EXPECT_EQ(queuedIds(), QList<qint32>{3});
    EXPECT_TRUE(KVN().WaitingAck(5)) << "the node still waits for the answer to frame 3";
    CommandQueue().SendNextCommand(5);
    PumpFor(50);
    EXPECT_EQ(idsIn(module->frames()), (QList<QByteArray>{"1", "3"}));
}

TEST_F(clsCommandQueueTest, TheStartUpQueuesOneCommandPerNodeInUse)
{
    for (const qint32 node : {1, 12, 19}) {
        KVN().NodeName(node, "n");
        // Three nodes are named and saved, then loaded into a fresh registry.
        KVN().SaveKVNNode(node);
    }
    freshRegistry();
    KVN().LoadAllKVNNodes();
    EXPECT_TRUE(CommandQueue().Entries().isEmpty()) << "the registry queues nothing itself";
    QueueStartupCommands();
    QList<qint32> nodes;
    for (const clsCommandData& e : CommandQueue().Entries()) {
        nodes << e.DestinationNode;
        // Every start-up entry carries data "45" with an empty second field and expires after 120
        // s; the entries come in node order.
        EXPECT_EQ(DataFields(DecodeFramedText(e.Data)), (QList<QByteArray>{"45", ""}));
        EXPECT_EQ(e.ExpiryTime, clock.Now().addSecs(120));
    }
    EXPECT_EQ(nodes, (QList<qint32>{1, 12, 19}));
    EXPECT_TRUE(attentionRequests.isEmpty()) << "the start-up only queues";
}

} // namespace
