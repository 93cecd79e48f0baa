// The command queue and the eight client sockets against nodes played by
// listeners on loopback addresses (one address per node, one port for all).
#include "LoopbackNode.h"
#include "PXOFixture.h"

#include "PXO_NWM/PXOClientSockets.h"
#include "PXO_NWM/PXOFrame.h"
#include "PXO_NWM/PXOUndelivered.h"
#include "PXO_NWM/clsCommandQueue.h"
#include "common/NwmSubs.h"
#include "platform/sockets/ClientSocket.h"
#include "platform/runtime/Paths.h"
#include "platform/durability/Replacements.h"
#include "support/BackgroundReplacements.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/ReadOnlyFolder.h"
#include "support/SmallFileSystem.h"

#include <map>
#include <memory>
#include <optional>

namespace {

// Each test gets its own command queue and client sockets over the fixture's node table, plus
// loopback nodes kept by node number. The members are built in declaration order, so `queue`
// exists before `sockets` takes it by reference. They are destroyed in reverse, so the nodes go
// first, then the sockets, then the queue.
struct PXOCommandDeliveryTest : PXOFixture {
    PXOCommandDeliveryTest()
    {
        EnsureApplication();
        PxoSettings().Debug = 1;
        // All loopback nodes listen on this one port, each on its own 127.0.1.n address. node()
        // reads it back when it makes a listener.
        PxoSettings().NodePort = LoopbackNode::FreePort();
        // The queue's keys come from this counter. Resetting it makes the first Add return
        // "00001", as QueueKeepsOrder… expects. ACommandTheQueueCannotTake… resets it again to
        // force a key that is still queued.
        NwmSubs().messageCounter = 0;
        // The hook sends commands built by AddOxaNetCmdToQueue and AddCommandToQueue into this
        // fixture's queue. Delivery to the address starts only when Add hands back a key; an empty
        // key means the queue refused the frame, and nothing is started.
        CommandQueueAdd() = [this](const QByteArray& body, const QByteArray& address) {
            if (!queue.Add(body, address).isEmpty())
                sockets.StartDelivery(address);
        };
    }
    // Node n (1 to 120) at 127.0.1.n, ONLINE.
    LoopbackNode& node(int n, Answer answer = Answer::Ack)
    {
        const QByteArray address = "127.0.1." + QByteArray::number(n);
        // Row n holds node n at that address. The other tests call addNode(row, node number,
        // address) with a row and node number that differ.
        addNode(n, QByteArray::number(n), address);
        // The status must be ONLINE, because AddOxaNetCmdToQueue drops commands for any other
        // status (see ACommandForANodeThatIsNotOnline…).
        NodeTable().SetCell(n, PXONodeTable::Status, "ONLINE");
        // The map owns the listener. Asking again for the same n replaces the entry.
        auto& made = nodes[n];
        made = std::make_unique<LoopbackNode>(address, quint16(PxoSettings().NodePort), answer);
        return *made;
    }
    // A slot state of 0 means free. The tests below use 1 while connecting, 2 while waiting for a
    // reply and 3 while closing. Slots are counted from 1, so index 0 is never looked at.
    bool idle()
    {
        for (int i = 1; i <= PXOClientSockets::SlotCount; ++i) {
            if (sockets.SendSlotState[size_t(i)] != 0)
                return false;
        }
        return true;
    }
    // For example, output(1) is "ONS1": a short body used only as a queue entry.
    static QByteArray output(int p1) { return "ONS" + QByteArray::number(p1); }
    // The host-log lines (kind 9) written so far, once what waits for the
    // end of the event is written.
    QByteArrayList hostLog()
    {
        // Lines for undelivered commands wait for the end of the event. Flushing first makes them
        // visible to the records read below.
        Undelivered().Flush();
        QByteArrayList lines;
        // Only log records of kind 9 are kept; every other transfer record is skipped.
        for (const halvex::TransferRecord& r : records())
            if (const auto* log = std::get_if<halvex::LogRecord>(&r); log && log->kind == 9)
                lines << log->text;
        return lines;
    }

    clsCommandQueue queue;
    PXOClientSockets sockets{queue, NodeTable()};
    std::map<int, std::unique_ptr<LoopbackNode>> nodes;
};

} // namespace

TEST_F(PXOCommandDeliveryTest, QueueKeepsOrderPerNodeAndFindsEntriesByKey)
{
    // The counter was reset to 0, so this first key is "00001".
    const QByteArray a = queue.Add("ONS1", "127.0.0.2");
    const QByteArray b = queue.Add("ONS2", "127.0.0.3");
    const QByteArray c = queue.Add("ONS3", "127.0.0.2");
    EXPECT_EQ(a, "00001");
    // The stored data is the full frame, which carries the counter value 2 that was given to `b`.
    EXPECT_EQ(queue.GetQueueData(b), pxo::MakeNewMessage("ONS2", 2));
    EXPECT_EQ(queue.GetNextMsgForDestination("127.0.0.2"), a);
    EXPECT_TRUE(queue.RemoveAckedMessage(a));
    // Once `a` is acknowledged, `c` is next for 127.0.0.2. The entry `b` for another address does
    // not get in between.
    EXPECT_EQ(queue.GetNextMsgForDestination("127.0.0.2"), c);
    EXPECT_EQ(queue.GetNextMsgForDestination("127.0.0.20"), "");

    EXPECT_TRUE(errors().isEmpty());
    // Removing a key that is already gone fails. The error file names the procedure, as the next
    // lines check.
    EXPECT_FALSE(queue.RemoveAckedMessage(a));
    EXPECT_EQ(queue.GetQueueDestination(a), "");
    EXPECT_EQ(queue.GetQueueData(a), "");
    EXPECT_TRUE(errors().contains("in procedure RemoveAckedMessage of Class Module clsCommandQueue"));
    EXPECT_TRUE(errors().contains("in procedure GetQueueDestination of Class Module clsCommandQueue"));
}

TEST_F(PXOCommandDeliveryTest, OnlyNodesWhoseOldestFrameWasNeverSentAndThatNoSocketServesWait)
{
    queue.Add("ONS1", "A");
    queue.Add("ONS2", "B");
    queue.Add("ONS3", "C");
    // The argument lists the destinations sockets already serve. The result is the first
    // destination in queue order that is not listed and whose oldest frame has no send time.
    EXPECT_EQ(queue.NextWaitingDestination({}), "A");
    EXPECT_EQ(queue.NextWaitingDestination({"A"}), "B");
    // Giving B's oldest frame a send time takes B out of the running, although B is not in the
    // list.
    queue.SetQueueSendTime(queue.GetNextMsgForDestination("B"));
    EXPECT_EQ(queue.NextWaitingDestination({"A"}), "C") << "B's frame was tried: it waits for B's next delivery";
    // The empty string means no destination waits.
    EXPECT_EQ(queue.NextWaitingDestination({"A", "C"}), "");
}

TEST_F(PXOCommandDeliveryTest, PruneDropsWhatWasQueuedTheExpiryAgoOrEarlierAndLeavesATrace)
{
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)));
    // This entry is queued at 10:00:00 and the next at 10:00:01.
    queue.Add("ONS2250000000000000000000000001", "127.0.0.2");
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 1)));
    queue.Add("ONS1", "127.0.0.3");
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(10, 1, 29)));
    // At 10:01:29 the first entry is 89 s old, so both stay.
    queue.PruneCommandQueue(90);
    EXPECT_EQ(queue.Count(), 2);
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(10, 1, 30)));
    // At 10:01:30 the first entry is exactly 90 s old and goes. The second entry is 89 s old and
    // stays: an age equal to the expiry is enough.
    queue.PruneCommandQueue(90);
    ASSERT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.Entries()[0].Destination, "127.0.0.3");
    // The trace names the key, the quoted frame, the address and the expiry in seconds.
    EXPECT_TRUE(errors().contains("PruneCommandQueue: frame 00001 \"0000000001ONS2250000000000000000000000001 \" for "
                                  "127.0.0.2 expired unanswered after 90 s and was dropped"))
        << errors().constData();
    EXPECT_TRUE(debugLog().contains("Command queue pruned. Removed : 1"));
}

// What the file keeps is what the next run gets back: the same keys,
// frames, addresses and times, each to be sent afresh, and identifiers
// that go on after the newest.
TEST_F(PXOCommandDeliveryTest, AQueueKeptInItsFileComesBackWholeInTheNextRun)
{
    // With KeptInFile set, each change to the queue rewrites the queue file.
    queue.KeptInFile = true;
    queue.Add("ONS1", "127.0.0.2");
    const QByteArray taken = queue.Add("ONS2", "127.0.0.3");
    // The third entry gets a later queue time than the first two, so a mixup of times on reload
    // would show.
    clock.advance(5000);
    queue.Add("ONS3", "127.0.0.2");
    // This send time is not kept. The reloaded entries have no valid SendTime, so each is sent
    // again.
    queue.SetQueueSendTime("00001");
    queue.RemoveAckedMessage(taken);

    // With the counter back at 0, the next Add of the reloaded queue giving "00004" shows that
    // keys continue after the newest loaded one, 00003.
    NwmSubs().messageCounter = 0;
    clsCommandQueue next;
    next.LoadFromFile();
    ASSERT_EQ(next.Count(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_EQ(next.Entries()[i].MessageID, queue.Entries()[i].MessageID);
        EXPECT_EQ(next.Entries()[i].Data, queue.Entries()[i].Data);
        EXPECT_EQ(next.Entries()[i].Destination, queue.Entries()[i].Destination);
        EXPECT_EQ(next.Entries()[i].Time, queue.Entries()[i].Time);
        EXPECT_FALSE(next.Entries()[i].SendTime.isValid());
    }
    EXPECT_EQ(next.Add("ONS4", "127.0.0.4"), "00004");
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();

    queue.KeptInFile = false;
    // KeptInFile is off here, so neither the Clear nor the Add below touches the file, which still
    // holds the two entries.
    queue.Clear();
    queue.Add("ONS5", "127.0.0.2");
    clsCommandQueue unchanged;
    unchanged.LoadFromFile();
    EXPECT_EQ(unchanged.Count(), 2) << "a queue not kept in the file leaves it alone";
}

TEST_F(PXOCommandDeliveryTest, ADamagedLineOfTheQueueFileIsSkippedWithALineNamingTheFile)
{
    struct Case {
        const char* what;
        QByteArray line;
    } cases[] = {
        {"an unfinished escape", "00007\t127.0.0.2\t1797240030\tx\\"},
        {"a field missing", "00007\t127.0.0.2\t1797240030"},
        {"an identifier of 0", "00000\t127.0.0.2\t1797240030\tx"},
        {"an identifier past 32000", "32001\t127.0.0.2\t1797240030\tx"},
        {"a time that is no number", "00007\t127.0.0.2\tnoon\tx"},
        {"no address", "00007\t\t1797240030\tx"},
        {"a key taken already", "00009\t127.0.0.4\t1797240030\tx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        folder.write("Temp/PXOCmdQ.dat", "PXOCMDQ 1\n00009\t127.0.0.3\t1797240030\tkept\n" + c.line + "\n");
        const QByteArray before = errors();
        clsCommandQueue loaded;
        loaded.LoadFromFile();
        ASSERT_EQ(loaded.Count(), 1);
        EXPECT_EQ(loaded.Entries()[0].Data, "kept");
        // Only the errors added by this case are searched, so an earlier case's message cannot
        // satisfy the check.
        EXPECT_TRUE(errors().mid(before.size()).contains("line 3 of " + folder.file("Temp/PXOCmdQ.dat").toUtf8() + " skipped"))
            << errors().mid(before.size()).constData();
    }
    // With a wrong header the whole file is refused, the good line included.
    folder.write("Temp/PXOCmdQ.dat", "something else\n00009\t127.0.0.3\t1797240030\tkept\n");
    clsCommandQueue loaded;
    loaded.LoadFromFile();
    EXPECT_EQ(loaded.Count(), 0);
    EXPECT_TRUE(errors().contains("skipped: not a command queue file"));
}

TEST_F(PXOCommandDeliveryTest, ACommandForANodeThatIsNotOnlineIsDroppedWithATrace)
{
    // Row 1 holds node 3, which is not online.
    addNode(1, "3", "127.0.1.3");
    NodeTable().SetCell(1, PXONodeTable::Status, "OFFLINE");
    // 133 is 128 + 5, so the host log names it "output 5 on" (see
    // CommandsAreNamedAsTheOperatorReadsThem).
    AddOxaNetCmdToQueue(133, 0, 0, 0, 0, 3);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(errors().contains("AddOxaNetCmdToQueue: node 3 is not online; \"ONS1330000000000000000000000003\" dropped"));
    EXPECT_TRUE(debugLog().contains("node 3 is not online"));
    EXPECT_EQ(hostLog(), QByteArrayList{"PXO: Command ONS output 5 on for node 3 not delivered: the node is OFFLINE"});
    // Forcing queues the command whatever the status, and no host-log line is added for it.
    AddCommandToQueue("IR?", 3, true);
    EXPECT_EQ(queue.Count(), 1) << "forced";
    EXPECT_EQ(hostLog().size(), 1);
}

// The host answered its command file before any of this: its log is where
// the operator learns that a command will not reach its node, and why.
TEST_F(PXOCommandDeliveryTest, ACommandThatCannotBeQueuedIsToldToTheHostsLogWithItsNodeAndWhy)
{
    struct Case {
        const char* what;
        // A case with an empty node number leaves the row holding only the address.
        QByteArray node, status; // node "": no entry for it
        QByteArray line;
    } cases[] = {
        {"offline", "4", "OFFLINE", "PXO: Command ONS output 6 off for node 4 not delivered: the node is OFFLINE"},
        {"not evaluated since the table was read", "4", "",
         "PXO: Command ONS output 6 off for node 4 not delivered: the node is not ONLINE yet"},
        {"not in the table", "", "",
         "PXO: Command ONS output 6 off for node 4 not delivered: the node is not in the node table"},
        {"a free row holding the node's address", "", "ONLINE",
         "PXO: Command ONS output 6 off for node 4 not delivered: the node is not in the node table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is reset before each case, so no row carries over from the case before.
        NodeTable().Reset();
        addNode(1, c.node, "127.0.1.4");
        NodeTable().SetCell(1, PXONodeTable::Status, c.status);
        // Only the host-log lines added by this case's command are compared.
        const qsizetype before = hostLog().size();
        // 6 has no 128 bit, so this command is "output 6 off" for node 4.
        AddOxaNetCmdToQueue(6, 0, 0, 0, 0, 4);
        EXPECT_EQ(queue.Count(), 0);
        EXPECT_EQ(hostLog().mid(before), QByteArrayList{c.line});
    }
    // The reverse-inputs dialog's frames are named as what they do.
    AddCommandToQueue("IRS" + QByteArray(128, '0'), 4, false);
    // IRS frames from the reverse-inputs dialog are named by what they do rather than shown raw.
    EXPECT_EQ(hostLog().last(),
              "PXO: Command IRS (set reverse inputs) for node 4 not delivered: the node is not in the node table");
}

// Records of one command file for nodes that cannot be reached reach the
// host's log once the file is handled: one line per node, with the count
// and the commands, not one line per record.
TEST_F(PXOCommandDeliveryTest, CommandsDroppedTogetherMakeOneLinePerNodeWithTheirCount)
{
    EnsureApplication();
    addNode(1, "3", "127.0.1.3");
    NodeTable().SetCell(1, PXONodeTable::Status, "OFFLINE");
    // Bodies 129 to 135 are outputs 1 to 7 on, all for the offline node 3.
    for (int output = 1; output <= 7; ++output)
        AddOxaNetCmdToQueue(128 + output, 0, 0, 0, 0, 3);
    // 196 is 128 + 68. The nonzero third value makes the name list all four extra values, "0 2 0
    // 0". Node 9 has no row at all.
    AddOxaNetCmdToQueue(196, 0, 2, 0, 0, 9);
    EXPECT_EQ(records().size(), 0) << "written once the event is handled";
    // The lines are written once the event loop has run, not by the Add calls themselves.
    ASSERT_TRUE(PumpUntil([&] { return !records().isEmpty(); }));
    EXPECT_FALSE(Undelivered().Pending());
    // Seven drops for node 3 make one line. Five commands are named and the rest are counted as
    // "and 2 more". Node 9's single drop keeps its own line.
    EXPECT_EQ(hostLog(),
              (QByteArrayList{"PXO: 7 commands for node 3 not delivered: the node is OFFLINE (ONS output 1 on, ONS "
                              "output 2 on, ONS output 3 on, ONS output 4 on, ONS output 5 on, and 2 more)",
                              "PXO: Command ONS output 68 on 0 2 0 0 for node 9 not delivered: the node is not in the "
                              "node table"}));
}

TEST_F(PXOCommandDeliveryTest, CommandsAreNamedAsTheOperatorReadsThem)
{
    struct Case {
        QByteArray body, name;
    } cases[] = {
        {pxo::OnsBody(133, 0, 0, 0, 0, 3), "ONS output 5 on"},
        {pxo::OnsBody(5, 0, 0, 0, 0, 3), "ONS output 5 off"},
        {pxo::OnsBody(128, 0, 0, 0, 0, 3), "ONS output 128 on"},
        {pxo::OnsBody(0, 0, 0, 0, 0, 3), "ONS output 128 off"},
        {pxo::OnsBody(255, 10, 200, 2, 2, 3), "ONS output 127 on 10 200 2 2"},
        {"IR?", "IR? (read reverse inputs)"},
        {"ONS12", "ONS12"},
        {"XYZ\x01" + QByteArray(40, 'a'), MakeStringSafe("XYZ\x01" + QByteArray(40, 'a')).left(24) + "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandName(c.body), c.name) << c.body.constData();
    // When the frame carries a node number (17 here), that number is used, not the row at the
    // address.
    EXPECT_EQ(NodeNamed(pxo::OnsBody(133, 0, 0, 0, 0, 17), "127.0.1.3"), "node 17") << "the frame names its node";
    addNode(1, "3", "127.0.1.3");
    EXPECT_EQ(NodeNamed("IR?", "127.0.1.3"), "node 3");
    // With no row at the address, the node is named by its address.
    EXPECT_EQ(NodeNamed("IR?", "127.0.1.4"), "the node at 127.0.1.4");
}

TEST_F(PXOCommandDeliveryTest, ExpiredCommandsAreToldToTheHostsLogPerNodeAndReason)
{
    addNode(1, "3", "127.0.1.3");
    // Node 3 has two output frames, and the oldest is marked as sent.
    queue.Add(pxo::OnsBody(133, 0, 0, 0, 0, 3), "127.0.1.3");
    queue.Add(pxo::OnsBody(134, 0, 0, 0, 0, 3), "127.0.1.3");
    queue.SetQueueSendTime(queue.GetNextMsgForDestination("127.0.1.3"));
    queue.Add("IR?", "127.0.1.3");
    // No row has this address, so the line falls back to naming it.
    queue.Add("IR?", "127.0.1.9"); // an address the table no longer has
    // At 89 s nothing has expired yet, so no line is written.
    clock.advance(89'000);
    queue.PruneCommandQueue(90);
    EXPECT_TRUE(hostLog().isEmpty());
    // At 90 s all four frames expire together in one pass.
    clock.advance(1'000);
    queue.PruneCommandQueue(90);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_FALSE(Undelivered().Pending()) << "a prune pass tells at once";
    // The sent frame gets "no answer", the two unsent frames for node 3 share one line, and the
    // unknown address gets its own line.
    EXPECT_EQ(hostLog(), (QByteArrayList{
                             "PXO: Command ONS output 5 on for node 3 not delivered: no answer from the node within 90 s",
                             "PXO: 2 commands for node 3 not delivered: not sent within 90 s (ONS output 6 on, IR? "
                             "(read reverse inputs))",
                             "PXO: Command IR? (read reverse inputs) for the node at 127.0.1.9 not delivered: not "
                             "sent within 90 s",
                         }));
    EXPECT_EQ(errors().count("expired unanswered after 90 s and was dropped"), 4) << "the error file keeps each";

    // Read back after a restart, a command may have been sent by the run
    // before: this run can only say it expired across the restart.
    queue.KeptInFile = true;
    queue.Add(pxo::OnsBody(135, 0, 0, 0, 0, 3), "127.0.1.3");
    queue.KeptInFile = false;
    clsCommandQueue next;
    next.LoadFromFile();
    clock.advance(90'000);
    next.PruneCommandQueue(90);
    // A reloaded entry has no send time, so this run cannot tell sent from unsent. The line
    // reports an expiry across a restart instead.
    EXPECT_EQ(hostLog().last(),
              "PXO: Command ONS output 7 on for node 3 not delivered: expired after 90 s across a restart of Tandrel");
}

TEST_F(PXOCommandDeliveryTest, ACommandTheQueueCannotTakeIsToldToTheHostsLog)
{
    queue.Add(pxo::OnsBody(133, 0, 0, 0, 0, 3), "127.0.1.3");
    // With the counter at 0, the next key is "00001", which is still taken. Add then refuses the
    // frame and returns an empty key.
    NwmSubs().messageCounter = 0; // the next identifier is one still queued
    EXPECT_EQ(queue.Add(pxo::OnsBody(134, 0, 0, 0, 0, 3), "127.0.1.3"), "");
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_TRUE(errors().contains("in procedure Add of Class Module clsCommandQueue")) << errors().constData();
    EXPECT_EQ(hostLog(), QByteArrayList{"PXO: Command ONS output 6 on for node 3 not delivered: it could not be queued"});
}

TEST_F(PXOCommandDeliveryTest, ANodesFramesLeaveOneAtATimeOnOneConnectionThenItCloses)
{
    LoopbackNode& x = node(1);
    // 225 is output 97 on and 97 is output 97 off, both for node 1.
    AddOxaNetCmdToQueue(225, 0, 0, 0, 0, 1);
    AddOxaNetCmdToQueue(97, 0, 0, 0, 0, 1);
    // The first command took slot 1, which is now connecting. The second went to the same node's
    // socket rather than to slot 2.
    EXPECT_EQ(sockets.SendSlotState[1], 1);
    EXPECT_EQ(sockets.SendSlotState[2], 0) << "one socket per node";
    ASSERT_TRUE(PumpUntil([&] { return queue.Count() == 0 && idle(); }));
    ASSERT_EQ(x.frames.size(), 2);
    // The frames are in queue order, carrying counter values 1 and 2.
    EXPECT_EQ(x.frames[0], pxo::MakeNewMessage("ONS2250000000000000000000000001", 1));
    EXPECT_EQ(x.frames[1], pxo::MakeNewMessage("ONS0970000000000000000000000001", 2));
    // Both frames travelled over a single connection.
    EXPECT_EQ(x.connections, 1);
    // Each reply the node sent is counted in its row.
    EXPECT_EQ(NodeTable().NodeRow(1).rxCount, 2);
}

TEST_F(PXOCommandDeliveryTest, NineNodesShareEightSocketsAndTheNinthIsServedWhenOneFrees)
{
    for (int n = 1; n <= 9; ++n) {
        node(n);
        AddOxaNetCmdToQueue(128 + n, 0, 0, 0, 0, n);
    }
    // Slots 1 to 8 go to nodes 1 to 8 in the order queued. Node 9 waits until one of them frees.
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(sockets.SendSlotDestination[size_t(i)], "127.0.1." + QByteArray::number(i));
    ASSERT_TRUE(PumpUntil([&] { return queue.Count() == 0 && idle(); })) << queue.Count();
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(nodes[n]->frames.size(), 1) << n;
}

TEST_F(PXOCommandDeliveryTest, ASilentNodeIsGivenUpAtTheReplyDeadlineAndBlocksNoOther)
{
    LoopbackNode& silent = node(1, Answer::Silent);
    node(2);
    AddOxaNetCmdToQueue(129, 0, 0, 0, 0, 1);
    AddOxaNetCmdToQueue(130, 0, 0, 0, 0, 2);
    ASSERT_TRUE(PumpUntil([&] { return silent.frames.size() == 1 && nodes[2]->frames.size() == 1; }));
    // Node 2 answered, so its slot is free while node 1's slot still waits for its reply.
    ASSERT_TRUE(PumpUntil([&] { return sockets.SendSlotState[2] == 0; })) << "node 2 answered";
    EXPECT_EQ(sockets.SendSlotState[1], 2);
    clock.advance(5000);
    // The fake clock does not fire timers, so the slot timer is called by hand.
    sockets.tmePXOSend_Timer(1);
    // At 5000 ms the slot still waits; it is given up only once the clock is past the deadline.
    EXPECT_EQ(sockets.SendSlotState[1], 2) << "not later than the deadline yet";
    clock.advance(1);
    sockets.tmePXOSend_Timer(1);
    EXPECT_EQ(sockets.SendSlotState[1], 0);
    // The slot's socket is closed as well, not just marked free.
    EXPECT_EQ(sockets.PXOTcpSend(1).State(), 0);
    ASSERT_EQ(queue.Count(), 1) << "the frame stays until it expires";

    // The freed slot serves the next node at once; no late event of the
    // given-up connection touches it.
    node(3);
    // The freed slot is taken during this call, before any event runs.
    AddOxaNetCmdToQueue(131, 0, 0, 0, 0, 3);
    EXPECT_EQ(sockets.SendSlotDestination[1], "127.0.1.3");
    ASSERT_TRUE(PumpUntil([&] { return nodes[3]->frames.size() == 1 && idle(); }));
    // The one frame left is node 1's unanswered one.
    EXPECT_EQ(queue.Count(), 1);

    // The node's next command starts its delivery with the older frame.
    silent.answer = Answer::Ack;
    AddOxaNetCmdToQueue(132, 0, 0, 0, 0, 1);
    ASSERT_TRUE(PumpUntil([&] { return queue.Count() == 0 && idle(); }));
    ASSERT_EQ(silent.frames.size(), 3);
    // Delivery began with the old frame sent again, so the node sees it twice before the new one:
    // 3 frames in all.
    EXPECT_EQ(silent.frames[1], silent.frames[0]);
}

TEST_F(PXOCommandDeliveryTest, AConnectionThatIsNotMadeIsGivenUpAtTheConnectDeadline)
{
    addNode(1, "1", "127.0.1.1"); // nobody listens: refused at once
    NodeTable().SetCell(1, PXONodeTable::Status, "ONLINE");
    AddOxaNetCmdToQueue(129, 0, 0, 0, 0, 1);
    ASSERT_TRUE(PumpUntil([&] { return idle(); })) << "a refusal frees the slot";
    // A refused connect frees the slot but leaves the frame in the queue.
    EXPECT_EQ(queue.Count(), 1);

    // A connect that hangs: the deadline set when it started gives up.
    sockets.SendSlotState[2] = 1;
    sockets.SendSlotDeadline[2] = clock.Now().addSecs(PxoSettings().ConnectTimeOut);
    // The test expects 10 001 ms to be past the connect time-out setting in use.
    clock.advance(10'001);
    sockets.tmePXOSend_Timer(2);
    EXPECT_EQ(sockets.SendSlotState[2], 0);
}

TEST_F(PXOCommandDeliveryTest, AReplyTakesOnlyAFrameOfTheSocketsOwnNode)
{
    // Node 2 never answers, so its frame and key stay in the queue.
    node(2, Answer::Silent);
    AddOxaNetCmdToQueue(129, 0, 0, 0, 0, 2);
    const QByteArray othersKey = queue.GetNextMsgForDestination("127.0.1.2");
    LoopbackNode& liar = node(1, Answer::OtherNodesKey);
    // Node 1 will reply with node 2's key instead of its own.
    liar.foreignKey = othersKey;
    AddOxaNetCmdToQueue(130, 0, 0, 0, 0, 1);
    // The wait ends once the refusal is logged and node 2's slot has left the connecting state.
    ASSERT_TRUE(PumpUntil([&] { return !errors().isEmpty() && sockets.SendSlotState[2] != 1; }));
    // A reply is matched against the frames of its own socket's node only, so node 2's frame is
    // not removed.
    EXPECT_FALSE(queue.GetQueueData(othersKey).isEmpty()) << "node 2's frame is still queued";
    EXPECT_TRUE(errors().contains("names frame " + othersKey + " of 127.0.1.2; not taken")) << errors().constData();
}

TEST_F(PXOCommandDeliveryTest, ANodeThatHangsUpWithItsReplyFreesItsSlotAndWaitingFramesGoNext)
{
    node(1, Answer::AckThenHangUp);
    AddOxaNetCmdToQueue(129, 0, 0, 0, 0, 1);
    // The node hangs up right after its ACK, so this wait may end with the slot closing or with
    // the queue already empty.
    ASSERT_TRUE(PumpUntil([&] { return sockets.SendSlotState[1] == 3 || queue.Count() == 0; }));
    // Queued while the socket closes: that socket does not send it, a
    // free slot does.
    AddOxaNetCmdToQueue(130, 0, 0, 0, 0, 1);
    ASSERT_TRUE(PumpUntil([&] { return queue.Count() == 0 && idle(); })) << queue.Count();
    EXPECT_EQ(nodes[1]->frames.size(), 2);
}

TEST_F(PXOCommandDeliveryTest, ASlotClosingPastItsDeadlineIsFreed)
{
    // Slot 4 is made to look like a socket that is closing, with a deadline 5 s ahead.
    sockets.SendSlotState[4] = 3;
    sockets.SendSlotDeadline[4] = clock.Now().addSecs(5);
    // Six seconds later the deadline has passed, and the timer call frees the slot.
    clock.advance(6000);
    sockets.tmePXOSend_Timer(4);
    EXPECT_EQ(sockets.SendSlotState[4], 0);
}

// While every sync hangs, a host command is queued, delivered to its node
// and acknowledged, and the node table is saved: the queue file and the
// node file wait for their syncs on the sync threads, and the queue file
// reads back as written before any sync returns.
TEST_F(PXOCommandDeliveryTest, WhileEveryRewriteHangsCommandsAreDeliveredAndTheQueueFileReadsBack)
{
    // With background replacements, file rewrites wait for their syncs on other threads instead of
    // in this thread.
    const BackgroundReplacements background;
    OrderedDiskSync disk;
    queue.KeptInFile = true;
    LoopbackNode& x = node(1);
    // From here every sync hangs until Release.
    disk.Hold();
    AddOxaNetCmdToQueue(225, 0, 0, 0, 0, 1);
    NodeTable().SaveNodes();
    {
        // A new queue reads the file back while the syncs still hang and sees the frame just
        // added.
        clsCommandQueue next;
        next.LoadFromFile();
        ASSERT_EQ(next.Count(), 1);
        EXPECT_TRUE(next.Entries()[0].Data.contains("ONS2250000000000000000000000001")) << next.Entries()[0].Data.constData();
    }
    // Delivery and acknowledgement do not wait for the held syncs.
    ASSERT_TRUE(PumpUntil([&] { return x.frames.size() == 1 && queue.Count() == 0 && idle(); }));
    // A busy machine may start the held syncs' threads only now.
    EXPECT_TRUE(PumpUntil([&] { return disk.Waiting() >= 1; }));
    // The rewrite after the ACK already reads back without the frame.
    EXPECT_EQ(rt::ReadWholeFile(rt::ResolvePath(CommandQueueFile)).count("ONS"), 0) << "the ACK's removal reads back";

    disk.Release();
    // Settle waits for every rewrite still in flight to finish.
    ASSERT_TRUE(rt::InFlightReplacements().Settle(std::chrono::milliseconds(WaitMs(10000))));
    EXPECT_FALSE(folder.read("Temp/PXOCmdQ.dat").contains("ONS"));
    EXPECT_TRUE(folder.read("TCPv2.nod").contains("Node,IP Address"));
    // Switching KeptInFile off leaves the file alone in later steps.
    queue.KeptInFile = false;
}

namespace {
// A queue file that could not be written when a command was queued holds
// the reply that stands on the command, says which command waits, and is
// written again, as the queue is then, once Temp/ takes it.
struct UnwritableQueueCase {
    // Case name shown in the trace.
    const char* what;
    // True means Temp/ is a full small file system; false means a read-only one.
    bool full; // else read-only
};
} // namespace

TEST_F(PXOCommandDeliveryTest, AQueueFileThatCouldNotBeWrittenHoldsTheReplyUntilItIsWrittenAgain)
{
    for (const UnwritableQueueCase& c : {UnwritableQueueCase{"full", true}, UnwritableQueueCase{"read-only", false}}) {
        SCOPED_TRACE(c.what);
        const QString temp = folder.file("Temp");
        std::optional<SmallFileSystem> small;
        std::optional<ReadOnlyFolder> readOnly;
        if (c.full) {
            // This mounts a 256 KiB file system over Temp/. The case is skipped where it cannot be
            // mounted.
            small.emplace(temp, 256 * 1024);
            if (!small->mounted())
                GTEST_SKIP() << small->why().constData();
            // Filling it makes the next write of the queue file fail for lack of space.
            ASSERT_TRUE(small->fill());
        } else {
            readOnly.emplace(temp);
            if (!readOnly->mounted())
                GTEST_SKIP() << readOnly->why().constData();
        }
        const BackgroundReplacements background;
        clsCommandQueue kept;
        kept.KeptInFile = true;
        const qsizetype before = errors().size();
        rt::Stake reply;
        {
            // The collector gathers the stakes made while it is in scope, here the one that stands
            // on this Add's write.
            const rt::StakeCollector collector;
            kept.Add(output(1), "127.0.1.1");
            reply = collector.Collected();
        }
        EXPECT_TRUE(reply.Waiting());
        // Over 1.5 s the file is tried again and fails again; the reply still waits, and the
        // message below is written only once.
        PumpFor(WaitMs(1500)); // a try again fails too
        EXPECT_TRUE(reply.Waiting());
        const QByteArray said = errors().mid(before);
        EXPECT_EQ(said.count("PXOCmdQ.dat can't be written; waiting for it: frame 00001 \""), 1) << said.constData();
        EXPECT_TRUE(said.contains("\" for 127.0.1.1. The system says: ")) << said.constData();
        // This Add happens outside any collector, so no reply stands on it, yet it is named when
        // the file is written again.
        kept.Add(output(2), "127.0.1.1"); // no reply waits for it

        if (small)
            small->freeUp();
        else
            readOnly->MakeWritable();
        ASSERT_TRUE(PumpUntil([&] { return reply.Safe(); }, 30000)) << errors().mid(before).constData();
        // The rewrite holds the queue as it is now, with both frames, not just the first.
        EXPECT_EQ(folder.read("Temp/PXOCmdQ.dat").count("ONS"), 2) << "written as the queue is now";
        const QByteArray landed = errors().mid(before);
        EXPECT_TRUE(landed.contains("PXOCmdQ.dat is written again, with what waited for it: frame 00001 \""))
            << landed.constData();
        EXPECT_TRUE(landed.contains("\" for 127.0.1.1; frame 00002 \"")) << "named too: " << landed.constData();
        kept.KeptInFile = false;
        ASSERT_TRUE(rt::InFlightReplacements().Settle(std::chrono::milliseconds(WaitMs(10000))));
        // The counter is reset so the next case's first frame is 00001 again, as the messages
        // above expect.
        NwmSubs().messageCounter = 0;
    }
}
