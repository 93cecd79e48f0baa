/*
 * Checks how the registry behind KVN() turns frame times into node status. A node in use goes
 * online with its first frame and goes offline once more than 60 seconds pass without one. Each
 * change is stored, written to the host as an event record and then signalled. The fixture names
 * node 3 so that it is in use, stamps frames with the fake clock and records signals in the order
 * they fire, so tests can see what was stored at each signal. Later tests cover the counters'
 * signals, the properties window, which follows only its own node and page, and the ShowNodeStatus
 * cell painter.
 */
#include "NodeStatusFixture.h"

#include "KVN_NWM/windows/WindowRefreshHooks.h"

#include "platform/grid/Grid.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/RuntimeError.h"
#include "support/QtPrint.h"

#include <gtest/gtest.h>

namespace {

// The node most tests watch. The constructor names it so it is in use, while nodes such as 7 and 9
// stay free unless a test loads them.
constexpr qint32 Node = 3;

struct clsKVNNodeStatusTest : NodeStatusFixture {
    // Naming a node puts it in use, and UpdateNodeStatus and frames evaluate status only for a
    // node in use.
    clsKVNNodeStatusTest() { KVN().NodeName(Node, "Plant Room"); }

    // A frame from the node now, as the message handler records it.
    void frame(qint32 node = Node) { KVN().LastRXTime(node, clock.Now()); }
    // The fake clock counts milliseconds, so after(61) moves it 61000 ms; widening to qint64 first
    // keeps seconds * 1000 from overflowing an int.
    void after(int seconds) { clock.advance(qint64(seconds) * 1000); }

    // MakeInputNumber is given NodeBase plus the node with its other parts zero, and ActiveBit is
    // added when active. The OR is done unsigned so that setting the bit cannot overflow a signed
    // value.
    static qint32 input(qint32 node, bool active)
    {
        const quint32 n = quint32(halvex::MakeInputNumber(Settings().NodeBase + node, 0, 0, 0));
        return qint32(active ? n | halvex::ActiveBit : n);
    }
    // The host event record expected on a status change: kind 1, state -1, the node's name at that
    // moment, Offline or Online as text, and 25 zero data words. An offline node's record carries
    // the active input number and an online node's the inactive one.
    static halvex::EventRecord statusRecord(qint32 node, const QByteArray& name, bool offline)
    {
        halvex::EventRecord r;
        r.kind = 1;
        r.inputNumber = input(node, offline);
        r.state = -1;
        r.text1 = name;
        r.text2 = offline ? "Offline" : "Online";
        r.data = QList<qint32>(25, 0);
        return r;
    }

    // Counts the window's refresh signals: each is two changes of labUpdate,
    // the signal and the window emptying it again.
    void refreshCounter(frmKVNProperties& properties)
    {
        QObject::connect(&properties.labUpdate, &Label::Change, [this] { ++changes; });
    }
    // Example: one refresh sets the caption and the window clears it, so changes goes to 2 and
    // refreshes() to 1.
    int refreshes() const { return changes / 2; }
    int changes = 0;

    // The registry's signals as "status <node> <status> (stored <status>)"
    // and "counters <node>", in order.
    void recordSignals()
    {
        // Reading NodeStatus inside the slot shows whether the new status is already stored when
        // the signal fires: "status 3 1 (stored 1)" means the signal carried 1 and the registry
        // already held 1.
        QObject::connect(&KVN(), &clsKVN::nodeStatusChanged, &receiver, [this](qint32 node, qint16 status) {
            emitted << QString("status %1 %2 (stored %3)").arg(node).arg(status).arg(KVN().NodeStatus(node));
        });
        QObject::connect(&KVN(), &clsKVN::nodeCountersChanged, &receiver,
                         [this](qint32 node) { emitted << QString("counters %1").arg(node); });
    }
    QObject receiver; // its connections end with the test
    // Filled in emission order. Tests compare it whole, so a missing, extra or reordered signal
    // fails.
    QStringList emitted;
};

TEST_F(clsKVNNodeStatusTest, GoesOfflinePastTheTimeoutAndOnlineWithTheNextFrame)
{
    // The first frame of a node in use reports it online and writes the first of the three
    // expected records.
    frame();
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOnline);
    // Kept to show at the end that going offline and online again leaves the online-since time
    // alone.
    const QByteArray onlineSince = KVN().OnlineAtString(Node);

    after(60); // exactly the time-out: still online
    KVN().UpdateNodeStatus(Node);
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOnline);
    // 61 seconds since the frame is more than the time-out, so this check writes the offline
    // record.
    after(1);
    KVN().UpdateNodeStatus(Node);
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOffline);
    KVN().UpdateNodeStatus(Node); // no change, nothing written
    // A long silence after going offline writes no second offline record; the expected list holds
    // only one.
    after(120);
    KVN().UpdateNodeStatus(Node);

    // The next online record carries this new name, so each record takes the name current at its
    // change.
    KVN().NodeName(Node, "Boiler House");
    frame();
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOnline);
    after(5);
    frame(); // an online node's frames only refresh the time

    EXPECT_EQ(hostRecords(), (QList<halvex::EventRecord>{statusRecord(Node, "Plant Room", false),
                                                         statusRecord(Node, "Plant Room", true),
                                                         statusRecord(Node, "Boiler House", false)}));
    // A node coming back online keeps the time it first went online.
    EXPECT_EQ(KVN().OnlineAtString(Node), onlineSince);
    // Each change was announced at once while the host ring was quiet.
    EXPECT_EQ(HostRingCount(), 3);
    EXPECT_TRUE(HostLink().TransferFile.isEmpty());
}

TEST_F(clsKVNNodeStatusTest, LoadingANodeInUseReportsItOnlineOnceAndLeavesItNotEvaluated)
{
    // Use=-1 marks a node in use and Use=0 a free one, so nodes 2 and 9 load in use and node 5
    // does not.
    folder.write("Data/00000.kvn", "[2]\r\nUse=-1\r\nNodeName=North\r\n[5]\r\nUse=0\r\nNodeName=Free\r\n"
                                   "[9]\r\nUse=-1\r\nNodeName=South\r\n");
    // A default registry holds no node records, so it is sized before loading; this also drops the
    // fixture's name for node 3.
    KVN() = clsKVN{};
    KVN().SetNodesArraySize(Nodes);
    for (qint32 node = 1; node <= Nodes; ++node)
        KVN().LoadKVNNode(node);

    EXPECT_EQ(hostRecords(), (QList<halvex::EventRecord>{statusRecord(2, "North", false), statusRecord(9, "South", false)}));
    EXPECT_EQ(HostRingCount(), 2); // each announced at once while the ring is quiet
    for (const qint32 node : {2, 9}) {
        // Loading reports the node online to the host but leaves its own status unevaluated until
        // a frame or the time-out decides it.
        EXPECT_EQ(KVN().NodeStatus(node), StatusNotEvaluated) << node;
        // Both times are set to the fake clock's time at the load.
        EXPECT_EQ(KVN().OnlineAtString(node), "10:20:30  14/12/2026") << node;
        EXPECT_EQ(KVN().LastRXTimeString(node), "10:20:30  14/12/2026") << node;
    }
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();

    // Measured afresh from the load: the first frame reports online again,
    // a silent node goes offline after the time-out.
    frame(2);
    // Node 9 has heard nothing since the load, so 61 seconds later the check takes it offline.
    after(61);
    KVN().UpdateNodeStatus(9);
    // mid(2) skips the two records written by the load.
    EXPECT_EQ(hostRecords().mid(2),
              (QList<halvex::EventRecord>{statusRecord(2, "North", false), statusRecord(9, "South", true)}));
    EXPECT_EQ(KVN().OnlineAtString(2), "10:20:30  14/12/2026");
}

TEST_F(clsKVNNodeStatusTest, ABusyHostRingHoldsTheTransferFileBack)
{
    // With five messages already queued, the ring is busy, so the status record waits in the
    // transfer file instead of being announced.
    for (int i = 0; i < 5; ++i)
        QueueHostMessage("TEXT" + QByteArray::number(i));
    frame();
    EXPECT_EQ(hostRecords().size(), 1);
    // The ring still holds only the five text messages; no announcement joined them.
    EXPECT_EQ(HostRingCount(), 5);
    EXPECT_FALSE(HostLink().TransferFile.isEmpty()); // still collecting, announced later
}

TEST_F(clsKVNNodeStatusTest, ANodeNotInUseIsNeverEvaluated)
{
    // A last frame 1000 seconds old would be far past the time-out for a node in use. Node 7 is
    // free, so neither the check nor the frame evaluates it.
    KVN().LastRXTime(7, clock.Now().addSecs(-1000));
    KVN().UpdateNodeStatus(7);
    frame(7);
    EXPECT_EQ(KVN().Status(7), StatusNotEvaluated);
    EXPECT_TRUE(transferFiles().isEmpty());
}

TEST_F(clsKVNNodeStatusTest, AnIgnoredNodeIsSignalledButNotReported)
{
    recordSignals();
    // An ignored node is stored as StatusIgnored (3) and signalled, but it gets no host record.
    KVN().IgnoreFlag(Node, true);
    KVN().UpdateNodeStatus(Node);
    EXPECT_EQ(KVN().NodeStatus(Node), StatusIgnored);
    EXPECT_EQ(emitted, QStringList{"status 3 3 (stored 3)"});
    EXPECT_TRUE(transferFiles().isEmpty());
}

TEST_F(clsKVNNodeStatusTest, AHostRecordThatFailsStillLeavesTheStatusStoredAndSignalled)
{
    recordSignals();
    Settings().NodeBase = 4095; // beyond the host's node numbers
    // The frame's host record cannot be built with this NodeBase. The failure is logged under
    // UpdateNodeStatus rather than thrown.
    frame();
    EXPECT_TRUE(errors().contains("Error 6 (Overflow) in procedure UpdateNodeStatus of Class Module clsKVN")) << errors().constData();
    // The status is still stored and signalled; only the host record is absent.
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOnline);
    EXPECT_EQ(emitted, QStringList{"status 3 1 (stored 1)"});
    EXPECT_TRUE(hostRecords().isEmpty());
}

TEST_F(clsKVNNodeStatusTest, EachStatusChangeIsSignalledOnceAfterItIsStoredAndReported)
{
    recordSignals();
    QList<int> recordsAtSignal;
    // Connected after recordSignals, so Qt runs it after that slot for the same signal. It counts
    // the host records present at each signal.
    QObject::connect(&KVN(), &clsKVN::nodeStatusChanged, &receiver,
                     [&] { recordsAtSignal << int(hostRecords().size()); });
    frame();
    frame(); // no change: no signal
    after(61);
    KVN().UpdateNodeStatus(Node);
    EXPECT_EQ(emitted, (QStringList{"status 3 1 (stored 1)", "status 3 2 (stored 2)"}));
    // The host record is in the transfer file before anyone shows the change.
    EXPECT_EQ(recordsAtSignal, (QList<int>{1, 2}));

    KVN().UpdateNodeStatus(7); // a node not in use: nothing
    EXPECT_EQ(emitted.size(), 2);
}

TEST_F(clsKVNNodeStatusTest, EveryCountIsSignalledForItsNode)
{
    recordSignals();
    // Counter writes signal for any node in range, even free node 1, whose counter texts still
    // read empty.
    KVN().RXmessages(1, 1233);
    KVN().RXmessagesIncrement(1);
    KVN().TXmessagesIncrement(Node);
    // Setting a count signals just as incrementing does: four writes, four signals.
    KVN().TXmessages(Node, 5);
    EXPECT_EQ(KVN().RXmessagesString(1), "");        // node 1 is not in use
    // Node 3 has received nothing; the TX writes leave its RX count alone.
    EXPECT_EQ(KVN().RXmessagesString(Node), "0");
    EXPECT_EQ(emitted, (QStringList{"counters 1", "counters 1", "counters 3", "counters 3"}));

    emitted.clear();
    KVN().RXmessagesIncrement(Nodes + 1); // beyond MaxNodes: nothing at all
    KVN().RXmessages(Nodes + 1, 4);
    EXPECT_TRUE(emitted.isEmpty());
    // Out-of-range counter writes are dropped silently, with no signal and no error line.
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(clsKVNNodeStatusTest, APropertiesWindowFollowsOnlyItsOwnNodeAndPage)
{
    auto* properties = new frmKVNProperties(Node);
    refreshCounter(*properties);
    Grid& grid = *properties->vsfProps;

    properties->ShowPage(frmKVNProperties::PageProperties);
    frame();
    // On the properties page a frame repaints the online status row at once.
    EXPECT_EQ(grid.TextMatrix(frmKVNProperties::RowOnlineStatus, 1), "ONLINE");

    properties->ShowPage(frmKVNProperties::PageStatus);
    // Row 4 of the status page holds the received-frame count, read here before the increment.
    const QByteArray received = grid.TextMatrix(4, 1);
    KVN().RXmessagesIncrement(Node);
    EXPECT_EQ(grid.TextMatrix(4, 1), QByteArray::number(received.toInt() + 1)); // re-read on the signal
    // The window empties labUpdate after each refresh signal.
    EXPECT_TRUE(properties->labUpdate.Caption().isEmpty());
    after(61);
    KVN().UpdateNodeStatus(Node);
    EXPECT_EQ(grid.TextMatrix(frmKVNProperties::StatusPageStatusRow, 1), "OFFLINE");

    properties->ShowPage(frmKVNProperties::PageModuleOptions);
    // Counting restarts so that only the refreshes on this page are counted.
    changes = 0;
    frame(); // status changes: nothing painted on this page...
    for (int row = 0; row < grid.Rows(); ++row)
        EXPECT_NE(grid.TextMatrix(row, 1), "ONLINE") << row;
    KVN().RXmessagesIncrement(Node); // ...but a received frame still makes it re-read
    KVN().TXmessagesIncrement(Node);
    // One refresh each for the RX and the TX increment.
    EXPECT_EQ(refreshes(), 2);

    changes = 0;
    // Naming node 4 puts it in use, so its frame and counters do signal, but for a node this
    // window does not follow.
    KVN().NodeName(4, "Other");
    KVN().LastRXTime(4, clock.Now());
    KVN().RXmessagesIncrement(4);
    KVN().TXmessagesIncrement(4);
    EXPECT_EQ(refreshes(), 0);
}

TEST_F(clsKVNNodeStatusTest, TheLastKnownAddressChangesOnlyForANewNonEmptyAddress)
{
    auto* properties = new frmKVNProperties(5);
    refreshCounter(*properties);

    // An empty address neither puts the free node in use nor refreshes the window.
    KVN().LastKnownIP(5, "");
    EXPECT_FALSE(KVN().InUse(5));
    KVN().LastKnownIP(5, "10.1.1.5"); // a free node comes into use and is due for saving
    EXPECT_TRUE(KVN().InUse(5));
    EXPECT_TRUE(KVN().NodeDataNeedsSave(5));
    EXPECT_EQ(refreshes(), 1);

    KVN().NodeDataNeedsSave(5, false);
    // The same address again, then an empty one: no save flag, no refresh, and the stored address
    // stays.
    KVN().LastKnownIP(5, "10.1.1.5");
    KVN().LastKnownIP(5, "");
    EXPECT_FALSE(KVN().NodeDataNeedsSave(5));
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(KVN().LastKnownIP(5), "10.1.1.5");
}

TEST_F(clsKVNNodeStatusTest, SentCountsHaveNoNodeTestOfTheirOwn)
{
    KVN().TXmessagesIncrement(Node);
    EXPECT_EQ(KVN().TXmessages(Node), 1);
    // Past the node array this increment throws, where RXmessagesIncrement ignores the call.
    EXPECT_THROW(KVN().TXmessagesIncrement(Nodes + 1), rt::RuntimeError);
    KVN().TXmessages(Node, std::numeric_limits<qint32>::max());
    // At the largest qint32 the increment throws and leaves the count unchanged.
    EXPECT_THROW(KVN().TXmessagesIncrement(Node), rt::RuntimeError);
    EXPECT_EQ(KVN().TXmessages(Node), std::numeric_limits<qint32>::max());
}

// One expected painting of the status cell: the status written, then the text and colours
// ShowNodeStatus must leave in column 1.
struct Paint {
    qint16 status;
    QByteArray text;
    QColor back;
    QColor fore;
};

void expectPainted(const Grid& grid, int row, const Paint& p)
{
    EXPECT_EQ(grid.TextMatrix(row, 1), p.text) << "status " << p.status;
    EXPECT_EQ(grid.CellBackColor(row, 1), p.back) << "status " << p.status;
    EXPECT_EQ(grid.CellForeColor(row, 1), p.fore) << "status " << p.status;
    EXPECT_EQ(grid.CellAlignment(row, 1), Grid::AlignCenterTop) << "status " << p.status;
}

const QColor White(255, 255, 255), Black(0, 0, 0), Green(0, 255, 0), Red(255, 0, 0), Yellow(255, 255, 0);

TEST_F(clsKVNNodeStatusTest, TheNodeStatusPainterShowsANodeNotEvaluatedAsAnEmptyCell)
{
    Grid grid;
    grid.SetRows(1);
    grid.SetCols(2);
    // Statuses 0 to 3 each have their own text and colours. Status 5 has none and is painted like
    // 0, as an empty white cell.
    for (const Paint& p : {Paint{0, "", White, Black}, Paint{1, "ONLINE", Green, Black}, Paint{2, "OFFLINE", Red, White},
                           Paint{3, "IGNORED", Yellow, Black}, Paint{5, "", White, Black}}) {
        // Blue is set before each call, so a painter that left the back colour alone would fail
        // the check.
        grid.SetCellBackColor(0, 1, Qt::blue);
        KVN().Status(Node, p.status);
        ShowNodeStatus(KVN(), Node, grid, 0, 1);
        expectPainted(grid, 0, p);
    }
    // Node 9 is free, so even after this write it paints as an empty white cell.
    KVN().Status(9, StatusOnline);
    ShowNodeStatus(KVN(), 9, grid, 0, 1); // a node not in use
    expectPainted(grid, 0, Paint{0, "", White, Black});
}

TEST_F(clsKVNNodeStatusTest, ACellOutsideTheGridCostsAnErrorLineAndNothingElse)
{
    Grid grid;
    ShowNodeStatus(KVN(), Node, grid, 2, 2);
    // The painter logs exactly four Error 9 lines under ShowStatus and returns without throwing.
    EXPECT_EQ(errors().count("Error 9 (Subscript out of range) in procedure ShowStatus of Class Module clsKVN"), 4)
        << errors().constData();
}

} // namespace
