// The grid control: cells, columns, rows, merging, sizing, saving and
// in-place editing, driven headless.
#include "platform/grid/Grid.h"
#include "platform/grid/GridModel.h"
#include "platform/runtime/RuntimeError.h"
#include "support/Failure.h"
#include "support/Pump.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The application comes before any widget of a fixture.
struct WithApplication {
    WithApplication() { EnsureApplication(); }
};

// Base classes are constructed before members, so listing WithApplication as a base makes the
// application exist before the Grid member's constructor runs.
struct GridTest : ::testing::Test, WithApplication {
    GridTest()
    {
        // Each test starts with rows 0 to 3 and columns 0 to 2 inside the grid.
        grid.SetRows(4);
        grid.SetCols(3);
    }
    // Sends a left press and release to the viewport at the centre of the cell's rectangle, the
    // way a real click arrives. The grid has to be shown and sized for that point to fall on the
    // cell.
    void click(int row, int col)
    {
        const QPoint at = grid.visualRect(grid.model()->index(row, col)).center();
        const QPointF global = grid.viewport()->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &press);
        QApplication::sendEvent(grid.viewport(), &release);
    }
    Grid grid;
};

TEST_F(GridTest, EveryCellAccessOutsideTheGridFailsAndChangesNothing)
{
    // Each position lies one step beyond one edge of the 4 by 3 grid.
    const std::pair<int, int> outside[] = {{-1, 0}, {4, 0}, {0, -1}, {0, 3}};
    const std::function<void(int, int)> accesses[] = {
        [&](int r, int c) { grid.TextMatrix(r, c); },
        [&](int r, int c) { grid.SetTextMatrix(r, c, "x"); },
        [&](int r, int c) { grid.SetCellBackColor(r, c, Qt::red); },
        [&](int r, int c) { grid.CellForeColor(r, c); },
        [&](int r, int c) { grid.SetCellAlignment(r, c, Grid::AlignCenterTop); },
        [&](int r, int c) { grid.SetCellFontBold(r, c, true); },
        [&](int r, int c) { grid.CellFontName(r, c); },
        [&](int r, int c) { grid.MergedRange(r, c); },
    };
    for (const auto& [outsideRow, outsideCol] : outside) {
        const int row = outsideRow, col = outsideCol; // lambdas capture variables, not bindings
        for (const auto& access : accesses)
            EXPECT_EQ(FailureNumber([&] { access(row, col); }), rt::ErrSubscript) << row << "," << col;
    }
    EXPECT_EQ(grid.Rows(), 4);
    EXPECT_EQ(grid.Cols(), 3);

    // A block with one corner outside fails before it writes any cell.
    EXPECT_EQ(FailureNumber([&] { grid.SetTextMatrix(Grid::CellRange{0, 0, 4, 2}, "x"); }), rt::ErrSubscript);
    // Cell (0, 0) is inside the grid and first in the block, yet it is still empty, so the far
    // corner was checked before any write.
    EXPECT_EQ(grid.TextMatrix(0, 0), "");
    // RowIsVisible answers false for a row outside the grid, where the cell accessors fail.
    EXPECT_FALSE(grid.RowIsVisible(-1));
    EXPECT_FALSE(grid.RowIsVisible(4));
}

TEST_F(GridTest, TextsAreKeptAsTheBytesWritten)
{
    // The set covers an empty text, a high byte, bytes outside the code page and a line break.
    // Each must read back byte for byte.
    const QByteArray texts[] = {"", "plain", "Caf\xE9", "\x81\x8D undefined in the code page", "two\r\nlines"};
    for (const QByteArray& text : texts) {
        grid.SetTextMatrix(1, 1, text);
        EXPECT_EQ(grid.TextMatrix(1, 1), text);
    }
    grid.SetTextMatrix(1, 2, "Caf\xE9");
    // The view's data is the decoded text, so the stored byte 0xE9 shows as é while TextMatrix
    // still returns the single raw byte.
    EXPECT_EQ(grid.model()->index(1, 2).data().toString(), QString::fromUtf8("Café"));
}

TEST_F(GridTest, CellColoursAreTheirOwnOrNotSet)
{
    // A cell that never had a colour returns an invalid QColor rather than the grid's colour.
    // Setting an invalid QColor later clears it the same way.
    EXPECT_FALSE(grid.CellBackColor(0, 0).isValid());
    EXPECT_FALSE(grid.CellForeColor(0, 0).isValid());
    grid.SetCellBackColor(0, 0, QColor(0, 255, 0));
    grid.SetCellForeColor(0, 0, QColor(0, 0, 0));
    EXPECT_EQ(grid.CellBackColor(0, 0), QColor(0, 255, 0));
    EXPECT_EQ(grid.CellForeColor(0, 0), QColor(0, 0, 0));
    grid.SetCellBackColor(0, 0, QColor());
    EXPECT_FALSE(grid.CellBackColor(0, 0).isValid());

    // Numbers are read blue, green, red from high byte to low, so 0xFF0000 gives pure blue. The
    // numbers with the high bit set take their colour from the application palette, so the
    // expectations read that palette too.
    struct Case {
        quint32 number;
        QColor colour;
    } cases[] = {
        {0, QColor()},                                                  // not set
        {0x0000FF, QColor(255, 0, 0)},                                  // red is the low byte
        {0xFF0000, QColor(0, 0, 255)},
        {0xFFFFFF, QColor(255, 255, 255)},
        {0x80000005, QGuiApplication::palette().color(QPalette::Base)}, // the system window colour
        {0x80000008, QGuiApplication::palette().color(QPalette::Text)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Grid::ColorFromNumber(c.number), c.colour) << std::hex << c.number;
}

TEST_F(GridTest, AlignmentIsTheCellsOwnElseItsColumns)
{
    // With no alignment of its own a cell shows its column's alignment. It shows AlignGeneral when
    // the column has none either.
    EXPECT_EQ(grid.CellAlignment(1, 1), Grid::AlignGeneral);
    grid.SetColAlignment(1, Grid::AlignRightCenter);
    EXPECT_EQ(grid.CellAlignment(1, 1), Grid::AlignRightCenter);
    grid.SetCellAlignment(1, 1, Grid::AlignCenterTop);
    EXPECT_EQ(grid.CellAlignment(1, 1), Grid::AlignCenterTop);
    EXPECT_EQ(grid.CellAlignment(2, 1), Grid::AlignRightCenter);
    // -1 and 10 lie outside the accepted alignments. Each fails without changing the cell, as the
    // check after the loop shows.
    for (int bad : {-1, 10})
        EXPECT_EQ(FailureNumber([&] { grid.SetCellAlignment(1, 1, bad); }), rt::ErrInvalidCall) << bad;
    EXPECT_EQ(grid.CellAlignment(1, 1), Grid::AlignCenterTop);
}

TEST_F(GridTest, TheFormatStringLaysOutColumnsHeadingsAndAlignments)
{
    // With no rows, the format string adds the heading row itself, so Rows becomes 1.
    grid.SetRows(0);
    // Each '|' starts a column, so four separators give five columns. A leading '^', '<' or '>'
    // sets centre, left or right alignment, and the rest, blanks included, becomes the heading.
    // The last column is right-aligned with an empty heading.
    grid.SetFormatString("^  |<Name    |^Enabled  |<Description|>");
    EXPECT_EQ(grid.Cols(), 5);
    EXPECT_EQ(grid.Rows(), 1);
    const QByteArray headings[] = {"  ", "Name    ", "Enabled  ", "Description", ""};
    const int alignments[] = {Grid::AlignCenterCenter, Grid::AlignLeftCenter, Grid::AlignCenterCenter,
                              Grid::AlignLeftCenter, Grid::AlignRightCenter};
    for (int col = 0; col < 5; ++col) {
        EXPECT_EQ(grid.TextMatrix(0, col), headings[col]);
        EXPECT_EQ(grid.ColAlignment(col), alignments[col]);
    }
    // Blanks widen a column.
    grid.SetFormatString("<Name|<Name    ");
    EXPECT_GT(grid.ColWidth(1), grid.ColWidth(0));
}

TEST_F(GridTest, CellFontsFollowTheGridsFontWhereTheyStateNothing)
{
    grid.SetFontName("Arial");
    grid.SetFontSize(8);
    // The size goes to row 0 only, so row 1 keeps following the grid's size 8.
    grid.SetCellFontSize(Grid::CellRange{0, 0, 0, 2}, 9);
    grid.SetCellFontBold(0, 1, true);
    grid.SetCellFontItalic(0, 1, true);
    grid.SetCellFontUnderline(0, 1, true);
    grid.SetCellFontName(2, 2, "Courier");

    grid.SetFontName("Tahoma"); // cells without a name of their own follow
    EXPECT_EQ(grid.CellFontName(0, 0), "Tahoma");
    EXPECT_EQ(grid.CellFontName(2, 2), "Courier");
    EXPECT_DOUBLE_EQ(grid.CellFontSize(0, 2), 9);
    EXPECT_DOUBLE_EQ(grid.CellFontSize(1, 2), 8);
    EXPECT_TRUE(grid.CellFontBold(0, 1));
    EXPECT_TRUE(grid.CellFontItalic(0, 1));
    EXPECT_TRUE(grid.CellFontUnderline(0, 1));
    EXPECT_FALSE(grid.CellFontBold(0, 0));
    // Bold follows the same rule: the grid's bold reaches (0, 0), which has none of its own, until
    // the cell sets false for itself.
    grid.SetFontBold(true);
    EXPECT_TRUE(grid.CellFontBold(0, 0));
    grid.SetCellFontBold(0, 0, false);
    EXPECT_FALSE(grid.CellFontBold(0, 0));
}

TEST_F(GridTest, BlocksAreWrittenWhicheverCornersAreGiven)
{
    // The corners come bottom-right first. The block still covers rows 1 to 2 and columns 0 to 2,
    // as the loop checks.
    grid.SetTextMatrix(Grid::CellRange{2, 2, 1, 0}, "x");
    grid.SetCellBackColor(Grid::CellRange{1, 0, 1, 2}, Grid::ColorFromNumber(0xFFFFFF));
    grid.SetCellAlignment(Grid::CellRange{0, 1, 3, 1}, Grid::AlignRightCenter);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) {
            EXPECT_EQ(grid.TextMatrix(row, col), (row == 1 || row == 2) ? "x" : "") << row << "," << col;
            EXPECT_EQ(grid.CellBackColor(row, col).isValid(), row == 1) << row << "," << col;
            EXPECT_EQ(grid.CellAlignment(row, col), col == 1 ? Grid::AlignRightCenter : Grid::AlignGeneral);
        }
    }
}

TEST_F(GridTest, RowsAreAddedRemovedAndDroppedAtTheEnd)
{
    grid.SetTextMatrix(1, 0, "one");
    grid.SetMergeRow(1, true);
    grid.SetRowHeight(1, 600);
    grid.SetRowHidden(3, true);
    // With no index, AddItem appends. The tab-separated parts fill columns 0 to 2, and the fourth
    // part, past the last column, is dropped.
    grid.AddItem("end\tB\tC\tbeyond the last column");
    // Inserting before row 1 shifts every later row down one. The merge mark and height of row 1
    // end at row 2, and the hidden row 3 ends at row 4.
    grid.AddItem("before one", 1);
    EXPECT_EQ(grid.Rows(), 6);
    EXPECT_EQ(grid.TextMatrix(1, 0), "before one");
    EXPECT_EQ(grid.TextMatrix(2, 0), "one");
    EXPECT_TRUE(grid.MergeRow(2)); // row settings move with their row
    EXPECT_FALSE(grid.MergeRow(1));
    EXPECT_EQ(grid.RowHeight(2), 600);
    EXPECT_TRUE(grid.RowHidden(4));
    EXPECT_TRUE(grid.isRowHidden(4)); // the view shows the rows as the cells keep them
    EXPECT_FALSE(grid.isRowHidden(3));
    EXPECT_EQ(grid.TextMatrix(5, 0), "end");
    EXPECT_EQ(grid.TextMatrix(5, 2), "C");
    // The grid has 6 rows here, and index 7 lies past them.
    EXPECT_EQ(FailureNumber([&] { grid.AddItem("x", 7); }), rt::ErrSubscript);

    grid.RemoveItem(1);
    EXPECT_EQ(grid.TextMatrix(1, 0), "one");
    // Shrinking drops rows from the end, so row 1 and its text stay.
    grid.SetRows(2);
    EXPECT_EQ(grid.Rows(), 2);
    EXPECT_EQ(grid.TextMatrix(1, 0), "one");
    grid.SetRows(3);
    EXPECT_EQ(grid.TextMatrix(2, 0), ""); // a row added again starts empty
}

TEST_F(GridTest, ColumnAndRowSizesKeepTheirTwips)
{
    // Widths come back exactly as set, 2163 twips included. 0 is a width of its own, apart from
    // hiding.
    grid.SetColWidth(0, 2163);
    grid.SetColWidth(1, 0);
    EXPECT_EQ(grid.ColWidth(0), 2163);
    EXPECT_EQ(grid.ColWidth(1), 0);
    grid.SetColHidden(0, true);
    EXPECT_TRUE(grid.ColHidden(0));
    EXPECT_EQ(grid.ColWidth(0), 2163); // a hidden column keeps its width
    grid.SetColHidden(0, false);
    EXPECT_EQ(grid.ColWidth(0), 2163);

    grid.SetRowHeight(2, 0);
    grid.SetRowHeight(3, 500);
    EXPECT_EQ(grid.RowHeight(2), 0);
    EXPECT_EQ(grid.RowHeight(3), 500);
    // Hiding is a flag of its own, and RowIsVisible reports the hidden row as out of view.
    grid.SetRowHidden(3, true);
    EXPECT_TRUE(grid.RowHidden(3));
    EXPECT_FALSE(grid.RowIsVisible(3));

    grid.SetIsSubtotal(1, true);
    grid.SetRowOutlineLevel(1, 2);
    EXPECT_TRUE(grid.IsSubtotal(1));
    EXPECT_EQ(grid.RowOutlineLevel(1), 2);
    grid.SetColDataType(2, Grid::TypeBoolean);
    EXPECT_EQ(grid.ColDataType(2), Grid::TypeBoolean);
    // A column whose data type was never set reports TypeDefault.
    EXPECT_EQ(grid.ColDataType(1), Grid::TypeDefault);

    grid.SetWidth(8652);
    // The check allows a difference of up to TwipsPerPixel, one pixel's worth of twips.
    EXPECT_NEAR(grid.Width(), 8652, Grid::TwipsPerPixel);
}

TEST_F(GridTest, EqualNeighboursMergeOnlyInMarkedRowsWhenMergingIsOn)
{
    // Column 3 of row 0 stays empty, so the "same" run in row 0 ends at column 2.
    grid.SetRows(3);
    grid.SetCols(4);
    grid.SetTextMatrix(Grid::CellRange{0, 0, 0, 2}, "same");
    grid.SetTextMatrix(Grid::CellRange{1, 0, 1, 3}, "same"); // not marked
    grid.SetTextMatrix(2, 0, "");                            // empty cells never merge
    grid.SetMergeRow(0, true);
    grid.SetMergeRow(2, true);

    // Turns a range into the list row1, col1, row2, col2, so a failing check prints all four.
    auto range = [&](int row, int col) {
        const Grid::CellRange r = grid.MergedRange(row, col);
        return std::vector<int>{r.row1, r.col1, r.row2, r.col2};
    };
    EXPECT_EQ(range(0, 1), (std::vector<int>{0, 1, 0, 1})); // merging off
    grid.SetMergeCells(1);
    // Row 0 is marked and its first three cells hold "same", so (0, 1) reports the block from
    // column 0 to column 2. Row 1 matches just as well but is not marked.
    EXPECT_EQ(range(0, 1), (std::vector<int>{0, 0, 0, 2}));
    EXPECT_EQ(range(0, 3), (std::vector<int>{0, 3, 0, 3}));
    EXPECT_EQ(range(1, 1), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(range(2, 1), (std::vector<int>{2, 1, 2, 1}));

    // Refresh puts the merged ranges into the view's spans, which columnSpan reads.
    grid.Refresh();
    EXPECT_EQ(grid.columnSpan(0, 0), 3);
    EXPECT_EQ(grid.columnSpan(1, 0), 1);
    grid.SetTextMatrix(0, 1, "other"); // the shown spans follow the texts
    // After a text change the span reaches the view only once pending events run, so the test
    // pumps events until the span drops back to 1.
    PumpUntil([&] { return grid.columnSpan(0, 0) == 1; }, 30000);
    EXPECT_EQ(grid.columnSpan(0, 0), 1);
}

TEST_F(GridTest, AutoSizeFitsColumnsAndRowsToTheirTexts)
{
    // All three columns start at 150 twips, so fitting them to their texts can only widen them.
    grid.SetColWidth(0, 150);
    grid.SetColWidth(1, 150);
    grid.SetColWidth(2, 150);
    grid.SetTextMatrix(1, 0, "a rather longer text than the rest");
    grid.SetTextMatrix(2, 1, "short");
    // Columns 0 to 1 are fitted to their widest text plus 24 twips. Column 0 holds the long text
    // and ends up widest.
    grid.AutoSize(0, 1, false, 24, Grid::AutoSizeMode::ColumnWidth);
    EXPECT_GT(grid.ColWidth(0), grid.ColWidth(1));
    EXPECT_GT(grid.ColWidth(1), 150);
    EXPECT_EQ(grid.ColWidth(0) % Grid::TwipsPerPixel, 24 % Grid::TwipsPerPixel); // the extra space is added whole
    EXPECT_EQ(grid.ColWidth(2), 150); // columns outside the range keep theirs

    // With true, the two columns get one common width.
    grid.AutoSize(0, 1, true, 0, Grid::AutoSizeMode::ColumnWidth);
    EXPECT_EQ(grid.ColWidth(0), grid.ColWidth(1));

    grid.SetTextMatrix(3, 1, "one\r\ntwo\r\nthree");
    // Row 3 holds three lines, so its fitted height must exceed twice that of row 2, whose cells
    // hold one line at most.
    grid.AutoSize(0, 2, false, 24, Grid::AutoSizeMode::RowHeight);
    EXPECT_GT(grid.RowHeight(3), 2 * grid.RowHeight(2));
}

TEST_F(GridTest, SavedTextHasOneLinePerRow)
{
    // Each SaveGrid call replaces grid.txt, so each check sees only the last save.
    TempProgramFolder folder;
    grid.SetFixedRows(1);
    grid.SetTextMatrix(0, 0, "Date");
    grid.SetTextMatrix(0, 1, "Time");
    grid.SetTextMatrix(1, 0, "a,b");
    grid.SetTextMatrix(1, 1, "say \"hi\"");
    grid.SetTextMatrix(1, 2, "line 1\r\nline 2");
    grid.SetTextMatrix(2, 0, "tab\there");
    // Cutting to 3 rows leaves the fixed row 0 and data rows 1 and 2.
    grid.SetRows(3);

    // The tab format turns tabs and line breaks inside cells into spaces. The comma format quotes
    // a cell holding a comma, quote or line break, doubles each quote, and leaves a tab unquoted.
    struct Case {
        Grid::SaveFormat format;
        bool fixed;
        QByteArray expected;
    } cases[] = {
        {Grid::SaveFormat::Tab, false, "a,b\tsay \"hi\"\tline 1 line 2\r\ntab here\t\t\r\n"},
        {Grid::SaveFormat::Tab, true, "Date\tTime\t\r\na,b\tsay \"hi\"\tline 1 line 2\r\ntab here\t\t\r\n"},
        {Grid::SaveFormat::Comma, true,
         "Date,Time,\r\n\"a,b\",\"say \"\"hi\"\"\",\"line 1\r\nline 2\"\r\ntab\there,,\r\n"},
    };
    for (const Case& c : cases) {
        grid.SaveGrid(folder.file("grid.txt"), c.format, c.fixed);
        EXPECT_EQ(folder.read("grid.txt"), c.expected);
    }
    // Saving into a folder that does not exist fails with some nonzero number; the test does not
    // fix which.
    EXPECT_NE(FailureNumber([&] { grid.SaveGrid(folder.file("missing/grid.txt"), Grid::SaveFormat::Tab, true); }), 0);
}

// A grid laid out without a window is shown whole, and a second one
// replaces it: nothing of the first (rows, spans, sizes) stays in view.
TEST_F(GridTest, ShownCellsReplaceTheGridWithTheirLayout)
{
    // The model is built with no widget at all. ShowCells then takes its rows, sizes, hidden rows,
    // merges, colours, font and grid lines.
    GridModel laidOut;
    laidOut.SetRows(3);
    laidOut.SetCols(2);
    laidOut.SetColWidth(0, 1500);
    laidOut.SetRowHeight(1, 600);
    laidOut.SetRowHidden(2, true);
    laidOut.SetBackColor(0);
    laidOut.SetFontName("Arial");
    laidOut.SetFontSize(12);
    laidOut.SetGridLines(0);
    laidOut.SetMergeCells(1);
    laidOut.SetMergeRow(0, true);
    laidOut.SetTextMatrix({0, 0, 0, 1}, "TITLE");
    laidOut.SetCellBackColor(1, 1, 0x00FFFF);
    // The grid's row 3 gets a height first. The model has only 3 rows, so that row must not
    // survive ShowCells.
    grid.SetRowHeight(3, 900);
    grid.ShowCells(laidOut);

    EXPECT_EQ(grid.Rows(), 3);
    EXPECT_EQ(grid.model()->rowCount(), 3);
    EXPECT_EQ(grid.model()->index(0, 1).data().toString(), "TITLE");
    EXPECT_EQ(grid.columnSpan(0, 0), 2);
    EXPECT_EQ(grid.ColWidth(0), 1500);
    EXPECT_EQ(grid.RowHeight(1), 600);
    EXPECT_TRUE(grid.isRowHidden(2));
    // 0x00FFFF holds red and green in its two low bytes, so it shows as yellow, QColor(255, 255,
    // 0).
    EXPECT_EQ(grid.CellBackColor(1, 1), QColor(255, 255, 0));
    EXPECT_EQ(grid.BackColor(), QColor(Qt::black)) << "a grid-wide colour of 0 is black";
    EXPECT_EQ(grid.FontName(), "Arial");
    EXPECT_EQ(grid.FontSize(), 12);
    EXPECT_EQ(grid.GridLines(), 0);

    GridModel next;
    next.SetRows(1);
    next.SetCols(2);
    next.SetTextMatrix(0, 0, "one");
    // The second model has no merging and one text, so the first model's TITLE in column 1, its
    // two-column span and its merge mode must all be gone.
    grid.ShowCells(next);
    EXPECT_EQ(grid.model()->index(0, 1).data().toString(), "");
    EXPECT_EQ(grid.columnSpan(0, 0), 1);
    EXPECT_EQ(grid.MergeCells(), 0);
}

TEST_F(GridTest, InPlaceEditsAskFirstAndReportAfter)
{
    grid.SetFixedRows(1);
    // The widget is shown and sized so an in-place editor can open and become visible.
    grid.resize(400, 200);
    grid.show();
    QList<std::pair<int, int>> before, after;
    bool refuse = false;
    // The cancel flag is a reference. The default connection in one thread calls the slot at once,
    // so the flag is set before the grid goes on.
    QObject::connect(&grid, &Grid::BeforeEdit, [&](int row, int col, bool& cancel) {
        before.append({row, col});
        cancel = refuse;
    });
    QObject::connect(&grid, &Grid::AfterEdit, [&](int row, int col) { after.append({row, col}); });
    // opens asks the view to edit a cell and reports whether a visible QLineEdit appeared in the
    // viewport.
    auto editor = [&] { return grid.viewport()->findChild<QLineEdit*>(); };

    auto opens = [&](int row, int col) {
        grid.edit(grid.model()->index(row, col));
        return editor() != nullptr && editor()->isVisible();
    };
    EXPECT_FALSE(opens(1, 1)); // not editable
    grid.SetEditable(true);
    EXPECT_FALSE(opens(0, 1)); // a fixed cell
    refuse = true;
    EXPECT_FALSE(opens(1, 1));
    // BeforeEdit was raised only for the refused (1, 1). The non-editable grid and the fixed cell
    // never reached it.
    EXPECT_EQ(before, (QList<std::pair<int, int>>{{1, 1}}));
    refuse = false;
    ASSERT_TRUE(opens(2, 1));
    editor()->setText(QString::fromUtf8("Café"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return commits the editor. The text goes back to the grid as bytes, so "Café" is stored with
    // the single byte 0xE9.
    QApplication::sendEvent(editor(), &enter);
    PumpUntil([&] { return !after.isEmpty(); }, 30000); // the editor commits once events run
    EXPECT_EQ(grid.TextMatrix(2, 1), "Caf\xE9");
    EXPECT_EQ(after, (QList<std::pair<int, int>>{{2, 1}}));
}

TEST_F(GridTest, AClickSetsOrClearsACheckCell)
{
    grid.SetFixedRows(1);
    // Column 2 holds check values, so a click in it toggles the cell's text between True and
    // False.
    grid.SetColDataType(2, Grid::TypeBoolean);
    grid.resize(400, 200);
    grid.show();
    int afterEdits = 0;
    bool refuse = false;
    QObject::connect(&grid, &Grid::BeforeEdit, [&](int, int, bool& cancel) { cancel = refuse; });
    QObject::connect(&grid, &Grid::AfterEdit, [&](int row, int col) {
        EXPECT_EQ(row, 1);
        EXPECT_EQ(col, 2);
        ++afterEdits;
    });

    click(1, 2);
    EXPECT_EQ(grid.TextMatrix(1, 2), ""); // not editable
    grid.SetEditable(true);
    click(1, 2);
    EXPECT_EQ(grid.TextMatrix(1, 2), "True");
    click(1, 2);
    EXPECT_EQ(grid.TextMatrix(1, 2), "False");
    grid.SetTextMatrix(1, 2, "-1"); // any number but 0 reads as set
    click(1, 2);
    EXPECT_EQ(grid.TextMatrix(1, 2), "False");
    refuse = true;
    click(1, 2);
    EXPECT_EQ(grid.TextMatrix(1, 2), "False");
    click(0, 2); // the heading is fixed
    EXPECT_EQ(grid.TextMatrix(0, 2), "");
    click(1, 1); // not a check column
    EXPECT_EQ(grid.TextMatrix(1, 1), "");
    // Only the three accepted clicks raise AfterEdit: to True, to False, and from -1 to False. The
    // refused click, the fixed heading and the plain column raise none.
    EXPECT_EQ(afterEdits, 3);
}

TEST_F(GridTest, CurrentRowDoubleClickAndRowsInView)
{
    // 200 rows cannot fit in 150 pixels, so the last row starts out of view and the first leaves
    // it after scrolling to the bottom.
    grid.SetRows(200);
    grid.resize(300, 150);
    grid.show();
    // Pumping until the grid is visible lets the show finish before the tests ask which rows are
    // in view.
    PumpUntil([&] { return grid.isVisible(); }, 30000);
    EXPECT_TRUE(grid.RowIsVisible(0));
    EXPECT_FALSE(grid.RowIsVisible(199));
    grid.scrollToBottom();
    EXPECT_TRUE(grid.RowIsVisible(199));
    EXPECT_FALSE(grid.RowIsVisible(0));

    grid.SetRow(5);
    EXPECT_EQ(grid.Row(), 5);
    // Row 200 is one past the last, so SetRow fails and the current row stays 5.
    EXPECT_EQ(FailureNumber([&] { grid.SetRow(200); }), rt::ErrSubscript);
    EXPECT_EQ(grid.Row(), 5);

    int doubleClicks = 0;
    QObject::connect(&grid, &Grid::DblClick, [&] { ++doubleClicks; });
    const QPoint at = grid.visualRect(grid.model()->index(5, 0)).center();
    // One double-click event on row 5's cell must raise DblClick exactly once.
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, grid.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &twice);
    EXPECT_EQ(doubleClicks, 1);
}

} // namespace
