/*
 * Checks the KVNNodeStatus functions that turn frames and elapsed time into a node's status,
 * report each change to the host as an event record, and paint it into whichever windows are open.
 * frame() records a receive time through LastRXTime, the same call the message handler makes, and
 * after() moves the fixture clock forward. statusRecord() builds the record the host should
 * receive: its input number comes from NodeBase plus the node, with the active bit set for
 * offline. The node list repaints only while it is open and only rows in view. A properties window
 * reacts only to its own node and page, and refreshes are counted through its labUpdate label.
 */
#include "NodeStatusFixture.h"

#include "KVN_NWM/KVNNodeStatus.h"
#include "platform/grid/Grid.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/RuntimeError.h"
#include "support/QtPrint.h"

#include <gtest/gtest.h>

namespace {

using namespace KVNNodeStatus;

constexpr qint32 Node = 3;

struct KVNNodeStatusTest : NodeStatusFixture {
    KVNNodeStatusTest() { KVN().NodeName(Node, "Plant Room"); }

    // A frame from the node now, as the message handler records it.
    void frame(qint32 node = Node) { LastRXTime(node, clock.Now()); }
    // The fixture clock counts milliseconds, so seconds are multiplied by 1000 and widened first.
    void after(int seconds) { clock.advance(qint64(seconds) * 1000); }

    static qint32 input(qint32 node, bool active)
    {
        const quint32 n = quint32(halvex::MakeInputNumber(Settings().NodeBase + node, 0, 0, 0));
        return qint32(active ? n | halvex::ActiveBit : n);
    }
    // The expected record has kind 1, state -1 and 25 zero data values. text1 carries the node's
    // name at the time of the change.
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
    int refreshes() const { return changes / 2; }
    int changes = 0;

    // A node list window with some node rows in view and some not.
    frmKVNNodes* openNodeList()
    {
        // 220 pixels high keeps row 1 in view and the last node row out of view.
        auto* window = new frmKVNNodes;
        window->resize(600, 220);
        window->show();
        PumpUntil([window] { return window->isVisible(); }, 1000);
        return window;
    }
};

TEST_F(KVNNodeStatusTest, GoesOfflinePastTheTimeoutAndOnlineWithTheNextFrame)
{
    frame();
    EXPECT_EQ(KVN().NodeStatus(Node), Online);
    const QByteArray onlineSince = KVN().OnlineAtString(Node);

    after(60); // exactly the time-out: still online
    UpdateNodeStatus(Node);
    EXPECT_EQ(KVN().NodeStatus(Node), Online);
    // One second past the 60-second time-out the node goes offline and one record is written.
    after(1);
    UpdateNodeStatus(Node);
    EXPECT_EQ(KVN().NodeStatus(Node), Offline);
    UpdateNodeStatus(Node); // no change, nothing written
    after(120);
    // 181 seconds on, the node is still offline, so nothing more is written.
    UpdateNodeStatus(Node);

    // The rename comes before the returning frame, so the online record carries the new name.
    KVN().NodeName(Node, "Boiler House");
    frame();
    EXPECT_EQ(KVN().NodeStatus(Node), Online);
    after(5);
    frame(); // an online node's frames only refresh the time

    EXPECT_EQ(hostRecords(), (QList<halvex::EventRecord>{statusRecord(Node, "Plant Room", false),
                                                         statusRecord(Node, "Plant Room", true),
                                                         statusRecord(Node, "Boiler House", false)}));
    // The online time set at the first frame stays the same across the offline spell.
    EXPECT_EQ(KVN().OnlineAtString(Node), onlineSince);
    // Each change was announced at once while the host ring was quiet.
    EXPECT_EQ(HostRingCount(), 3);
    // An empty transfer file shows that the records were handed over rather than held.
    EXPECT_TRUE(HostLink().TransferFile.isEmpty());
}

TEST_F(KVNNodeStatusTest, ABusyHostRingHoldsTheTransferFileBack)
{
    // With five host messages already queued, the status record stays in the transfer file.
    for (int i = 0; i < 5; ++i)
        QueueHostMessage("TEXT" + QByteArray::number(i));
    frame();
    EXPECT_EQ(hostRecords().size(), 1);
    EXPECT_EQ(HostRingCount(), 5);
    EXPECT_FALSE(HostLink().TransferFile.isEmpty()); // still collecting, announced later
}

TEST_F(KVNNodeStatusTest, ANodeNotInUseIsNeverEvaluated)
{
    // Node 7 is unnamed and not in use. Neither an old receive time nor a new frame changes its
    // NotEvaluated status, and no transfer file is written.
    KVN().LastRXTime(7, clock.Now().addSecs(-1000));
    UpdateNodeStatus(7);
    frame(7);
    EXPECT_EQ(KVN().Status(7), NotEvaluated);
    EXPECT_TRUE(transferFiles().isEmpty());
}

TEST_F(KVNNodeStatusTest, AnIgnoredNodeIsPaintedButNotReported)
{
    frmKVNNodes* window = openNodeList();
    // An ignored node shows "IGNORED" in the list, but no record goes to the host.
    KVN().IgnoreFlag(Node, true);
    UpdateNodeStatus(Node);
    EXPECT_EQ(KVN().NodeStatus(Node), Ignored);
    EXPECT_EQ(window->vsfNodes->TextMatrix(Node, NodesWindowParts::ColStatus), "IGNORED");
    EXPECT_TRUE(transferFiles().isEmpty());
}

TEST_F(KVNNodeStatusTest, AHostRecordThatFailsStillLeavesTheStatusPaintedAndStored)
{
    frmKVNNodes* window = openNodeList();
    // NodeBase 4095 plus node 3 lies beyond the host's numbers, so building the record fails with
    // error 6. The status is still stored and painted.
    Settings().NodeBase = 4095; // beyond the host's node numbers
    frame();
    EXPECT_TRUE(errors().contains("Error 6 (Overflow) in procedure UpdateNodeStatus of Class Module clsKVN")) << errors().constData();
    EXPECT_EQ(KVN().NodeStatus(Node), Online);
    EXPECT_EQ(window->vsfNodes->TextMatrix(Node, NodesWindowParts::ColStatus), "ONLINE");
    EXPECT_TRUE(hostRecords().isEmpty());
}

TEST_F(KVNNodeStatusTest, StatusIsPaintedOnlyIntoAnOpenNodeList)
{
    frame(); // no window: nothing is opened to paint into
    // Painting a status never creates the node list; no window of that type exists afterwards.
    EXPECT_EQ(WindowFlags().Nodes, nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<frmKVNNodes*>(w), nullptr);

    frmKVNNodes* window = openNodeList();
    Grid& grid = *window->vsfNodes;
    EXPECT_EQ(grid.TextMatrix(Node, NodesWindowParts::ColStatus), "ONLINE"); // drawn by its load
    after(61);
    UpdateNodeStatus(Node);
    EXPECT_EQ(grid.TextMatrix(Node, NodesWindowParts::ColStatus), "OFFLINE");
    // Offline is painted red with white text.
    EXPECT_EQ(grid.CellBackColor(Node, NodesWindowParts::ColStatus), QColor(255, 0, 0));
    EXPECT_EQ(grid.CellForeColor(Node, NodesWindowParts::ColStatus), QColor(255, 255, 255));

    WindowFlags().NodesWindowOpen = false; // unloading: the grid is no longer written
    frame();
    EXPECT_EQ(grid.TextMatrix(Node, NodesWindowParts::ColStatus), "OFFLINE");
    // While unloading, the status is still updated; only the grid is left untouched.
    EXPECT_EQ(KVN().NodeStatus(Node), Online);

    WindowFlags().NodesWindowOpen = true;
    // Closing clears both the open flag and the window pointer, so the later update has nothing to
    // paint.
    window->close();
    EXPECT_FALSE(WindowFlags().NodesWindowOpen);
    EXPECT_EQ(WindowFlags().Nodes, nullptr);
    after(61);
    UpdateNodeStatus(Node); // the window is gone; nothing to paint, no crash
    EXPECT_EQ(KVN().NodeStatus(Node), Offline);
}

TEST_F(KVNNodeStatusTest, TheReceivedCountIsShownOnlyForRowsInView)
{
    frmKVNNodes* window = openNodeList();
    Grid& grid = *window->vsfNodes;
    // These assertions pin the layout that the rest of the check depends on.
    ASSERT_TRUE(grid.RowIsVisible(1));
    ASSERT_FALSE(grid.RowIsVisible(Nodes));
    KVN().NodeName(1, "In view");
    KVN().NodeName(Nodes, "Out of view");

    // 1233 plus one is shown with a thousands separator as "1,234".
    RXmessages(1, 1233);
    RXmessagesIncrement(1);
    EXPECT_EQ(grid.TextMatrix(1, NodesWindowParts::ColReceived), "1,234");

    // The count for an out-of-view row is stored but not written into its cell until the row
    // scrolls into view.
    RXmessagesIncrement(Nodes);
    EXPECT_EQ(KVN().RXmessages(Nodes), 1);
    EXPECT_EQ(grid.TextMatrix(Nodes, NodesWindowParts::ColReceived), "");

    grid.scrollToBottom(); // scrolling redraws the rows that come into view
    PumpUntil([&] { return grid.RowIsVisible(Nodes); }, 1000);
    EXPECT_EQ(grid.TextMatrix(Nodes, NodesWindowParts::ColReceived), "1");
    EXPECT_EQ(grid.TextMatrix(Nodes, NodesWindowParts::ColName), "Out of view");

    RXmessagesIncrement(Nodes + 1); // beyond MaxNodes: nothing at all
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(KVNNodeStatusTest, APropertiesWindowFollowsOnlyItsOwnNodeAndPage)
{
    auto* properties = new frmKVNProperties;
    properties->NodeNumber = Node;
    refreshCounter(*properties);
    Grid& grid = *properties->vsfProps;

    // The properties page shows the online status, and row 7 shows the received count, which is
    // re-read on each increment.
    properties->ShowPage(PropertiesWindowParts::PageProperties);
    frame();
    EXPECT_EQ(grid.TextMatrix(PropertiesWindowParts::RowOnlineStatus, 1), "ONLINE");
    RXmessagesIncrement(Node);
    EXPECT_EQ(grid.TextMatrix(7, 1), "1"); // re-read on the signal
    EXPECT_TRUE(properties->labUpdate.Caption().isEmpty());

    properties->ShowPage(PropertiesWindowParts::PageStatus);
    after(61);
    UpdateNodeStatus(Node);
    EXPECT_EQ(grid.TextMatrix(PropertiesWindowParts::StatusPageStatusRow, 1), "OFFLINE");

    // The options page paints no status (its grid has no rows), but one received and one sent
    // frame still give two refreshes.
    properties->ShowPage(PropertiesWindowParts::PageModuleOptions);
    changes = 0;
    frame(); // status changes: nothing painted on this page...
    EXPECT_EQ(grid.Rows(), 0);
    RXmessagesIncrement(Node); // ...but a received frame still makes it re-read
    TXmessagesIncrement(Node);
    EXPECT_EQ(refreshes(), 2);

    changes = 0;
    // Node 4's receive time and counters cause no refresh in node 3's window.
    KVN().NodeName(4, "Other");
    LastRXTime(4, clock.Now());
    RXmessagesIncrement(4);
    TXmessagesIncrement(4);
    EXPECT_EQ(refreshes(), 0);
}

TEST_F(KVNNodeStatusTest, TheLastKnownAddressChangesOnlyForANewNonEmptyAddress)
{
    auto* properties = new frmKVNProperties;
    properties->NodeNumber = 5;
    refreshCounter(*properties);

    // An empty address leaves a free node unused. The first non-empty one brings it into use,
    // marks it for saving and refreshes the window once.
    LastKnownIP(5, "");
    EXPECT_FALSE(KVN().InUse(5));
    LastKnownIP(5, "10.1.1.5"); // a free node comes into use and is due for saving
    EXPECT_TRUE(KVN().InUse(5));
    EXPECT_TRUE(KVN().NodeDataNeedsSave(5));
    EXPECT_EQ(refreshes(), 1);

    // Repeating the same address, or giving an empty one, neither marks a save nor refreshes, and
    // the stored address stays.
    KVN().NodeDataNeedsSave(5, false);
    LastKnownIP(5, "10.1.1.5");
    LastKnownIP(5, "");
    EXPECT_FALSE(KVN().NodeDataNeedsSave(5));
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(KVN().LastKnownIP(5), "10.1.1.5");
}

TEST_F(KVNNodeStatusTest, SentCountsHaveNoNodeTestOfTheirOwn)
{
    TXmessagesIncrement(Node);
    EXPECT_EQ(KVN().TXmessages(Node), 1);
    // The sent count throws RuntimeError both for a node beyond Nodes and when incrementing past
    // the qint32 maximum, and the value is not changed.
    EXPECT_THROW(TXmessagesIncrement(Nodes + 1), rt::RuntimeError);
    KVN().TXmessages(Node, std::numeric_limits<qint32>::max());
    EXPECT_THROW(TXmessagesIncrement(Node), rt::RuntimeError);
    EXPECT_EQ(KVN().TXmessages(Node), std::numeric_limits<qint32>::max());
}

// The text and colours expected in a cell for a status number.
struct Paint {
    qint16 status;
    QByteArray text;
    QColor back;
    QColor fore;
};

// Every painted cell is checked in column 1 and must be centred at the top.
void expectPainted(const Grid& grid, int row, const Paint& p)
{
    EXPECT_EQ(grid.TextMatrix(row, 1), p.text) << "status " << p.status;
    EXPECT_EQ(grid.CellBackColor(row, 1), p.back) << "status " << p.status;
    EXPECT_EQ(grid.CellForeColor(row, 1), p.fore) << "status " << p.status;
    EXPECT_EQ(grid.CellAlignment(row, 1), Grid::AlignCenterTop) << "status " << p.status;
}

const QColor White(255, 255, 255), Black(0, 0, 0), Green(0, 255, 0), Red(255, 0, 0), Yellow(255, 255, 0),
    Cyan(0, 255, 255);

TEST_F(KVNNodeStatusTest, StatusCellsArePaintedByTheirTables)
{
    Grid grid;
    grid.SetRows(1);
    grid.SetCols(2);
    for (const Paint& p : {Paint{0, "?", White, Black}, Paint{1, "ONLINE", Green, Black}, Paint{2, "OFFLINE", Red, White},
                           Paint{3, "IGNORED", Yellow, Black}, Paint{5, "NOT IN USE", Cyan, Black},
                           Paint{7, "???", White, Black}, Paint{9, "???", White, Black}}) {
        grid.SetCellBackColor(0, 1, Qt::blue);
        ShowStatusInCell(grid, 0, 1, p.status);
        expectPainted(grid, 0, p);
    }
    // The registry's painter shows a status that is not evaluated as an empty cell.
    for (const Paint& p : {Paint{0, "", White, Black}, Paint{1, "ONLINE", Green, Black}, Paint{2, "OFFLINE", Red, White},
                           Paint{3, "IGNORED", Yellow, Black}, Paint{5, "", White, Black}}) {
        // ShowStatus paints the node's stored status. Unlike ShowStatusInCell, it shows 0 and 5 as
        // empty white cells.
        KVN().Status(Node, p.status);
        ShowStatus(Node, grid, 0, 1);
        expectPainted(grid, 0, p);
    }
    // Node 9 is not in use and paints as an empty cell.
    ShowStatus(9, grid, 0, 1); // a node not in use
    expectPainted(grid, 0, Paint{0, "", White, Black});
}

TEST_F(KVNNodeStatusTest, ACellOutsideTheGridCostsAnErrorLineAndNothingElse)
{
    Grid grid;
    // The grid has no rows or columns, so cell (2,2) is outside it. The one call writes four error
    // lines and throws nothing.
    ShowStatusInCell(grid, 2, 2, Online);
    EXPECT_EQ(errors().count("Error 9 (Subscript out of range) in procedure ShowStatusInCell of Module KVNNetManagerSubs"), 4)
        << errors().constData();
}

} // namespace
