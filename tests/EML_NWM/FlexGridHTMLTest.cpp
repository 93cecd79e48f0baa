// A grid as an HTML table: the document around it, rows and columns left
// out, spans, widths, colours, fonts, alignment, Boolean columns, outline
// indents, and the helpers.
#include "EMLFixture.h"
#include "EML_NWM/FlexGridHTML.h"

namespace {

// The lines between "<TABLE" and "</TABLE>".
QByteArrayList tableLines(const GridModel& grid, float scale = 1.0f)
{
    // Splitting on '\n' leaves each CRLF's '\r' at the end of the line, and chop(1) removes it
    // from this copy only.
    const QByteArrayList all = FlexGridHTMLDocument(grid, scale).split('\n');
    QByteArrayList lines;
    bool in = false;
    for (QByteArray line : all) {
        line.chop(1); // CR
        if (line.startsWith("</TABLE>"))
            break;
        // The flag rises only after this test, so the <TABLE line itself is skipped, and blank
        // lines are dropped: a row of three cells is five entries, <TR>, three TD lines and </TR>.
        if (in && !line.isEmpty())
            lines << line;
        in = in || line.startsWith("<TABLE");
    }
    return lines;
}

// Each test starts from two rows of three 500-twip columns, with the grid font set to Arial.
struct FlexGridHTMLTest : EMLFixture {
    FlexGridHTMLTest()
    {
        grid.SetRows(2);
        grid.SetCols(3);
        grid.SetFontName("Arial");
        for (int col = 0; col < 3; ++col)
            grid.SetColWidth(col, 500);
    }
    GridModel grid;
};

TEST_F(FlexGridHTMLTest, AnEmptyGridIsTheDocumentAroundAnEmptyTable)
{
    GridModel empty;
    empty.SetGridLines(0);
    const QByteArray expected =
        "<HTML>\r\n<HEAD>\r\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=windows-1252\">\r\n"
        "<META NAME=\"Generator\" CONTENT=\" Oduqbt UK Ltd \">\r\n<TITLE>Event Email</TITLE>\r\n"
        "<STYLE TYPE=\"text/css\">\r\n<!--\r\nTD{font-family: Arial; font-size: 8pt;}\r\n--->\r\n</STYLE>\r\n"
        "</HEAD>\r\n<BODY>\r\n\r\n\r\n<FONT FACE=\"MS Sans Serif\" SIZE=1>\r\n"
        "<TABLE BORDER=0 CELLSPACING=0 CELLPADDING=2 VALIGN=CENTER BGCOLOR=\"#FFFFFF\" BORDERCOLOR=\"#C0C0C0\" WIDTH=0>\r\n"
        "\r\n</TABLE>\r\n\r\n</BODY>\r\n</HTML>\r\n\r\n\r\n";
    EXPECT_EQ(FlexGridHTMLDocument(empty, 1.0f), expected);
}

TEST_F(FlexGridHTMLTest, HiddenAndEmptyRowsAndColumnsAreLeftOutButHiddenColumnsCountInTheWidth)
{
    // Hidden row 1 and zero-height row 2 are left out, and hidden column 1 and zero-width column 2
    // leave column 0 alone, so two rows of three lines each remain.
    grid.SetRows(4);
    grid.SetRowHidden(1, true);
    grid.SetRowHeight(2, 0);
    grid.SetColHidden(1, true);
    grid.SetColWidth(2, 0);
    const QByteArrayList lines = tableLines(grid);
    EXPECT_EQ(lines.count("<TR>"), 2);
    EXPECT_EQ(lines.size(), 6) << lines.join('\n').constData();
    // Table 1000 twips -> 86.67 px; one 500-twip column is half of it.
    EXPECT_EQ(lines[1], "<TD WIDTH=\"50%\" ALIGN=RIGHT>&nbsp;</TD>");
    // Column 0 plus hidden column 1 make the 1000 twips, and 86.67 px is written cut to 86.
    EXPECT_TRUE(FlexGridHTMLDocument(grid, 1.0f).contains("WIDTH=86>"));
}

TEST_F(FlexGridHTMLTest, MergedCellsAreWrittenOnceWithTheirSpans)
{
    grid.SetRows(3);
    grid.SetMergeCells(1);
    grid.SetMergeRow(0, true);
    grid.SetTextMatrix({0, 0, 0, 2}, "wide");
    QByteArrayList lines = tableLines(grid);
    EXPECT_EQ(lines[1], "<TD WIDTH=\"100%\" COLSPAN=3>wide</TD>");
    EXPECT_EQ(lines[2], "</TR>");
}

TEST_F(FlexGridHTMLTest, TheTableWidthTakesTheLargerOfColumnsAndControlAndTheScale)
{
    // The 1500 twips of columns beat the 1000-twip control: 130 px times 0.85 is 110.5, written
    // 110, and the 750-twip column's unscaled 65 px over 110 gives 59%.
    grid.SetCols(2);
    grid.SetColWidth(0, 750);
    grid.SetColWidth(1, 750);
    grid.SetWidth(1000);
    EXPECT_TRUE(FlexGridHTMLDocument(grid, 0.85f).contains("WIDTH=110>"));
    EXPECT_EQ(tableLines(grid, 0.85f)[1], "<TD WIDTH=\"59%\" ALIGN=RIGHT>&nbsp;</TD>");
    grid.SetWidth(3000);
    EXPECT_TRUE(FlexGridHTMLDocument(grid, 1.0f).contains("WIDTH=260>"));
}

TEST_F(FlexGridHTMLTest, CellSettingsBecomeAttributesAndTags)
{
    grid.SetCellFontBold(0, 0, true);
    grid.SetCellFontItalic(0, 0, true);
    grid.SetCellFontSize(0, 0, 12);
    grid.SetTextMatrix(0, 0, "a<b & c>d");
    // Left-centre alignment writes no ALIGN, where an empty cell with no alignment set writes
    // ALIGN=RIGHT.
    grid.SetCellAlignment(0, 0, GridModel::AlignLeftCenter);
    grid.SetCellFontName(0, 1, "Courier");
    grid.SetCellFontSize(0, 1, 9.5);
    grid.SetCellForeColor(0, 1, 0x800000);
    // A value with the high bit set is a system colour, written #F0F0F0, while the plain 0x800000
    // is written byte-swapped as #000080.
    grid.SetCellBackColor(0, 1, 0x8000000F);
    grid.SetCellAlignment(0, 1, GridModel::AlignRightBottom);
    grid.SetCellFontUnderline(0, 2, true);
    grid.SetCellFontSize(0, 2, 13.5);
    grid.SetTextMatrix(0, 2, "x");
    grid.SetCellAlignment(0, 2, GridModel::AlignCenterTop);
    const QByteArrayList lines = tableLines(grid);
    EXPECT_EQ(lines[1], "<TD WIDTH=\"33%\"><FONT SIZE=\"3\"><B><I>a&lt;b &amp; c&gt;d</B></I></FONT></TD>");
    EXPECT_EQ(lines[2], "<TD WIDTH=\"33%\" BGCOLOR=\"#F0F0F0\" ALIGN=RIGHT VALIGN=BOTTOM>"
                        "<FONT FACE=\"Courier\" SIZE=\"2\" COLOR=\"#000080\">&nbsp;</FONT></TD>");
    EXPECT_EQ(lines[3], "<TD WIDTH=\"33%\" ALIGN=CENTER VALIGN=TOP><FONT SIZE=\"3\"><U>x</U></FONT></TD>");
}

TEST_F(FlexGridHTMLTest, FontSizesMapOntoTheHtmlSizes)
{
    // 8 points writes no FONT tag, 9 to 10 give SIZE 2, 10.5 to 14 give SIZE 3, and 14.5 and up
    // give SIZE 7.
    const struct {
        double points;
        QByteArray written;
    } cases[] = {{8, ""}, {9, R"( SIZE="2")"}, {10, R"( SIZE="2")"}, {10.5, R"( SIZE="3")"}, {11, R"( SIZE="3")"},
                 {13, R"( SIZE="3")"}, {14, R"( SIZE="3")"}, {14.5, R"( SIZE="7")"}, {24, R"( SIZE="7")"}};
    for (const auto& c : cases) {
        grid.SetCellFontSize(0, 0, c.points);
        const QByteArray expected = c.written.isEmpty() ? QByteArray("ALIGN=RIGHT>&nbsp;</TD>")
                                                        : "ALIGN=RIGHT><FONT" + c.written + ">&nbsp;</FONT></TD>";
        EXPECT_TRUE(tableLines(grid)[1].endsWith(expected)) << c.points << " " << tableLines(grid)[1].constData();
    }
}

TEST_F(FlexGridHTMLTest, FixedCellsTakeTheFixedColoursAndGeneralAlignmentFollowsTheColumnType)
{
    grid.SetFixedRows(1);
    grid.SetColDataType(0, GridModel::TypeBoolean);
    grid.SetColDataType(1, GridModel::TypeDate);
    grid.SetTextMatrix(0, 0, "On");
    grid.SetTextMatrix(1, 0, "-1");
    grid.SetTextMatrix(1, 1, "05/11/2026");
    grid.SetTextMatrix(1, 2, "1,234.5");
    const QByteArrayList lines = tableLines(grid);
    EXPECT_EQ(lines[1], "<TD WIDTH=\"33%\" BGCOLOR=\"#F0F0F0\" ALIGN=CENTER BORDERCOLOR=\"#808080\">"
                        "<FONT COLOR=\"#000000\">On</FONT></TD>");
    // The Boolean column centres and writes -1 as Y and 0 as &nbsp;, the date stays left, and the
    // number with a comma goes right.
    EXPECT_EQ(lines[6], "<TD WIDTH=\"33%\" ALIGN=CENTER>Y</TD>");
    EXPECT_EQ(lines[7], "<TD WIDTH=\"33%\">05/11/2026</TD>");
    EXPECT_EQ(lines[8], "<TD WIDTH=\"33%\" ALIGN=RIGHT>1,234.5</TD>");
    grid.SetTextMatrix(1, 0, "0");
    EXPECT_EQ(tableLines(grid)[6], "<TD WIDTH=\"33%\" ALIGN=CENTER>&nbsp;</TD>");
}

TEST_F(FlexGridHTMLTest, OutlineNodesIndentTheirRowsAndTheRowsBelowThem)
{
    grid.SetRows(3);
    grid.SetOutlineBar(1);
    grid.SetOutlineCol(1);
    grid.SetIsSubtotal(0, true);
    grid.SetRowOutlineLevel(0, 2);
    grid.SetTextMatrix(2, 1, "leaf");
    const QByteArrayList lines = tableLines(grid);
    EXPECT_TRUE(lines[2].endsWith(">&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp;</TD>")) << lines[2].constData();
    EXPECT_TRUE(lines[12].endsWith(">&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbspleaf</TD>")) << lines[12].constData();
    EXPECT_TRUE(lines[1].endsWith(">&nbsp;</TD>")) << "only the outline column";
}

TEST_F(FlexGridHTMLTest, AFileThatCannotBeWrittenIsLoggedAndReported)
{
    // A file inside Temp/Html.tmp makes that path a folder, so saving to it fails and is logged,
    // and a plain path then gets exactly the document.
    folder.write("Temp/Html.tmp/inside", "a folder in the way");
    EXPECT_FALSE(SaveFlexGridToHTML(grid, folder.file("Temp/Html.tmp"), 1.0f));
    EXPECT_TRUE(errorFile().contains("SaveFlexGridToHTMLError")) << errorFile().constData();
    EXPECT_TRUE(SaveFlexGridToHTML(grid, folder.file("Temp/Body.htm"), 1.0f));
    EXPECT_EQ(folder.read("Temp/Body.htm"), FlexGridHTMLDocument(grid, 1.0f));
}

TEST(FlexGridHTMLHelpers, ColoursTextsAndNumbers)
{
    // A plain colour has its first and third bytes swapped, so 0xFF0000 gives #0000FF and a grey
    // stays the same, while a high-bit system colour is looked up.
    EXPECT_EQ(HTMLColor(0xFF0000), "\"#0000FF\"");
    EXPECT_EQ(HTMLColor(0x808080), "\"#808080\"");
    EXPECT_EQ(HTMLColor(0x800000), "\"#000080\"");
    EXPECT_EQ(HTMLColor(0x80000005u), "\"#FFFFFF\"");
    // CRLF becomes <BR> and every & is escaped, even one already starting an entity, while quotes
    // and é stay as they are.
    EXPECT_EQ(HTMLText(""), "&nbsp;");
    EXPECT_EQ(HTMLText("\"é\"\r\n&amp;"), "\"é\"<BR>&amp;amp;");
    // Digits, commas, one point, a leading minus and outer spaces pass, as do an empty text and a
    // lone point; an inner minus, a plus, a second point, a letter or two minuses fail.
    for (const char* number : {"1,234.5", "-12", " 7 ", "", "."})
        EXPECT_TRUE(IsNumber(number)) << number;
    for (const char* text : {"12-3", "+5", "1.2.3", "12a", "--1"})
        EXPECT_FALSE(IsNumber(text)) << text;
    QByteArray t = "aaa";
    // Each match is replaced once without rescanning the inserted text, and an empty search text
    // changes nothing.
    StringReplace(t, "a", "aa");
    EXPECT_EQ(t, "aaaaaa");
    StringReplace(t, "", "x");
    EXPECT_EQ(t, "aaaaaa");
}

} // namespace
