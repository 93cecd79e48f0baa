// The grid's cells without a window: defaults, cell settings falling back
// to the grid's, merging, the full reset and the text save.
#include "platform/grid/GridModel.h"
#include "platform/runtime/RuntimeError.h"
#include "support/Failure.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

struct GridModelTest : ::testing::Test {
    GridModelTest()
    {
        grid.SetRows(3);
        grid.SetCols(3);
    }
    GridModel grid;
};

// Each access names one position outside the 3 by 3 grid: row 3, column 3, a block whose far
// corner is row 3, or index -1. All must fail with the subscript number.
TEST_F(GridModelTest, AccessOutsideTheGridFailsWithoutGrowingIt)
{
    const std::function<void()> accesses[] = {
        [&] { grid.TextMatrix(3, 0); },
        [&] { grid.SetTextMatrix(0, 3, "x"); },
        [&] { grid.SetCellBackColor({0, 0, 3, 0}, 1); },
        [&] { grid.ColWidth(-1); },
        [&] { grid.SetMergeRow(3, true); },
        [&] { grid.MergedRange(-1, 0); },
    };
    for (const auto& access : accesses)
        EXPECT_EQ(FailureNumber(access), rt::ErrSubscript);
    // A position inside the grid with a value out of range fails with the invalid-call number
    // instead, so a bad place and a bad setting give different failures.
    EXPECT_EQ(FailureNumber([&] { grid.SetCellAlignment(0, 0, 10); }), rt::ErrInvalidCall);
    EXPECT_EQ(FailureNumber([&] { grid.SetCellFontSize(0, 0, 0); }), rt::ErrInvalidCall);
    // The size checks confirm that a failed access past the edge did not add the row or column it
    // named.
    EXPECT_EQ(grid.Rows(), 3);
    EXPECT_EQ(grid.Cols(), 3);
}

TEST_F(GridModelTest, CellsUseTheGridsFontAndTheirColumnsAlignmentUntilTheySetTheirOwn)
{
    grid.SetFontName("MS Sans Serif");
    grid.SetFontSize(7.8);
    grid.SetFontBold(true);
    grid.SetColAlignment(1, GridModel::AlignRightCenter);
    EXPECT_EQ(grid.CellFontName(0, 1), "MS Sans Serif");
    EXPECT_DOUBLE_EQ(grid.CellFontSize(0, 1), 7.8);
    EXPECT_TRUE(grid.CellFontBold(0, 1));
    EXPECT_EQ(grid.CellAlignment(0, 1), GridModel::AlignRightCenter);
    EXPECT_EQ(grid.CellAlignment(0, 0), GridModel::AlignGeneral);

    // The block {0, 0, 1, 1} gives its corners, so four cells take Arial while (2, 2) keeps
    // following the grid's font.
    grid.SetCellFontName({0, 0, 1, 1}, "Arial");
    grid.SetCellFontBold(0, 1, false);
    grid.SetCellAlignment(0, 1, GridModel::AlignCenterCenter);
    EXPECT_EQ(grid.CellFontName(1, 1), "Arial");
    EXPECT_EQ(grid.CellFontName(2, 2), "MS Sans Serif");
    grid.SetCellFontName(1, 0, "Courier New");
    // An empty name takes away the cell's own font instead of storing an empty one.
    grid.SetCellFontName(0, 0, "");
    EXPECT_EQ(grid.CellFontName(1, 0), "Courier New");
    EXPECT_EQ(grid.CellFontName(0, 1), "Arial") << "each cell keeps its own font";
    EXPECT_EQ(grid.CellFontName(0, 0), "MS Sans Serif") << "no name is the grid's font";
    EXPECT_FALSE(grid.CellFontBold(0, 1));
    EXPECT_EQ(grid.CellAlignment(0, 1), GridModel::AlignCenterCenter);

    // A full reset takes every cell back to the grid's defaults.
    grid.SetTextMatrix(2, 2, "x");
    grid.SetCellBackColor(2, 2, 0xFF);
    grid.SetMergeRow(1, true);
    grid.SetColWidth(0, 500);
    // The reset strips (0, 1) of its own bold and centre alignment, so it shows the grid's bold
    // and its column's right-centre alignment again. Grid-wide and column settings survive, while
    // per-cell fonts, texts, colours and merge marks go.
    grid.ResetCells();
    EXPECT_EQ(grid.CellFontName(1, 1), "MS Sans Serif");
    EXPECT_TRUE(grid.CellFontBold(0, 1));
    EXPECT_EQ(grid.CellAlignment(0, 1), GridModel::AlignRightCenter);
    EXPECT_EQ(grid.TextMatrix(2, 2), "");
    EXPECT_EQ(grid.CellBackColor(2, 2), 0u);
    EXPECT_FALSE(grid.MergeRow(1));
    EXPECT_EQ(grid.ColWidth(0), 500) << "sizes are no cell settings";
}

TEST_F(GridModelTest, EqualNeighboursMergeOnlyInMarkedRowsWithMergingOn)
{
    grid.SetTextMatrix({0, 0, 0, 2}, "same");
    grid.SetTextMatrix({1, 0, 1, 2}, "same");
    grid.SetMergeRow(0, true);
    // Marking the row is not enough: with MergeCells still 0, each cell is a range of its own.
    EXPECT_EQ(grid.MergedRange(0, 1), (GridModel::CellRange{0, 1, 0, 1})) << "merging is off";
    grid.SetMergeCells(1);
    EXPECT_EQ(grid.MergedRange(0, 1), (GridModel::CellRange{0, 0, 0, 2}));
    EXPECT_EQ(grid.MergedRange(1, 1), (GridModel::CellRange{1, 1, 1, 1})) << "row not marked";
    // The new text in column 2 breaks the run, so the range from (0, 0) ends at column 1.
    grid.SetTextMatrix(0, 2, "other");
    EXPECT_EQ(grid.MergedRange(0, 0), (GridModel::CellRange{0, 0, 0, 1}));
    grid.SetTextMatrix({0, 0, 0, 2}, "");
    EXPECT_EQ(grid.MergedRange(0, 0), (GridModel::CellRange{0, 0, 0, 0})) << "empty cells never merge";
}

TEST_F(GridModelTest, SystemColoursResolveToTheStandardScheme)
{
    // Numbers with the high bit set pick a system colour by their low index. 0x800000 lacks that
    // bit, so it comes back unchanged.
    EXPECT_EQ(GridModel::ResolveColor(0x80000005u), 0xFFFFFFu);
    EXPECT_EQ(GridModel::ResolveColor(0x8000000Fu), 0xF0F0F0u);
    EXPECT_EQ(GridModel::ResolveColor(0x80000099u), 0u) << "unknown index";
    EXPECT_EQ(GridModel::ResolveColor(0x800000u), 0x800000u);
}

TEST_F(GridModelTest, SavedTextHasOneLinePerRowAndLeavesOutFixedCellsWhenAsked)
{
    grid.SetFixedRows(1);
    grid.SetTextMatrix(0, 0, "Head");
    grid.SetTextMatrix(1, 0, "a\tb");
    grid.SetTextMatrix(1, 1, "two\r\nlines");
    grid.SetTextMatrix(2, 2, "x,\"y\"");
    // In the tab format, a tab or line break inside a cell becomes a space, so each row stays one
    // line. Three columns give two separators per row, hence the trailing tabs.
    EXPECT_EQ(grid.GridText(GridModel::SaveFormat::Tab, true), "Head\t\t\r\na b\ttwo lines\t\r\n\t\tx,\"y\"\r\n");
    // Passing false leaves out the fixed heading row. The comma format keeps tabs and line breaks,
    // but quotes any cell holding a comma, quote or line break, and doubles each quote inside.
    EXPECT_EQ(grid.GridText(GridModel::SaveFormat::Comma, false), "a\tb,\"two\r\nlines\",\r\n,,\"x,\"\"y\"\"\"\r\n");
}

TEST_F(GridModelTest, RowsAddedAndRemovedKeepTheirNeighboursSettings)
{
    grid.SetCellBackColor(1, 0, 0xFF);
    // Inserting at row 1 splits the text at the tab into columns 0 and 1. It moves the old row 1,
    // with its back colour, down to row 2.
    grid.AddItem("new\trow", 1);
    EXPECT_EQ(grid.Rows(), 4);
    EXPECT_EQ(grid.TextMatrix(1, 1), "row");
    EXPECT_EQ(grid.CellBackColor(2, 0), 0xFFu);
    grid.RemoveItem(1);
    EXPECT_EQ(grid.CellBackColor(1, 0), 0xFFu);
    // After the removal the grid has 3 rows again, so index 5 lies past the end.
    EXPECT_EQ(FailureNumber([&] { grid.AddItem("x", 5); }), rt::ErrSubscript);
}

} // namespace
