/*
 * Lays out one alarm event record on a shared two-column grid and exports it as an HTML or
 * tab-separated body. LoadEmailRender sets the grid up once. LayOutAlarmMessage then resets the
 * cells and fills fixed rows from the record's separator-split fields with spanRow and labelRow.
 * It signals that the layout is done and renders the grid. The body goes back to the caller in
 * memory and is also written to a scratch file; a failed write is recorded in the result instead
 * of being raised. colourField turns the record's colour fields into grid colours, and
 * ExpandTheFooter fills in the optional footer.
 */
#include "EML_NWM/EMLRender.h"

#include "EML_NWM/EMLRenderEvents.h"
#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/FlexGridHTML.h"
#include "EML_NWM/clsEmailQ.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/NwmSubs.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QRegularExpression>

namespace {

constexpr quint32 White = 0xFFFFFF;
constexpr quint32 Black = 0;
constexpr quint32 Blue = 0xFF0000;
constexpr quint32 SystemWindow = 0x80000005u;
constexpr quint32 SystemWindowText = 0x80000008u;

// A colour field: the number at its start, decimal with an optional sign
// or hexadecimal after "&H"; 0 (black) when it starts with no number.
quint32 colourField(const QByteArray& field)
{
    const QByteArray t = field.trimmed();
    // Hex digits are captured in group 2. A decimal number is the whole of group 1.
    static const QRegularExpression number(R"(^(&[Hh]([0-9A-Fa-f]+)|[+-]?[0-9]+))");
    const QRegularExpressionMatch m = number.match(QString::fromLatin1(t));
    if (!m.hasMatch())
        return 0;
    if (!m.captured(2).isEmpty())
        return quint32(m.captured(2).left(8).toULongLong(nullptr, 16));
    // A decimal value wraps to 32 bits through qint64, so "-1" gives 0xFFFFFFFF.
    return quint32(qint64(m.captured(1).toLongLong()));
}

struct Style {
    QString fontName; // empty: the grid's default font
    double size;
    int bold; // -1: as the grid's font
    quint32 fore, back;
};

// A row shown as one cell across both columns.
void spanRow(GridModel& grid, int row, const QByteArray& text, const Style& s)
{
    const GridModel::CellRange both{row, 0, row, 1};
    grid.SetMergeRow(row, true);
    grid.SetTextMatrix(both, text);
    grid.SetCellForeColor(both, s.fore);
    grid.SetCellBackColor(both, s.back);
    grid.SetCellFontName(both, s.fontName);
    grid.SetCellFontSize(both, s.size);
    // bold -1 leaves the cell's boldness as the grid's font has it. 0 or 1 sets it.
    if (s.bold >= 0)
        grid.SetCellFontBold(both, s.bold == 1);
    grid.SetCellAlignment(both, GridModel::AlignCenterCenter);
}

// A label on the right of column 0, its value on the left of column 1.
void labelRow(GridModel& grid, int row, const QByteArray& label, const QByteArray& value)
{
    const GridModel::CellRange both{row, 0, row, 1};
    grid.SetTextMatrix(row, 0, label);
    grid.SetTextMatrix(row, 1, value);
    grid.SetCellForeColor(both, Black);
    grid.SetCellBackColor(both, White);
    grid.SetCellFontSize(both, 12);
    grid.SetCellAlignment(row, 0, GridModel::AlignRightCenter);
    grid.SetCellAlignment(row, 1, GridModel::AlignLeftCenter);
}

// Uses field 8 when it is present. Otherwise a reference (field 6) starting with "0-" is shown as
// the edition's own system, and any other reference gives an empty node.
QByteArray nodeValue(const QByteArrayList& f, const QByteArray& title)
{
    if (!f[8].isEmpty())
        return f[8];
    return f[6].startsWith("0-") ? title + " system" : QByteArray();
}

} // namespace

GridModel& vsfEmail()
{
    static GridModel grid;
    return grid;
}

void LoadEmailRender()
{
    GridModel& g = vsfEmail();
    // Assigning a fresh GridModel drops any earlier setup before the fixed layout is applied.
    g = GridModel{};
    g.SetRows(RenderRows);
    g.SetCols(2);
    g.SetFixedRows(0);
    g.SetFixedCols(0);
    g.SetGridLines(0);
    g.SetGridColor(White);
    g.SetBackColor(SystemWindow);
    g.SetForeColor(SystemWindowText);
    g.SetFontName("MS Sans Serif");
    g.SetFontSize(7.8);
    g.SetFontBold(true);
    g.SetWordWrap(true);
    g.SetWidth(RenderWidthTwips);
    // For example, 8652 twips gives 2163 for the labels and 6489 for the values.
    g.SetColWidth(0, qRound(RenderWidthTwips / 4.0));
    g.SetColWidth(1, qRound(RenderWidthTwips * 3 / 4.0));
    g.SetMergeCells(1);
    g.SetMergeRow(0, true);
    // Row 0 is merged across both columns and holds "X" until the first layout writes field 2 over
    // it.
    g.SetTextMatrix({0, 0, 0, 1}, "X");
}

AlarmBody LayOutAlarmMessage(const QByteArray& eventRecord, bool html)
{
    const QByteArrayList f = eventRecord.split(EventFieldSeparator);
    // A record with fewer than EventFieldsRead fields raises ErrSubscript before the old HTML file
    // is deleted or the grid is touched.
    if (f.size() < EventFieldsRead)
        rt::Raise(rt::ErrSubscript);
    // The old HTML body file is removed even when this layout is text.
    rt::DeleteFileIfExists(rt::ResolvePath(HtmlBodyFile));

    GridModel& g = vsfEmail();
    // Every cell goes back to its defaults, then all rows of both columns get a white background
    // and black text.
    g.ResetCells();
    g.SetCellBackColor({0, 0, g.Rows() - 1, 1}, White);
    g.SetCellForeColor({0, 0, g.Rows() - 1, 1}, Black);

    const QByteArray title = GetEditionTitle(HostLink().OemHandle);
    spanRow(g, 0, f[2], {"Arial", 24, -1, colourField(f[3]), colourField(f[4])});
    spanRow(g, 1, "-----", {"Arial", 8, -1, White, White});
    labelRow(g, 2, "LOCATION : ", f[5]);
    labelRow(g, 3, "NODE : ", nodeValue(f, title));
    labelRow(g, 4, "REFERENCE : ", f[6]);
    labelRow(g, 5, "DATE/TIME : ", f[1] + " on " + f[0]);
    // c moves every later row down by one when there is a classification. Without one, the rule is
    // row 6; with one, it is row 7.
    const int c = f[7].isEmpty() ? 0 : 1;
    if (c == 1)
        labelRow(g, 6, "CLASSIFICATION : ", f[7]);
    // The rule row uses field 4's colour as its text colour.
    spanRow(g, 6 + c, QByteArray(72, '_'), {"Arial", 12, -1, colourField(f[4]), White});
    spanRow(g, 7 + c, "   ", {"Arial", 8, -1, Black, White});
    const Style notice{"Arial", 8, 0, Blue, White};
    spanRow(g, 8 + c,
            "This in an event email generated automatically by " + title + ". Replies to this email will not be read.",
            notice);
    spanRow(g, 9 + c,
            "Please contact the " + title + " administrator if you wish to be removed from this email list.", notice);
    // The footer lands on row 10 or 11, inside the 15 rows.
    if (!EmailSettings().Footer.isEmpty())
        spanRow(g, 10 + c, ExpandTheFooter(EmailSettings().Footer), notice);
    // Emitted before the body is rendered, while the grid still holds this layout, so listeners
    // can read it.
    emit RenderEvents().EmailLaidOut();

    AlarmBody body;
    body.html = html;
    body.bytes = html ? FlexGridHTMLDocument(g, 1.0f) : g.GridText(GridModel::SaveFormat::Tab, false);
    const QString scratch = rt::ResolvePath(body.scratchFile());
    // A failed scratch write is stored in scratchFailure instead of failing the call, so the body
    // in memory still reaches the caller.
    RunStep(
        [&] {
            rt::EnsureParentFolder(scratch);
            rt::WriteFileAtomically(scratch, body.bytes);
        },
        [&] { body.scratchFailure = rt::Err(); });
    return body;
}

QByteArray ExpandTheFooter(const QByteArray& text)
{
    QByteArray result = text;
    // Each replacement is a separate guarded step. A failing <YEAR> step still lets <DATE> run,
    // and result keeps whatever steps succeeded.
    const ReportingGuard step("ExpandTheFooter", Container::Module, "EMLNetManagerSubs", true);
    // One clock reading serves both tags, so the year and the date agree.
    const QDateTime now = rt::clock().Now();
    // The Latin-1 round trip keeps every byte as it was while QString does the case-insensitive
    // replace.
    step([&] { result = QString::fromLatin1(result).replace("<YEAR>", QString::fromLatin1(rt::Format(now, "yyyy")), Qt::CaseInsensitive).toLatin1(); });
    step([&] {
        result = QString::fromLatin1(result).replace("<DATE>", QString::fromLatin1(rt::Format(now, "dd/mm/yyyy")), Qt::CaseInsensitive).toLatin1();
    });
    return result;
}
