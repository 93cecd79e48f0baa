// The node table window and its rules: the rules without a window, then the
// window driven through its controls against an in-process Tandrel whose
// nodes are loopback connections sending real frames.
#include "InProcessTandrel.h"

#include "PXO_NWM/PXOFrame.h"
#include "PXO_NWM/PXONodeEdits.h"
#include "PXO_NWM/Tandrel.h"
#include "PXO_NWM/windows/TandrelWindows.h"
#include "PXO_NWM/windows/frmPXONodes.h"
#include "PXO_NWM/windows/frmPXOResetNode.h"
#include "PXO_NWM/windows/frmPXOReverse.h"
#include "PXO_NWM/windows/frmTandrel.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "common/windows/FormRoutines.h"
#include "platform/grid/Grid.h"
#include "platform/runtime/Paths.h"
#include "support/Pump.h"

#include <QHostAddress>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpSocket>

using namespace pxonodes;

namespace {
using Col = PXONodeTable::Column;

struct PXONodeRulesTest : PXOFixture {};

// EditedText(column, old, typed) gives the text that stands. A number outside an octet's 0..255 or
// the node's range keeps the old "7". Empty text stands. Text that is no number is not
// range-checked, and Location and Messages take anything.
TEST_F(PXONodeRulesTest, AnEditThatLeavesItsRangeGetsItsTextBack)
{
    struct Case {
        int column;
        QByteArray typed, stands;
    } cases[] = {
        {Col::Octet1, "300", "7"},   {Col::Octet1 + 1, "255", "255"}, {Col::Octet4, "0", "0"},
        {Col::Octet4, "", ""},       {Col::Node, "-5", "7"},          {Col::Node, "2048", "7"},
        {Col::Node, "2047", "2047"}, {Col::Node, "abc", "abc"},       {Col::Node, "", ""},
        {Col::Location, "-5 or 9999", "-5 or 9999"}, {Col::Messages, "x", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditedText(c.column, "7", c.typed), c.stands) << c.column << " " << c.typed.constData();
    // Status is never edited; Messages is.
    EXPECT_FALSE(MayEdit(Col::Status));
    EXPECT_TRUE(MayEdit(Col::Messages));
}

// The first flag is set for every row from 1 up. The other two need a node number above 0 and a
// status other than OFFLINE, and "12ab" does not count as a number here. Row 0 and -1 give all
// flags false.
TEST_F(PXONodeRulesTest, ResetAndReverseNeedANodeNumberThatIsNotOffline)
{
    struct Case {
        QByteArray node, status;
        Buttons expected;
    } cases[] = {
        {"5", "", {true, true, true}},     {"5", "ONLINE", {true, true, true}}, {"5", "OFFLINE", {true, false, false}},
        {"0", "ONLINE", {true, false, false}}, {"", "", {true, false, false}}, {"12ab", "", {true, false, false}},
    };
    for (const Case& c : cases) {
        NodeTable().SetCell(3, Col::Node, c.node);
        NodeTable().SetCell(3, Col::Status, c.status);
        EXPECT_EQ(SetButtons(NodeTable(), 3), c.expected) << c.node.constData() << " " << c.status.constData();
    }
    EXPECT_EQ(SetButtons(NodeTable(), 0), Buttons{});
    EXPECT_EQ(SetButtons(NodeTable(), -1), Buttons{});
}

TEST_F(PXONodeRulesTest, OnlyAWholeAddressOfAnAllowedRowReachesAReset)
{
    // A whole address is four dot-separated parts of digits only, each at most 255, with leading
    // zeros allowed and nothing before or after.
    for (const QByteArray& good : {"192.168.1.5", "10.0.0.255", "192.168.001.010"})
        EXPECT_TRUE(IsWholeAddress(good)) << good.constData();
    for (const QByteArray& bad : {"192..1.5", "...", "1.2.3", "1.2.3.256", "1.2.3.4.5", "1.2.3.4 ", "a.b.c.d", ""})
        EXPECT_FALSE(IsWholeAddress(bad)) << bad.constData();

    addNode(1, "7", "192.168.1.7");
    addNode(2, "7", "192.168.1.8"); // the same number again: the shortcut takes the first entry
    addNode(3, "9", "192..1.9");
    // ResetAddress uses the row's own address; ResetShortcutAddress uses the first entry with the
    // row's node number.
    EXPECT_EQ(ResetAddress(NodeTable(), 2), "192.168.1.8");
    EXPECT_EQ(ResetShortcutAddress(NodeTable(), 2), "192.168.1.7");
    EXPECT_EQ(ResetAddress(NodeTable(), 3), std::nullopt);
    EXPECT_EQ(ResetShortcutAddress(NodeTable(), 3), std::nullopt);
    // A node gone silent: the button refuses it, the shortcut does not.
    NodeTable().SetCell(1, Col::Status, "OFFLINE");
    EXPECT_EQ(ResetAddress(NodeTable(), 1), std::nullopt);
    EXPECT_EQ(ResetShortcutAddress(NodeTable(), 1), "192.168.1.7");
}

TEST_F(PXONodeRulesTest, TheResetShortcutTakesAnyNodeRowWithANodeNumberAboveZeroWhateverItsStatus)
{
    struct Case {
        int row;
        QByteArray node, status;
        bool allowed;
    } cases[] = {
        {3, "5", "OFFLINE", true}, {3, "5", "ONLINE", true}, {3, "5", "", true},
        {127, "5", "OFFLINE", true}, {3, "12ab", "", true}, // its numeric value, 12
        {3, "0", "ONLINE", false}, {3, "", "", false},      {3, "-5", "", false},
        {3, "abc", "", false},     {0, "5", "", false},     {128, "5", "", false},
    };
    for (const Case& c : cases) {
        NodeTable().Reset();
        // Row 128 is past the last row and so is left unset; row 127 is the last row that can be
        // set.
        if (c.row <= PXONodeTable::Rows) {
            NodeTable().SetCell(c.row, Col::Node, c.node);
            NodeTable().SetCell(c.row, Col::Status, c.status);
        }
        EXPECT_EQ(ShortcutMayReset(NodeTable(), c.row), c.allowed)
            << c.row << " " << c.node.constData() << " " << c.status.constData();
    }
}

TEST_F(PXONodeRulesTest, SortPutsEntriesInNodeOrderThenByFirstOctetWithFreeRowsAfter)
{
    addNode(5, "30", "10.0.0.30");
    addNode(2, "10", "10.0.0.10");
    addNode(9, "20", "12.0.0.20");
    addNode(11, "20", "11.0.0.21");
    NodeTable().SortRows(Col::Node);
    // Node 20 appears twice, and first octet 11 sorts before 12; the entry that was in row 11
    // comes second.
    const QByteArrayList expected{"10.0.0.10", "11.0.0.21", "12.0.0.20", "10.0.0.30"};
    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(NodeTable().AddressText(row), expected[row - 1]);
    // All four entries fill rows 1 to 4, and the free rows follow.
    EXPECT_FALSE(NodeTable().IsEntry(5));
}

// ---- the window against an in-process Tandrel -----------------------------------

struct PXONodeWindowTest : InProcessTandrel {
    PXONodeWindowTest()
    {
        // Every message box is recorded as "title: text" and answered with the chosen button. A
        // box without that button is answered with Ok.
        FormHooks().runMessageBox = [this](QMessageBox& box) {
            boxes << box.windowTitle() + ": " + box.text();
            (box.button(answer) ? box.button(answer) : box.button(QMessageBox::Ok))->click();
        };
        EXPECT_TRUE(tandrel.Start());
        SubscribeTandrelWindows(tandrel, window);
    }
    ~PXONodeWindowTest() override
    {
        // Both hooks point into this fixture, so they are cleared before it goes.
        FormHooks().runMessageBox = nullptr;
        WindowHooks().ShowNodes = nullptr;
    }
    Grid& grid() { return *window.vsfNodes; }
    void select(int row, int col = 0) { grid().setCurrentIndex(grid().model()->index(row, col)); }
    // Types into a cell as the operator does: the in-place editor opens,
    // takes the keys and is closed with Enter.
    void type(int row, int col, const QString& keys)
    {
        // The editor opens through the grid, so the column's edit mask filters each key as an
        // operator's would.
        QLineEdit* editor = openEditor(row, col);
        ASSERT_NE(editor, nullptr);
        // Select-all then Backspace empties the editor before typing.
        editor->selectAll();
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(editor, &erase);
        for (QChar c : keys) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(editor, &press);
        }
        pressEnter(editor);
    }
    QLineEdit* openEditor(int row, int col)
    {
        select(row, col);
        grid().edit(grid().model()->index(row, col));
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : grid().viewport()->findChildren<QLineEdit*>())
            if (e->isVisibleTo(&grid()))
                editor = e; // an editor closed before waits hidden for its deletion
        return editor;
    }
    static void pressEnter(QLineEdit* editor)
    {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(editor, &enter);
        // Deleting the closed editor now keeps the next openEditor from finding it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the editor goes
        QCoreApplication::processEvents();
    }
    void shortcut(Qt::KeyboardModifiers held)
    {
        // The shortcut acts on the key's release over the grid, with the modifiers held.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_R, held);
        QCoreApplication::sendEvent(&grid(), &release);
    }
    QStringList boxes;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    frmPXONodes window{NodeTable(), tandrel.Supervision, tandrel.NodeReset, tandrel.Reverse};
};

TEST_F(PXONodeWindowTest, ShowsTheTableWithItsTemplateAndMergedHeader)
{
    EXPECT_EQ(window.windowTitle(), "TCP/IP Node Configuration and Status");
    // A header row plus 127 node rows; eight columns with the address over four.
    EXPECT_EQ(grid().Rows(), 128);
    EXPECT_EQ(grid().Cols(), 8);
    // The header cell over the four octet columns is merged from column 1 to 4.
    const Grid::CellRange header = grid().MergedRange(0, 2);
    EXPECT_EQ(header.col1, 1);
    EXPECT_EQ(header.col2, 4);
    EXPECT_EQ(grid().TextMatrix(0, 7), "Messages");
    // Widths from the template's caption lengths: Node 10, octets 5, Location 54.
    EXPECT_EQ(grid().ColWidth(1), grid().ColWidth(4));
    EXPECT_GT(grid().ColWidth(0), grid().ColWidth(1));
    EXPECT_GT(grid().ColWidth(5), 3 * grid().ColWidth(0));
    EXPECT_EQ(grid().TextMatrix(2, 5), "Stairs");
    // Each octet column carries OctetEditMask.
    EXPECT_EQ(grid().ColEditMask(1), OctetEditMask);
}

TEST_F(PXONodeWindowTest, TheMainWindowShowsTheProgramsTitle)
{
    const ProgramProfile started = Program();
    SetProgram(ProgramProfile{}); // as in main: the window is made before the start names the program
    frmTandrel main(tandrel);
    SetProgram(started);
    main.show();
    EXPECT_EQ(main.windowTitle(), "TCP v2 Network Manager");
    main.hide();
}

TEST_F(PXONodeWindowTest, StatusColoursAndMessageCountsFollowTheNodesFrames)
{
    window.show();
    auto node3 = connectNode("127.0.1.3");
    for (int id = 1; id <= 3; ++id)
        node3->write(pxo::MakeNewMessage("POL", id));
    ASSERT_TRUE(PumpUntil([&] { return NodeTable().NodeRow(1).rxCount == 3; }));
    clock.advance(61'000);
    // A single tick copies the counts to the grid while the window is shown.
    tandrel.Supervision.tmrNodes_Timer(); // a tick refreshes the counts while shown
    EXPECT_EQ(grid().TextMatrix(1, Col::Messages), "3");
    for (int tick = 0; tick < PXONodeStatus::TicksPerPass; ++tick)
        tandrel.Supervision.tmrNodes_Timer();
    // Node 4 never spoke: OFFLINE, white on red; node 3 spoke 61 s ago too.
    EXPECT_EQ(grid().TextMatrix(2, Col::Status), "OFFLINE");
    EXPECT_EQ(grid().CellBackColor(2, Col::Status), QColor(255, 0, 0));
    EXPECT_EQ(grid().CellForeColor(2, Col::Status), QColor(Qt::white));

    node3->write(pxo::MakeNewMessage("POL", 4));
    // A frame from an OFFLINE node turns it ONLINE at once, and its cell goes green.
    ASSERT_TRUE(PumpUntil([&] { return grid().TextMatrix(1, Col::Status) == "ONLINE"; }));
    EXPECT_EQ(grid().CellBackColor(1, Col::Status), QColor(0, 255, 0));
    EXPECT_EQ(grid().CellForeColor(1, Col::Status), QColor(Qt::black));

    // Hidden, the counts stay as they were shown; the statuses go on.
    window.close();
    EXPECT_FALSE(window.isVisible());
    node3->write(pxo::MakeNewMessage("POL", 5));
    ASSERT_TRUE(PumpUntil([&] { return NodeTable().NodeRow(1).rxCount == 5; }));
    tandrel.Supervision.tmrNodes_Timer();
    // With the window hidden the count reaches 5, yet the grid keeps the 3 it last showed.
    EXPECT_EQ(grid().TextMatrix(1, Col::Messages), "3");
}

TEST_F(PXONodeWindowTest, EditsStandOrArePutBackAndChangeTheLiveTable)
{
    // The second octet was "0"; 300 is out of range, so "0" stands in both the table and the grid.
    type(1, Col::Octet1 + 1, "300");
    EXPECT_EQ(NodeTable().Cell(1, Col::Octet1 + 1), "0");
    EXPECT_EQ(grid().TextMatrix(1, Col::Octet1 + 1), "0");
    type(1, Col::Octet4, "-9"); // the minus never reaches the cell
    EXPECT_EQ(NodeTable().Cell(1, Col::Octet4), "9");
    type(1, Col::Node, "2048");
    EXPECT_EQ(NodeTable().Cell(1, Col::Node), "3");
    type(1, Col::Node, "2047");
    EXPECT_EQ(NodeTable().GetAddressByNodeNumber(2047), "127.0.1.9");
    type(1, Col::Location, "Plant room, east");
    EXPECT_EQ(NodeTable().Cell(1, Col::Location), "Plant room, east");

    // Status cells are not edited.
    select(1, Col::Status);
    // The edit request on a Status cell opens no editor.
    grid().edit(grid().model()->index(1, Col::Status));
    EXPECT_FALSE(grid().Editing());

    // Edited to empty the row is free; Reset and Reverse follow the edit.
    type(2, Col::Node, "");
    EXPECT_FALSE(NodeTable().IsEntry(2));
    EXPECT_EQ(NodeTable().Cell(2, Col::Location), "Stairs");
    EXPECT_TRUE(window.cmdDelete->isEnabled());
    EXPECT_FALSE(window.cmdReset->isEnabled());
    EXPECT_FALSE(window.cmdReverse->isEnabled());
    // Row 0 is the header, so Delete is disabled there.
    select(0, 0);
    EXPECT_FALSE(window.cmdDelete->isEnabled());
}

// A talking node's row is refreshed while the operator types in it: the
// count and the status follow, the cell being edited keeps the typing.
TEST_F(PXONodeWindowTest, RefreshesOfARowLeaveTheCellBeingEditedAlone)
{
    window.show();
    QLineEdit* editor = openEditor(1, Col::Location);
    ASSERT_NE(editor, nullptr);
    editor->setText("Plant ro");

    NodeTable().NodeRowForUpdate(1).rxCount = 7;
    tandrel.Supervision.tmrNodes_Timer(); // the count's refresh
    NodeTable().SetCell(1, Col::Status, "ONLINE");

    EXPECT_TRUE(grid().Editing());
    EXPECT_EQ(editor->text(), "Plant ro");
    EXPECT_EQ(grid().TextMatrix(1, Col::Messages), "7");
    EXPECT_EQ(grid().TextMatrix(1, Col::Status), "ONLINE");
    EXPECT_EQ(grid().CellBackColor(1, Col::Status), QColor(0, 255, 0));

    editor->setText("Plant room");
    pressEnter(editor);
    EXPECT_EQ(NodeTable().Cell(1, Col::Location), "Plant room");
    EXPECT_EQ(grid().TextMatrix(1, Col::Location), "Plant room");
}

TEST_F(PXONodeWindowTest, DeleteAsksAndEmptiesTheWholeRow)
{
    // Row 2 is marked OFFLINE, so the white background after the delete shows the row's colour was
    // cleared too.
    NodeTable().SetCell(2, Col::Status, "OFFLINE");
    select(2);
    // Answered No, the box appears and the row stays an entry.
    answer = QMessageBox::No;
    window.cmdDelete->click();
    EXPECT_EQ(boxes, QStringList{"NODE DELETION: Are you sure you wish to delete all settings for Node 4"});
    EXPECT_TRUE(NodeTable().IsEntry(2));

    answer = QMessageBox::Yes;
    window.cmdDelete->click();
    for (int col = 0; col < PXONodeTable::Columns; ++col)
        EXPECT_EQ(grid().TextMatrix(2, col), "") << col;
    EXPECT_EQ(grid().CellBackColor(2, Col::Status), QColor(Qt::white));
}

TEST_F(PXONodeWindowTest, ApplyWritesCloseBoxKeepsEditsCancelReadsTheFileAgain)
{
    window.show();
    type(1, Col::Location, "Applied");
    window.cmdApply->click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(folder.read("TCPv2.nod").contains("Applied"));
    // Apply moves the previous file, which still had "Lobby", into the backup.
    EXPECT_TRUE(folder.read("Data/TCPv2.bak").contains("Lobby"));

    type(1, Col::Location, "Not applied");
    window.close(); // the close box hides
    EXPECT_FALSE(window.isVisible());
    // The hook shows the same window again with the unsaved edit still there.
    WindowHooks().ShowNodes();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(grid().TextMatrix(1, Col::Location), "Not applied");

    // Cancel hides the window and reads the file again, so the last applied text returns.
    window.cmdCancel->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(grid().TextMatrix(1, Col::Location), "Applied");
}

TEST_F(PXONodeWindowTest, SortButtonOrdersTheGrid)
{
    addNode(5, "30", "10.0.0.30");
    addNode(9, "1", "10.0.0.1");
    window.cmdSort->click();
    // Node 30 and node 1 join nodes 3 and 4, sorted by number, and a free row follows.
    const QByteArrayList nodes{"1", "3", "4", "30", ""};
    for (int row = 1; row <= 5; ++row)
        EXPECT_EQ(grid().TextMatrix(row, Col::Node), nodes[row - 1]) << row;
}

TEST_F(PXONodeWindowTest, ResetAndReverseOpenTheirDialogsForTheCurrentRow)
{
    select(2);
    window.cmdReset->click();
    EXPECT_TRUE(window.ResetDialog().isVisible());
    // The dialogs take row 2's address and node number, node 4.
    EXPECT_EQ(window.ResetDialog().sIP, "127.0.1.4");
    window.ResetDialog().close();

    window.cmdReverse->click();
    EXPECT_TRUE(window.ReverseDialog().isVisible());
    EXPECT_EQ(window.ReverseDialog().NodeNumber, 4);
    window.ReverseDialog().close();
}

TEST_F(PXONodeWindowTest, AMalformedAddressNeverReachesTheResetDialog)
{
    // Emptying the second octet makes row 1's address "127..1.3".
    NodeTable().SetCell(1, Col::Octet1 + 1, ""); // 127..1.3
    select(1);
    window.cmdReset->click();
    shortcut(Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(window.ResetDialog().isVisible());
    // The button and the shortcut each give a box and open no dialog.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].startsWith("NODE RESET: Node 3 has no complete IP address (127..1.3)")) << boxes[0].toStdString();
}

// The shortcut is the operator's way to reset a node gone silent: it opens
// the dialog on an OFFLINE row, where the button stays disabled.
TEST_F(PXONodeWindowTest, TheResetShortcutOpensTheDialogOnAnOfflineRowWhereTheButtonIsGated)
{
    select(2);
    shortcut(Qt::ControlModifier); // Ctrl alone is not the shortcut
    EXPECT_FALSE(window.ResetDialog().isVisible());
    shortcut(Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window.ResetDialog().isVisible());
    EXPECT_EQ(window.ResetDialog().sIP, "127.0.1.4");
    // The dialog opens window-modal over the node window.
    EXPECT_EQ(window.ResetDialog().windowModality(), Qt::WindowModal);
    window.ResetDialog().close();

    NodeTable().SetCell(2, Col::Status, "OFFLINE");
    select(1);
    // Changing the status does not refresh the buttons; moving the current row away and back does.
    select(2); // the buttons follow the current row
    EXPECT_FALSE(window.cmdReset->isEnabled());
    window.cmdReset->click();
    EXPECT_FALSE(window.ResetDialog().isVisible());
    shortcut(Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window.ResetDialog().isVisible());
    EXPECT_EQ(window.ResetDialog().sIP, "127.0.1.4");
    EXPECT_EQ(window.ResetDialog().windowModality(), Qt::WindowModal);
    window.ResetDialog().close();

    NodeTable().SetCell(2, Col::Status, "");
    // Node 0 is no target for the shortcut; it is refused without a box.
    NodeTable().SetCell(2, Col::Node, "0");
    shortcut(Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(window.ResetDialog().isVisible());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(PXONodeWindowTest, TheHostsVerbShowsTheWindowThroughTheHook)
{
    EXPECT_FALSE(window.isVisible());
    HostCommandContext context;
    // The "PXO" verb with "TCPNODESTATUS" shows the window through WindowHooks().ShowNodes, which
    // the fixture clears afterwards.
    ASSERT_TRUE(HostProfile().OnProgramCommand(context, "PXO", "TCPNODESTATUS"));
    EXPECT_TRUE(window.isVisible());
}
} // namespace
