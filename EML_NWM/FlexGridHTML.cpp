/*
 * Turns a GridModel into an HTML page with a fixed header and one table. The table's pixel width
 * comes from the summed column widths, or the grid's own width when that is larger, times the
 * scale. Export gathers CRLF-ended lines, writing a TR for each visible row and a TD for each
 * visible cell that starts its merged range, with colour, font, alignment and span attributes. It
 * also carries the outline indent from row to row. SaveFlexGridToHTML builds the whole document
 * before writing it in one atomic write, and the helpers escape text, convert colours and test for
 * numbers.
 */
#include "EML_NWM/FlexGridHTML.h"

#include "common/ErrorHandling.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"

#include <cmath>

namespace {

constexpr char ModuleName[] = "FlexGridHTML";
constexpr double TwipsPerPixel = GridModel::TwipsPerPixel;

ReportingGuard guard(const char* procedure) { return ReportingGuard(procedure, Container::Module, ModuleName, true); }

QByteArray quoted(const QString& text) { return '"' + text.toLatin1() + '"'; }

// The width of columns first to last in pixels, enlarged as the mail
// readers' fonts need.
float columnsPixels(const GridModel& grid, int first, int last)
{
    qint64 twips = 0;
    for (int col = first; col <= last; ++col)
        twips += grid.ColWidth(col);
    // Pixels are twips times 1.3 divided by TwipsPerPixel, so cells come out wider than the grid
    // shows them.
    return float(double(twips) * 1.3 / TwipsPerPixel);
}

// A share as a whole percent; a share that rounds to nothing is "%" alone.
QByteArray percent(float share)
{
    // Rounded half up: a share of 0.255 gives "26%", and one of 0.004 gives "%".
    const double whole = std::floor(double(share) * 100.0 + 0.5);
    return '"' + (whole == 0 ? QByteArray() : QByteArray::number(qint64(whole))) + "%\"";
}

QByteArray sizeAttribute(double points)
{
    // Point sizes above 14 give 7 and sizes 9 to 10 give 2; below 9 no size is written, and
    // everything else (above 10 up to 14, e.g. 12 or 10.5) gives 3.
    if (points > 14)
        return R"( SIZE="7")";
    if (points >= 9 && points <= 10)
        return R"( SIZE="2")";
    if (points < 9)
        return {};
    return R"( SIZE="3")";
}

QByteArray alignmentAttribute(int alignment, int dataType, const QByteArray& text)
{
    // Alignments 0 to 8 index this table: index / 3 picks left, centre or right, and index % 3
    // picks top, middle or bottom. Other values fall back on the column's data type.
    static const char* const written[] = {" VALIGN=TOP", "", " VALIGN=BOTTOM",
                                          " ALIGN=CENTER VALIGN=TOP", " ALIGN=CENTER", " ALIGN=CENTER VALIGN=BOTTOM",
                                          " ALIGN=RIGHT VALIGN=TOP", " ALIGN=RIGHT", " ALIGN=RIGHT VALIGN=BOTTOM"};
    if (alignment >= 0 && alignment <= 8)
        return written[alignment];
    if (dataType == GridModel::TypeDate)
        return {};
    if (dataType == GridModel::TypeBoolean)
        return " ALIGN=CENTER";
    return IsNumber(text) ? " ALIGN=RIGHT" : "";
}

struct Export {
    const GridModel& grid;
    float tablePixels;
    // Changes only on subtotal rows, so the detail rows below a node take that node's indent;
    // level 2 gives eight non-breaking spaces.
    QByteArray indent; // tree indent, kept from the last outline node row
    QByteArray out;

    void line(const QByteArray& text) { out += text + "\r\n"; }

    QByteArray content(int row, int col)
    {
        QByteArray text = grid.TextMatrix(row, col);
        // Boolean columns show "Y" or nothing below the fixed rows; header text stays as it is.
        if (row >= grid.FixedRows() && grid.ColDataType(col) == GridModel::TypeBoolean)
            text = rt::Val(text) != 0 ? "Y" : "";
        // Escaped before the indent is added, so the indent's ampersands are not escaped again.
        text = HTMLText(text);
        if (grid.OutlineBar() > 0 && col == grid.OutlineCol()) {
            if (grid.IsSubtotal(row))
                indent = QByteArray("&nbsp&nbsp&nbsp&nbsp").repeated(grid.RowOutlineLevel(row));
            text = indent + text;
        }
        return text;
    }

    void cell(int row, int col)
    {
        if (grid.ColHidden(col) || grid.ColWidth(col) == 0)
            return;
        const GridModel::CellRange range = grid.MergedRange(row, col);
        // Only the top-left cell of a merged range writes a TD: a range over columns 2 to 4 gives
        // COLSPAN=3 at column 2, and columns 3 and 4 are skipped.
        if (range.col1 < col || range.row1 < row)
            return;
        QByteArray spans;
        if (range.col2 > col)
            spans += " COLSPAN=" + QByteArray::number(range.col2 - col + 1);
        if (range.row2 > row)
            spans += " ROWSPAN=" + QByteArray::number(range.row2 - row + 1);
        const float cellPixels = columnsPixels(grid, range.col1, range.col2);
        const bool fixed = grid.IsFixed(row, col);

        QByteArray back;
        // Colour 0 means none set: fixed cells then take the fixed back colour, and other cells
        // take the table's BGCOLOR.
        if (const quint32 colour = grid.CellBackColor(row, col); colour != 0)
            back = " BGCOLOR=" + HTMLColor(colour);
        else if (fixed)
            back = " BGCOLOR=" + HTMLColor(grid.BackColorFixed());
        const QByteArray border = fixed ? " BORDERCOLOR=" + HTMLColor(grid.GridColorFixed()) : QByteArray();

        QByteArray font;
        const QString fontName = grid.CellFontName(row, col);
        // FACE is written only when the cell's font differs from the grid's.
        if (fontName != grid.FontName())
            font += " FACE=" + quoted(fontName);
        font += sizeAttribute(grid.CellFontSize(row, col));
        if (const quint32 colour = grid.CellForeColor(row, col); colour != 0)
            font += " COLOR=" + HTMLColor(colour);
        else if (fixed)
            font += " COLOR=" + HTMLColor(grid.ForeColorFixed());

        const bool bold = grid.CellFontBold(row, col), italic = grid.CellFontItalic(row, col),
                   underline = grid.CellFontUnderline(row, col);
        const QByteArray align = alignmentAttribute(grid.CellAlignment(row, col), grid.ColDataType(col),
                                                    grid.TextMatrix(row, col));
        // WIDTH is the cell's share of the table's pixel width, as a percentage.
        QByteArray td = "<TD WIDTH=" + percent(cellPixels / tablePixels) + back + align + border + spans + ">";
        if (!font.isEmpty())
            td += "<FONT" + font + ">";
        td += QByteArray(bold ? "<B>" : "") + (italic ? "<I>" : "") + (underline ? "<U>" : "") + content(row, col);
        td += QByteArray(bold ? "</B>" : "") + (italic ? "</I>" : "") + (underline ? "</U>" : "");
        if (!font.isEmpty())
            td += "</FONT>";
        line(td + "</TD>");
    }
};

} // namespace

QByteArray FlexGridHTMLDocument(const GridModel& grid, float scale)
{
    Export e{grid, 0.0f, {}, {}};
    for (const char* head : {"<HTML>", "<HEAD>", R"(<META HTTP-EQUIV="Content-Type" CONTENT="text/html;charset=windows-1252">)",
                             R"(<META NAME="Generator" CONTENT=" Oduqbt UK Ltd ">)", "<TITLE>Event Email</TITLE>",
                             R"(<STYLE TYPE="text/css">)", "<!--", "TD{font-family: Arial; font-size: 8pt;}", "--->",
                             "</STYLE>", "</HEAD>", "<BODY>", "", ""})
        e.line(head);

    const ReportingGuard step = guard("SaveFlexGridToHTML");
    step([&] {
        qint64 twips = 0;
        for (int col = 0; col < grid.Cols(); ++col)
            twips += grid.ColWidth(col);
        // The table is never narrower than the grid itself.
        twips = std::max<qint64>(twips, grid.Width());
        // The scale is applied to the table width only.
        e.tablePixels = float(double(twips) * 1.3 / TwipsPerPixel * scale);
    });
    e.line("<FONT FACE=" + quoted(grid.FontName()) + " SIZE=1>");
    // A grid with GridLines 0 gets a table with no border.
    e.line(QByteArray("<TABLE BORDER=") + (grid.GridLines() == 0 ? "0" : "1")
           + " CELLSPACING=0 CELLPADDING=2 VALIGN=CENTER BGCOLOR=" + HTMLColor(grid.BackColor())
           + " BORDERCOLOR=" + HTMLColor(grid.GridColor()) + " WIDTH=" + QByteArray::number(qint64(e.tablePixels)) + ">");
    e.line("");
    for (int row = 0; row < grid.Rows(); ++row) {
        // Hidden rows and rows of zero height write no TR at all.
        if (grid.RowHidden(row) || grid.RowHeight(row) == 0)
            continue;
        e.line("<TR>");
        for (int col = 0; col < grid.Cols(); ++col)
            step([&] { e.cell(row, col); });
        e.line("</TR>");
    }
    for (const char* tail : {"</TABLE>", "", "</BODY>", "</HTML>", "", ""})
        e.line(tail);
    return e.out;
}

bool SaveFlexGridToHTML(const GridModel& grid, const QString& path, float scale)
{
    const QByteArray document = FlexGridHTMLDocument(grid, scale);
    // Creates the parent folder, then writes the whole document at once; the result is the
    // guard's.
    return guard("SaveFlexGridToHTML")([&] {
        rt::EnsureParentFolder(path);
        rt::WriteFileAtomically(path, document);
    });
}

QByteArray HTMLColor(quint32 colour)
{
    // The colour is printed as six hex digits and its byte pairs are swapped: 0x0000FF gives
    // "0000FF" and then "#FF0000".
    const QByteArray hex = QByteArray::number(GridModel::ResolveColor(colour), 16).toUpper().rightJustified(6, '0');
    return "\"#" + hex.mid(4, 2) + hex.mid(2, 2) + hex.mid(0, 2) + '"';
}

QByteArray HTMLText(const QByteArray& text)
{
    // An empty cell gets a non-breaking space so it has content.
    if (text.isEmpty())
        return "&nbsp;";
    QByteArray out = text;
    // Ampersands are escaped first; done later, the entities for < and > would be escaped again.
    StringReplace(out, "&", "&amp;");
    StringReplace(out, "<", "&lt;");
    StringReplace(out, ">", "&gt;");
    // A cell of several lines (a report's location) keeps its lines.
    StringReplace(out, "\r\n", "<BR>");
    return out;
}

bool IsNumber(const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    bool point = false;
    // Allows a minus only as the first character, one point, and digits or commas: "-1,234.5"
    // passes while "1.2.3" fails. An empty or blank text passes because the loop never runs.
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '-' && i == 0)
            continue;
        if (c == '.') {
            if (point)
                return false;
            point = true;
            continue;
        }
        if (!((c >= '0' && c <= '9') || c == ','))
            return false;
    }
    return true;
}

void StringReplace(QByteArray& text, const QByteArray& find, const QByteArray& replacement)
{
    // An empty search text leaves the text unchanged.
    if (!find.isEmpty())
        text.replace(find, replacement);
}
