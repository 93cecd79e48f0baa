#include "NodeStatusFixture.h"

#include "platform/grid/Grid.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/RuntimeError.h"
#include "support/QtPrint.h"

#include <gtest/gtest.h>

namespace {

constexpr qint32 Node = 3;

struct clsKVNNodeStatusTest : NodeStatusFixture {
    clsKVNNodeStatusTest() { KVN().NodeName(Node, "Plant Room"); }

    // A frame from the node now, as the message handler records it.
    void frame(qint32 node = Node) { KVN().LastRXTime(node, clock.Now()); }
    void after(int seconds) { clock.advance(qint64(seconds) * 1000); }

    static qint32 input(qint32 node, bool active)
    {
        const quint32 n = quint32(halvex::MakeInputNumber(Settings().NodeBase + node, 0, 0, 0));
        return qint32(active ? n | halvex::ActiveBit : n);
    }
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
        auto* window = new frmKVNNodes;
        window->resize(600, 220);
        window->show();
        PumpUntil([window] { return window->isVisible(); }, 1000);
        return window;
    }
};

TEST_F(clsKVNNodeStatusTest, GoesOfflinePastTheTimeoutAndOnlineWithTheNextFrame)
{
    frame();
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOnline);
    const QByteArray onlineSince = KVN().OnlineAtString(Node);

    after(60); // exactly the time-out: still online
    KVN().UpdateNodeStatus(Node);
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOnline);
    after(1);
    KVN().UpdateNodeStatus(Node);
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOffline);
    KVN().UpdateNodeStatus(Node); // no change, nothing written
    after(120);
    KVN().UpdateNodeStatus(Node);

    KVN().NodeName(Node, "Boiler House");
    frame();
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOnline);
    after(5);
    frame(); // an online node's frames only refresh the time

    EXPECT_EQ(hostRecords(), (QList<halvex::EventRecord>{statusRecord(Node, "Plant Room", false),
                                                         statusRecord(Node, "Plant Room", true),
                                                         statusRecord(Node, "Boiler House", false)}));
    EXPECT_EQ(KVN().OnlineAtString(Node), onlineSince);
    // Each change was announced at once while the host ring was quiet.
    EXPECT_EQ(HostRingCount(), 3);
    EXPECT_TRUE(HostLink().TransferFile.isEmpty());
}

TEST_F(clsKVNNodeStatusTest, LoadingANodeInUseReportsItOnlineOnceAndLeavesItNotEvaluated)
{
    folder.write("Data/00000.kvn", "[2]\r\nUse=-1\r\nNodeName=North\r\n[5]\r\nUse=0\r\nNodeName=Free\r\n"
                                   "[9]\r\nUse=-1\r\nNodeName=South\r\n");
    KVN() = clsKVN{};
    KVN().SetNodesArraySize(Nodes);
    for (qint32 node = 1; node <= Nodes; ++node)
        KVN().LoadKVNNode(node);

    EXPECT_EQ(hostRecords(), (QList<halvex::EventRecord>{statusRecord(2, "North", false), statusRecord(9, "South", false)}));
    EXPECT_EQ(HostRingCount(), 2); // each announced at once while the ring is quiet
    for (const qint32 node : {2, 9}) {
        EXPECT_EQ(KVN().NodeStatus(node), StatusNotEvaluated) << node;
        EXPECT_EQ(KVN().OnlineAtString(node), "10:20:30  14/12/2026") << node;
        EXPECT_EQ(KVN().LastRXTimeString(node), "10:20:30  14/12/2026") << node;
    }
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();

    // Measured afresh from the load: the first frame reports online again,
    // a silent node goes offline after the time-out.
    frame(2);
    after(61);
    KVN().UpdateNodeStatus(9);
    EXPECT_EQ(hostRecords().mid(2),
              (QList<halvex::EventRecord>{statusRecord(2, "North", false), statusRecord(9, "South", true)}));
    EXPECT_EQ(KVN().OnlineAtString(2), "10:20:30  14/12/2026");
}

TEST_F(clsKVNNodeStatusTest, ABusyHostRingHoldsTheTransferFileBack)
{
    for (int i = 0; i < 5; ++i)
        QueueHostMessage("TEXT" + QByteArray::number(i));
    frame();
    EXPECT_EQ(hostRecords().size(), 1);
    EXPECT_EQ(HostRingCount(), 5);
    EXPECT_FALSE(HostLink().TransferFile.isEmpty()); // still collecting, announced later
}

TEST_F(clsKVNNodeStatusTest, ANodeNotInUseIsNeverEvaluated)
{
    KVN().LastRXTime(7, clock.Now().addSecs(-1000));
    KVN().UpdateNodeStatus(7);
    frame(7);
    EXPECT_EQ(KVN().Status(7), StatusNotEvaluated);
    EXPECT_TRUE(transferFiles().isEmpty());
}

TEST_F(clsKVNNodeStatusTest, AnIgnoredNodeIsPaintedButNotReported)
{
    frmKVNNodes* window = openNodeList();
    KVN().IgnoreFlag(Node, true);
    KVN().UpdateNodeStatus(Node);
    EXPECT_EQ(KVN().NodeStatus(Node), StatusIgnored);
    EXPECT_EQ(window->vsfNodes->TextMatrix(Node, NodesWindowParts::ColStatus), "IGNORED");
    EXPECT_TRUE(transferFiles().isEmpty());
}

TEST_F(clsKVNNodeStatusTest, AHostRecordThatFailsStillLeavesTheStatusPaintedAndStored)
{
    frmKVNNodes* window = openNodeList();
    Settings().NodeBase = 4095; // beyond the host's node numbers
    frame();
    EXPECT_TRUE(errors().contains("Error 6 (Overflow) in procedure UpdateNodeStatus of Class Module clsKVN")) << errors().constData();
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOnline);
    EXPECT_EQ(window->vsfNodes->TextMatrix(Node, NodesWindowParts::ColStatus), "ONLINE");
    EXPECT_TRUE(hostRecords().isEmpty());
}

TEST_F(clsKVNNodeStatusTest, StatusIsPaintedOnlyIntoAnOpenNodeList)
{
    frame(); // no window: nothing is opened to paint into
    EXPECT_EQ(WindowFlags().Nodes, nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<frmKVNNodes*>(w), nullptr);

    frmKVNNodes* window = openNodeList();
    Grid& grid = *window->vsfNodes;
    EXPECT_EQ(grid.TextMatrix(Node, NodesWindowParts::ColStatus), "ONLINE"); // drawn by its load
    after(61);
    KVN().UpdateNodeStatus(Node);
    EXPECT_EQ(grid.TextMatrix(Node, NodesWindowParts::ColStatus), "OFFLINE");
    EXPECT_EQ(grid.CellBackColor(Node, NodesWindowParts::ColStatus), QColor(255, 0, 0));
    EXPECT_EQ(grid.CellForeColor(Node, NodesWindowParts::ColStatus), QColor(255, 255, 255));

    WindowFlags().NodesWindowOpen = false; // unloading: the grid is no longer written
    frame();
    EXPECT_EQ(grid.TextMatrix(Node, NodesWindowParts::ColStatus), "OFFLINE");
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOnline);

    WindowFlags().NodesWindowOpen = true;
    window->close();
    EXPECT_FALSE(WindowFlags().NodesWindowOpen);
    EXPECT_EQ(WindowFlags().Nodes, nullptr);
    after(61);
    KVN().UpdateNodeStatus(Node); // the window is gone; nothing to paint, no crash
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOffline);
}

TEST_F(clsKVNNodeStatusTest, TheReceivedCountIsShownOnlyForRowsInView)
{
    frmKVNNodes* window = openNodeList();
    Grid& grid = *window->vsfNodes;
    ASSERT_TRUE(grid.RowIsVisible(1));
    ASSERT_FALSE(grid.RowIsVisible(Nodes));
    KVN().NodeName(1, "In view");
    KVN().NodeName(Nodes, "Out of view");

    KVN().RXmessages(1, 1233);
    KVN().RXmessagesIncrement(1);
    EXPECT_EQ(grid.TextMatrix(1, NodesWindowParts::ColReceived), "1,234");

    KVN().RXmessagesIncrement(Nodes);
    EXPECT_EQ(KVN().RXmessages(Nodes), 1);
    EXPECT_EQ(grid.TextMatrix(Nodes, NodesWindowParts::ColReceived), "");

    grid.scrollToBottom(); // scrolling redraws the rows that come into view
    PumpUntil([&] { return grid.RowIsVisible(Nodes); }, 1000);
    EXPECT_EQ(grid.TextMatrix(Nodes, NodesWindowParts::ColReceived), "1");
    EXPECT_EQ(grid.TextMatrix(Nodes, NodesWindowParts::ColName), "Out of view");

    KVN().RXmessagesIncrement(Nodes + 1); // beyond MaxNodes: nothing at all
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(clsKVNNodeStatusTest, APropertiesWindowFollowsOnlyItsOwnNodeAndPage)
{
    auto* properties = new frmKVNProperties;
    properties->NodeNumber = Node;
    refreshCounter(*properties);
    Grid& grid = *properties->vsfProps;

    properties->ShowPage(PropertiesWindowParts::PageProperties);
    frame();
    EXPECT_EQ(grid.TextMatrix(PropertiesWindowParts::RowOnlineStatus, 1), "ONLINE");
    KVN().RXmessagesIncrement(Node);
    EXPECT_EQ(grid.TextMatrix(7, 1), "1"); // re-read on the signal
    EXPECT_TRUE(properties->labUpdate.Caption().isEmpty());

    properties->ShowPage(PropertiesWindowParts::PageStatus);
    after(61);
    KVN().UpdateNodeStatus(Node);
    EXPECT_EQ(grid.TextMatrix(PropertiesWindowParts::StatusPageStatusRow, 1), "OFFLINE");

    properties->ShowPage(PropertiesWindowParts::PageModuleOptions);
    changes = 0;
    frame(); // status changes: nothing painted on this page...
    EXPECT_EQ(grid.Rows(), 0);
    KVN().RXmessagesIncrement(Node); // ...but a received frame still makes it re-read
    KVN().TXmessagesIncrement(Node);
    EXPECT_EQ(refreshes(), 2);

    changes = 0;
    KVN().NodeName(4, "Other");
    KVN().LastRXTime(4, clock.Now());
    KVN().RXmessagesIncrement(4);
    KVN().TXmessagesIncrement(4);
    EXPECT_EQ(refreshes(), 0);
}

TEST_F(clsKVNNodeStatusTest, TheLastKnownAddressChangesOnlyForANewNonEmptyAddress)
{
    auto* properties = new frmKVNProperties;
    properties->NodeNumber = 5;
    refreshCounter(*properties);

    KVN().LastKnownIP(5, "");
    EXPECT_FALSE(KVN().InUse(5));
    KVN().LastKnownIP(5, "10.1.1.5"); // a free node comes into use and is due for saving
    EXPECT_TRUE(KVN().InUse(5));
    EXPECT_TRUE(KVN().NodeDataNeedsSave(5));
    EXPECT_EQ(refreshes(), 1);

    KVN().NodeDataNeedsSave(5, false);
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
    EXPECT_THROW(KVN().TXmessagesIncrement(Nodes + 1), rt::RuntimeError);
    KVN().TXmessages(Node, std::numeric_limits<qint32>::max());
    EXPECT_THROW(KVN().TXmessagesIncrement(Node), rt::RuntimeError);
    EXPECT_EQ(KVN().TXmessages(Node), std::numeric_limits<qint32>::max());
}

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

TEST_F(clsKVNNodeStatusTest, TheRegistrysPainterShowsANodeNotEvaluatedAsAnEmptyCell)
{
    Grid grid;
    grid.SetRows(1);
    grid.SetCols(2);
    for (const Paint& p : {Paint{0, "", White, Black}, Paint{1, "ONLINE", Green, Black}, Paint{2, "OFFLINE", Red, White},
                           Paint{3, "IGNORED", Yellow, Black}, Paint{5, "", White, Black}}) {
        grid.SetCellBackColor(0, 1, Qt::blue);
        KVN().Status(Node, p.status);
        KVN().ShowStatus(Node, grid, 0, 1);
        expectPainted(grid, 0, p);
    }
    KVN().Status(9, StatusOnline);
    KVN().ShowStatus(9, grid, 0, 1); // a node not in use
    expectPainted(grid, 0, Paint{0, "", White, Black});
}

TEST_F(clsKVNNodeStatusTest, ACellOutsideTheGridCostsAnErrorLineAndNothingElse)
{
    Grid grid;
    KVN().ShowStatus(Node, grid, 2, 2);
    EXPECT_EQ(errors().count("Error 9 (Subscript out of range) in procedure ShowStatus of Class Module clsKVN"), 4)
        << errors().constData();
}

} // namespace
