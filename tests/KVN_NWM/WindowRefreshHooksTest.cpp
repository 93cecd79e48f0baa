// What Brennor's node windows show of the registry: status cells, the node
// list's table model over the registry, the properties window following the
// registry's signals, and value cells greyed out.
#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/WindowRefreshHooks.h"
#include "NodeStatusFixture.h"

#include <QBrush>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

using Col = NodeTableModel::Column;
using Props = frmKVNProperties;

// Each test gets NodeStatusFixture's registry, error log and settings folder; the helpers below
// open the windows and drive the registry the way the running program would.
struct WindowRefreshHooksTest : NodeStatusFixture {
    frmKVNNodes* openNodeList()
    {
        // The window is shown and the event loop pumped until it is visible, for up to 30000 ms,
        // so later checks read a window that is really on screen.
        auto* window = new frmKVNNodes;
        window->resize(600, 220);
        window->show();
        PumpUntil([window] { return window->isVisible(); }, 30000);
        return window;
    }
    frmKVNProperties* openProperties(qint32 node, qint16 page = Props::PageProperties)
    {
        // The window is bound to one node; ShowPage chooses which rows its grid holds, and the
        // properties page is the default.
        auto* window = new frmKVNProperties(node);
        window->ShowPage(page);
        return window;
    }
    // Giving a node a name is how these tests put it in use; node 4, for example, is named "node
    // 4".
    static void inUse(qint32 node) { KVN().NodeName(node, "node " + QByteArray::number(node)); }
    // What the module message handler does with a poll's panel code and address.
    static void poll(qint32 node, const QByteArray& panelCode, const QByteArray& address)
    {
        // Each value is stored in the registry before its signal goes out, so a window that reacts
        // to the signal reads the new value and not the old one.
        KVN().ModuleType(node, panelCode);
        emit KVN().nodeTypeReported(node, panelCode);
        KVN().ReportedAddress(node, address);
        emit KVN().nodeAddressReported(node, address);
    }
    // cell reads the text the model holds, while shown goes through data() with a role, as a view
    // would.
    static QByteArray cell(const frmKVNNodes* w, qint32 node, int column) { return w->Model->Text(node, column); }
    static QString shown(const frmKVNNodes* w, qint32 node, int column, int role = Qt::DisplayRole)
    {
        // RowOfNode turns the node number into a row, so the checks do not depend on how nodes map
        // to rows.
        return w->Model->data(w->Model->index(NodeTableModel::RowOfNode(node), column), role).toString();
    }
    // Column 1 is the value column of the properties grid; column 0 holds the labels.
    static QByteArray propsValue(const frmKVNProperties* w, int row) { return w->vsfProps->TextMatrix(row, 1); }

    // Rows and columns the node list's model marks for repainting.
    struct Repaints {
        explicit Repaints(NodeTableModel* model)
        {
            // Each dataChanged is logged as "node:firstColumn-lastColumn"; an update of column 3
            // for node 3 is logged as "3:3-3". The model is the connection's context, so logging
            // stops once the model is gone.
            QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                             [this](const QModelIndex& from, const QModelIndex& to) {
                                 changes << QString("%1:%2-%3").arg(NodeTableModel::NodeOfRow(from.row()))
                                                .arg(from.column())
                                                .arg(to.column());
                             });
        }
        QStringList changes;
    };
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
        // Blue is set before every call, so a colour left over from an earlier look would fail the
        // foreground check.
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

TEST_F(WindowRefreshHooksTest, TheNodeListShowsANodesStatusOnlyOnceEvaluated)
{
    inUse(4);
    frmKVNNodes* list = openNodeList();
    const struct {
        qint16 status;
        const char* text;
        QColor back, fore;
    } cases[] = {
        {StatusNotEvaluated, "", QColor(255, 255, 255), QColor(0, 0, 0)},
        {StatusOnline, "ONLINE", QColor(0, 255, 0), QColor(0, 0, 0)},
        {StatusOffline, "OFFLINE", QColor(255, 0, 0), QColor(255, 255, 255)},
        {StatusIgnored, "IGNORED", QColor(255, 255, 0), QColor(0, 0, 0)},
    };
    for (const auto& c : cases) {
        KVN().NodeStatus(4, c.status);
        EXPECT_EQ(shown(list, 4, Col::ColStatus), c.text) << c.status;
        // The index is built directly so that the background and foreground roles can be read as
        // brushes.
        const QModelIndex at = list->Model->index(NodeTableModel::RowOfNode(4), Col::ColStatus);
        EXPECT_EQ(at.data(Qt::BackgroundRole).value<QBrush>().color(), c.back) << c.status;
        EXPECT_EQ(at.data(Qt::ForegroundRole).value<QBrush>().color(), c.fore) << c.status;
    }
    // A node not in use shows only its number.
    EXPECT_EQ(shown(list, 5, Col::ColNode), "5");
    EXPECT_EQ(shown(list, 5, Col::ColName), "");
    EXPECT_EQ(shown(list, 5, Col::ColStatus), "");
    // The model holds one row for each node, Nodes rows in all, whether or not a node is in use.
    EXPECT_EQ(list->Model->rowCount(), Nodes);
}

TEST_F(WindowRefreshHooksTest, WithNoWindowOpenTheRegistrysNewsOpensNothing)
{
    inUse(3);
    poll(3, "HV", "10.1.1.3");
    KVN().RXmessagesIncrement(3);
    EXPECT_EQ(OpenWindows().Nodes, nullptr);
    EXPECT_EQ(OpenWindows().Properties, nullptr);
    // Every top-level widget is scanned, because a window could have been created without being
    // registered in OpenWindows.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_TRUE(!qobject_cast<frmKVNNodes*>(w) && !qobject_cast<frmKVNProperties*>(w));
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(WindowRefreshHooksTest, APollShowsTheTypeAndAddressAtOnce)
{
    inUse(3);
    frmKVNNodes* list = openNodeList();
    frmKVNProperties* properties = openProperties(3);
    // Repaints is attached after both windows are open, so it records only what the poll below
    // changes.
    Repaints repaints(list->Model);
    ASSERT_EQ(cell(list, 3, Col::ColType), "?"); // the plain name of an empty type code
    ASSERT_EQ(propsValue(properties, Props::RowNodeType), "?"); // no type known yet

    poll(3, "HV", "10.1.1.3");
    EXPECT_EQ(cell(list, 3, Col::ColType), GetPanelTypeName("HV"));
    EXPECT_EQ(cell(list, 3, Col::ColAddress), "10.1.1.3");
    // Two single-column updates arrive in the order poll sends its signals: column 3 for the type,
    // then column 6 for the address.
    EXPECT_EQ(repaints.changes, (QStringList{"3:3-3", "3:6-6"}));
    EXPECT_EQ(propsValue(properties, Props::RowNodeType), GetPanelTypeName("HV"));
    EXPECT_EQ(propsValue(properties, Props::RowReportedAddress), "10.1.1.3");

    // In the properties window a type once shown stays; the address follows every poll.
    poll(3, "ZI", "10.1.1.33");
    EXPECT_EQ(propsValue(properties, Props::RowNodeType), GetPanelTypeName("HV"));
    EXPECT_EQ(propsValue(properties, Props::RowReportedAddress), "10.1.1.33");
    EXPECT_EQ(cell(list, 3, Col::ColAddress), "10.1.1.33");
}

TEST_F(WindowRefreshHooksTest, ThePropertiesWindowTakesOnlyItsOwnNodeOnItsPropertiesPage)
{
    frmKVNProperties* properties = openProperties(7);
    // A poll for node 8 leaves the window of node 7 as it was: type "?" and an empty address.
    poll(8, "HV", "10.1.1.8");
    EXPECT_EQ(propsValue(properties, Props::RowNodeType), "?");
    EXPECT_EQ(propsValue(properties, Props::RowReportedAddress), "");

    // On the other pages every row is saved first; signals for the window's own node must then
    // leave each row exactly as it was.
    for (qint16 page : {Props::PageStatus, Props::PageModuleOptions}) {
        properties->ShowPage(page);
        const int rows = properties->vsfProps->Rows();
        QByteArrayList before;
        for (int row = 0; row < rows; ++row)
            before << propsValue(properties, row);
        emit KVN().nodeTypeReported(7, "HV");
        emit KVN().nodeAddressReported(7, "10.1.1.7");
        for (int row = 0; row < rows; ++row)
            EXPECT_EQ(propsValue(properties, row), before[row]) << "page " << page << " row " << row;
    }
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(WindowRefreshHooksTest, TheNodeListFollowsCountersAndStatusWhileOpenAndNotOnceClosed)
{
    inUse(2);
    frmKVNNodes* list = openNodeList();
    Repaints repaints(list->Model);
    // The received counter changes first and the status second, so column 5 is repainted before
    // column 4.
    KVN().RXmessagesIncrement(2);
    KVN().LastRXTime(2, QDateTime::currentDateTime()); // evaluated ONLINE
    EXPECT_EQ(cell(list, 2, Col::ColReceived), "1");
    EXPECT_EQ(cell(list, 2, Col::ColStatus), "ONLINE");
    EXPECT_EQ(repaints.changes, (QStringList{"2:5-5", "2:4-4"}));

    // The event loop is pumped for 50 ms so the close is fully handled and the open-window flag is
    // cleared.
    list->close();
    PumpFor(50);
    EXPECT_FALSE(WindowFlags().NodesWindowOpen);
    poll(2, "HV", "10.1.1.22"); // the window is gone: nothing to write, nothing opened
    EXPECT_EQ(OpenWindows().Nodes, nullptr);
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(WindowRefreshHooksTest, REFRESHReadsEveryRowAgain)
{
    frmKVNNodes* list = openNodeList();
    int resets = 0;
    QObject::connect(list->Model, &QAbstractItemModel::modelReset, list, [&] { ++resets; });
    // The label serves as a command channel. Any caption is cleared after it is read, and only
    // "REFRESH" resets the model, exactly once.
    list->labAction.SetCaption("OTHER"); // only "REFRESH" reads the rows again
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(list->labAction.Caption().isEmpty());
    list->labAction.SetCaption("REFRESH");
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(list->labAction.Caption().isEmpty());

    inUse(1);
    // Deleting a node that was named empties its name cell.
    KVN().DeleteKVNNode(1); // a node no longer in use is emptied
    EXPECT_EQ(cell(list, 1, Col::ColName), "");
}

TEST_F(WindowRefreshHooksTest, TheNodeListKeepsItsSelectedRow)
{
    // The selected row is read from the ini file when the window opens and written back when it
    // closes.
    folder.write("KVNMan.ini", "[Window]\r\nNodeRow=4\r\n");
    frmKVNNodes* list = openNodeList();
    EXPECT_EQ(list->SelectedNode(), 4);
    list->SelectNode(9);
    list->close();
    EXPECT_TRUE(folder.read("KVNMan.ini").contains("NodeRow=9")) << folder.read("KVNMan.ini").constData();
}

TEST_F(WindowRefreshHooksTest, GreyLineOutMarksTheValueCell)
{
    Grid grid;
    grid.SetRows(3);
    grid.SetCols(2);
    // With false the value cell is marked pink (255, 192, 192); with true it goes back to white.
    GreyLineOut(grid, 1, false);
    EXPECT_EQ(grid.CellBackColor(1, 1), QColor(255, 192, 192));
    // An invalid colour means the label cell's back colour was never set.
    EXPECT_FALSE(grid.CellBackColor(1, 0).isValid()); // the label cell is left alone
    GreyLineOut(grid, 1, true);
    EXPECT_EQ(grid.CellBackColor(1, 1), QColor(255, 255, 255));

    // Row 3 lies outside a grid of three rows (0 to 2), so the error is logged under this
    // procedure's name.
    GreyLineOut(grid, 3, true);
    EXPECT_TRUE(errors().contains("GreyLineOutError 9 (Subscript out of range) in procedure GreyLineOut of Module "
                                  "KVNNetManagerSubs"))
        << errors().constData();
}

} // namespace
