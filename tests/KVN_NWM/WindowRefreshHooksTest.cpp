// The window refresh hooks and the node list's own refresh: what a poll
// paints into the open node list and properties windows, status cells,
// value cells greyed out, and rows out of view brought up to date when they
// come into view.
#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/WindowRefreshHooks.h"
#include "NodeStatusFixture.h"

#include <gtest/gtest.h>

namespace {

using NodeCols = NodesWindowParts;
using Props = PropertiesWindowParts;

struct WindowRefreshHooksTest : NodeStatusFixture {
    // A node list with the first rows in view and the last ones not.
    frmKVNNodes* openNodeList()
    {
        auto* window = new frmKVNNodes;
        window->resize(600, 220);
        window->show();
        PumpUntil([window] { return window->isVisible(); }, 1000);
        return window;
    }
    frmKVNProperties* openProperties(qint32 node, qint16 page = Props::PageProperties)
    {
        auto* window = new frmKVNProperties;
        window->NodeNumber = node;
        window->ShowPage(page);
        return window;
    }
    static void inUse(qint32 node) { KVN().NodeName(node, "node " + QByteArray::number(node)); }
    static QByteArray nodeType(const frmKVNNodes* w, qint32 node) { return w->vsfNodes->TextMatrix(node, NodeCols::ColType); }
    static QByteArray nodeAddress(const frmKVNNodes* w, qint32 node)
    {
        return w->vsfNodes->TextMatrix(node, NodeCols::ColAddress);
    }
    static QByteArray propsValue(const frmKVNProperties* w, int row) { return w->vsfProps->TextMatrix(row, 1); }
};

TEST_F(WindowRefreshHooksTest, StatusCellsShowEveryCodeInItsColours)
{
    struct Case {
        qint16 status;
        QByteArray text;
        QColor back, fore;
    } cases[] = {
        {0, "?", QColor(255, 255, 255), QColor(0, 0, 0)},
        {1, "ONLINE", QColor(0, 255, 0), QColor(0, 0, 0)},
        {2, "OFFLINE", QColor(255, 0, 0), QColor(255, 255, 255)},
        {3, "IGNORED", QColor(255, 255, 0), QColor(0, 0, 0)},
        {5, "NOT IN USE", QColor(0, 255, 255), QColor(0, 0, 0)},
        {4, "???", QColor(255, 255, 255), QColor(0, 0, 0)},
        {7, "???", QColor(255, 255, 255), QColor(0, 0, 0)},
        {9, "???", QColor(255, 255, 255), QColor(0, 0, 0)},
    };
    Grid grid;
    grid.SetRows(2);
    grid.SetCols(3);
    for (const Case& c : cases) {
        grid.SetCellForeColor(1, 2, Qt::blue); // a previous look is replaced whole
        ShowStatusInCell(grid, 1, 2, c.status);
        EXPECT_EQ(grid.TextMatrix(1, 2), c.text) << c.status;
        EXPECT_EQ(grid.CellBackColor(1, 2), c.back) << c.status;
        EXPECT_EQ(grid.CellForeColor(1, 2), c.fore) << c.status;
        EXPECT_EQ(grid.CellAlignment(1, 2), Grid::AlignCenterTop) << c.status;
    }

    // Each of the four writes that fails costs one error line.
    ShowStatusInCell(grid, 2, 2, StatusOnline);
    EXPECT_EQ(errors().count("Error 9 (Subscript out of range) in procedure ShowStatusInCell of Module "
                             "KVNNetManagerSubs"),
              4)
        << errors().constData();
}

TEST_F(WindowRefreshHooksTest, WithNoWindowOpenThePollHooksWriteNothingAndOpenNothing)
{
    UpdateWindowNodeType(3, "HV");
    UpdateWindowIPAddress(3, "10.1.1.3");
    EXPECT_EQ(WindowFlags().Nodes, nullptr);
    EXPECT_EQ(WindowFlags().Properties, nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_TRUE(!qobject_cast<frmKVNNodes*>(w) && !qobject_cast<frmKVNProperties*>(w));
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(WindowRefreshHooksTest, APollFillsAnEmptyTypeCellAndReplacesTheAddress)
{
    inUse(3);
    frmKVNNodes* list = openNodeList();
    frmKVNProperties* properties = openProperties(3);
    ASSERT_EQ(nodeType(list, 3), "");
    ASSERT_EQ(propsValue(properties, Props::RowNodeType), "");

    UpdateWindowNodeType(3, "");
    UpdateWindowIPAddress(3, "");
    EXPECT_EQ(nodeType(list, 3), "");
    EXPECT_EQ(nodeAddress(list, 3), "");
    EXPECT_EQ(propsValue(properties, Props::RowReportedAddress), "");

    UpdateWindowNodeType(3, "HV");
    UpdateWindowIPAddress(3, "10.1.1.3");
    EXPECT_EQ(nodeType(list, 3), "KVN:" + GetPanelTypeName("HV"));
    EXPECT_EQ(propsValue(properties, Props::RowNodeType), GetPanelTypeName("HV"));
    EXPECT_EQ(nodeAddress(list, 3), "10.1.1.3");
    EXPECT_EQ(propsValue(properties, Props::RowReportedAddress), "10.1.1.3");

    // A type once shown stays; the address follows every poll.
    UpdateWindowNodeType(3, "ZI");
    UpdateWindowIPAddress(3, "10.1.1.33");
    EXPECT_EQ(nodeType(list, 3), "KVN:" + GetPanelTypeName("HV"));
    EXPECT_EQ(propsValue(properties, Props::RowNodeType), GetPanelTypeName("HV"));
    EXPECT_EQ(nodeAddress(list, 3), "10.1.1.33");
    EXPECT_EQ(propsValue(properties, Props::RowReportedAddress), "10.1.1.33");
}

TEST_F(WindowRefreshHooksTest, ARowOutOfViewGetsNothingButThePropertiesWindowDoes)
{
    frmKVNNodes* list = openNodeList();
    ASSERT_FALSE(list->vsfNodes->RowIsVisible(Nodes));
    frmKVNProperties* properties = openProperties(Nodes);

    UpdateWindowNodeType(Nodes, "GE");
    UpdateWindowIPAddress(Nodes, "10.1.1.16");
    EXPECT_EQ(nodeType(list, Nodes), "");
    EXPECT_EQ(nodeAddress(list, Nodes), "");
    EXPECT_EQ(propsValue(properties, Props::RowNodeType), GetPanelTypeName("GE"));
    EXPECT_EQ(propsValue(properties, Props::RowReportedAddress), "10.1.1.16");
}

TEST_F(WindowRefreshHooksTest, ThePropertiesWindowTakesOnlyItsOwnNodeOnItsPropertiesPage)
{
    frmKVNProperties* properties = openProperties(7);
    UpdateWindowNodeType(8, "HV");
    UpdateWindowIPAddress(8, "10.1.1.8");
    EXPECT_EQ(propsValue(properties, Props::RowNodeType), "");
    EXPECT_EQ(propsValue(properties, Props::RowReportedAddress), "");

    for (qint16 page : {Props::PageStatus, Props::PageModuleOptions}) {
        properties->ShowPage(page);
        const int rows = properties->vsfProps->Rows();
        QByteArrayList before;
        for (int row = 0; row < rows; ++row)
            before << propsValue(properties, row);
        UpdateWindowNodeType(7, "HV");
        UpdateWindowIPAddress(7, "10.1.1.7");
        for (int row = 0; row < rows; ++row)
            EXPECT_EQ(propsValue(properties, row), before[row]) << "page " << page << " row " << row;
    }
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(WindowRefreshHooksTest, TheNodeListIsPaintedWhileOpenAndNotOnceClosed)
{
    inUse(2);
    frmKVNNodes* list = openNodeList();
    UpdateWindowIPAddress(2, "10.1.1.2");
    EXPECT_EQ(nodeAddress(list, 2), "10.1.1.2");

    list->close();
    PumpFor(50);
    EXPECT_FALSE(WindowFlags().NodesWindowOpen);
    UpdateWindowIPAddress(2, "10.1.1.22"); // the window is gone: nothing to write, nothing opened
    UpdateWindowNodeType(2, "HV");
    EXPECT_EQ(WindowFlags().Nodes, nullptr);
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(WindowRefreshHooksTest, RowsOutOfViewAreBroughtUpToDateWhenTheyComeIntoView)
{
    inUse(Nodes);
    frmKVNNodes* list = openNodeList();
    Grid& grid = *list->vsfNodes;
    ASSERT_FALSE(grid.RowIsVisible(Nodes));

    // A poll the hooks could not show while the row was out of view.
    KVN().ModuleType(Nodes, "HV");
    KVN().ReportedAddress(Nodes, "10.1.1.16");
    UpdateWindowNodeType(Nodes, "HV");
    UpdateWindowIPAddress(Nodes, "10.1.1.16");
    ASSERT_EQ(nodeAddress(list, Nodes), "");

    grid.scrollToBottom();
    PumpUntil([&] { return grid.RowIsVisible(Nodes); }, 1000);
    EXPECT_EQ(nodeType(list, Nodes), "KVN:" + GetPanelTypeName("HV"));
    EXPECT_EQ(nodeAddress(list, Nodes), "10.1.1.16");
    EXPECT_EQ(grid.TextMatrix(Nodes, NodeCols::ColName), "node 16");
}

TEST_F(WindowRefreshHooksTest, AGrowingWindowAndREFRESHRedrawTheRowsInView)
{
    frmKVNNodes* list = openNodeList();
    Grid& grid = *list->vsfNodes;
    ASSERT_FALSE(grid.RowIsVisible(Nodes));
    inUse(1);
    inUse(Nodes);
    KVN().ReportedAddress(1, "10.1.1.1");
    KVN().ReportedAddress(Nodes, "10.1.1.16");

    list->labAction.SetCaption("OTHER"); // only "REFRESH" redraws
    EXPECT_EQ(nodeAddress(list, 1), "");
    EXPECT_TRUE(list->labAction.Caption().isEmpty());
    list->labAction.SetCaption("REFRESH");
    EXPECT_EQ(nodeAddress(list, 1), "10.1.1.1");
    EXPECT_EQ(nodeAddress(list, Nodes), ""); // out of view
    EXPECT_TRUE(list->labAction.Caption().isEmpty());

    list->resize(600, 1200);
    PumpUntil([&] { return grid.RowIsVisible(Nodes); }, 1000);
    EXPECT_EQ(nodeAddress(list, Nodes), "10.1.1.16");

    KVN().DeleteKVNNode(1); // a node no longer in use is emptied
    list->labAction.SetCaption("REFRESH");
    EXPECT_EQ(grid.TextMatrix(1, NodeCols::ColName), "");
    EXPECT_EQ(nodeAddress(list, 1), "");
}

TEST_F(WindowRefreshHooksTest, TheNodeListKeepsItsSelectedRow)
{
    folder.write("KVNMan.ini", "[Window]\r\nNodeRow=4\r\n");
    frmKVNNodes* list = openNodeList();
    EXPECT_EQ(list->vsfNodes->Row(), 4);
    list->vsfNodes->SetRow(9);
    list->close();
    EXPECT_TRUE(folder.read("KVNMan.ini").contains("NodeRow=9")) << folder.read("KVNMan.ini").constData();
}

TEST_F(WindowRefreshHooksTest, GreyLineOutMarksTheValueCell)
{
    Grid grid;
    grid.SetRows(3);
    grid.SetCols(2);
    GreyLineOut(grid, 1, false);
    EXPECT_EQ(grid.CellBackColor(1, 1), QColor(255, 192, 192));
    EXPECT_FALSE(grid.CellBackColor(1, 0).isValid()); // the label cell is left alone
    GreyLineOut(grid, 1, true);
    EXPECT_EQ(grid.CellBackColor(1, 1), QColor(255, 255, 255));

    GreyLineOut(grid, 3, true);
    EXPECT_TRUE(errors().contains("GreyLineOutError 9 (Subscript out of range) in procedure GreyLineOut of Module "
                                  "KVNNetManagerSubs"))
        << errors().constData();
}

} // namespace
