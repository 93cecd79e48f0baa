/*
 * Builds the history report for a queued report entry and writes its body in the format the entry
 * asks for. BuildHistoryReport clears the shared history grid and counters and loads one or more
 * day cache files through LoadHistoryRender. It then styles and sizes the rows and appends merged
 * summary and footer rows. Last, it signals that the report is laid out and writes the body. The
 * body is a CSV file with a short text notice, an HTML file, or a tab-separated text file.
 */
#include "EML_NWM/EMLReport.h"

#include "EML_NWM/EMLHistoryRender.h"
#include "EML_NWM/EMLRender.h"
#include "EML_NWM/EMLRenderEvents.h"
#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/FlexGridHTML.h"
#include "EML_NWM/clsEmailQ.h"
#include "common/HostLink.h"
#include "common/NwmSubs.h"
#include "common/Settings.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <algorithm>

namespace {
constexpr quint32 Blue = 0xFF0000;
constexpr quint32 White = 0xFFFFFF;
constexpr int ExtraTwips = 24;
// Arial 8 averages about six pixels a character; a line about 15.
constexpr int CharTwips = 90;
constexpr int LineTwips = 225;
constexpr float HtmlScale = 0.85f;

QByteArray title() { return GetEditionTitle(HostLink().OemHandle); }

QByteArray footerLine1()
{
    return "This in an event email generated automatically by " + title() + ". Replies to this email will not be read.";
}

QByteArray footerLine2()
{
    return "Please contact the " + title() + " administrator if you wish to be removed from this email list.";
}

void loadDays(const clsEmailQData& entry)
{
    const QDate today = rt::clock().Now().date();
    // 701 loads yesterday only. 702 loads from EmailNumberOfDays back through today, oldest first:
    // 2 loads three files, for two days ago, yesterday and today. A negative count, or any other
    // type, loads nothing.
    if (entry.EmailReportType == 701) {
        LoadHistoryRender(HistoryCacheFile(GetDayNumber(today.addDays(-1))), entry.EmailGroupNumber);
    } else if (entry.EmailReportType == 702) {
        for (int i = entry.EmailNumberOfDays; i >= 0; --i)
            LoadHistoryRender(HistoryCacheFile(GetDayNumber(today.addDays(-i))), entry.EmailGroupNumber);
    }
}

// The grid control sized its rows and columns to their texts; the HTML
// export takes its relative column widths from these.
void sizeToContents(GridModel& g)
{
    int total = 0;
    for (int col = 0; col < g.Cols(); ++col) {
        qsizetype widest = 0;
        for (int row = 0; row < g.Rows(); ++row)
            for (const QByteArray& line : g.TextMatrix(row, col).split('\n'))
                widest = std::max(widest, line.trimmed().size());
        // The width comes from the longest trimmed line in the column, e.g. 12 characters give 12
        // * 90 + 24 = 1104 twips.
        g.SetColWidth(col, int(widest) * CharTwips + ExtraTwips);
        total += g.ColWidth(col);
    }
    for (int row = 0; row < g.Rows(); ++row) {
        qsizetype lines = 1;
        for (int col = 0; col < g.Cols(); ++col)
            lines = std::max(lines, g.TextMatrix(row, col).count('\n') + 1);
        // The height comes from the cell with the most lines in the row, e.g. a two-line location
        // gives 2 * 225 + 24 = 474. Splitting on '\n' and trimming copes with CR LF.
        g.SetRowHeight(row, int(lines) * LineTwips + ExtraTwips);
    }
    // The grid width is the sum of the column widths plus one margin.
    g.SetWidth(total + ExtraTwips);
}

void formatRows(GridModel& g)
{
    const GridModel::CellRange all{0, 0, g.Rows() - 1, g.Cols() - 1};
    g.SetCellFontName(all, "Arial");
    g.SetCellFontSize(all, 8);
    // Only row 0, the header, is bold.
    g.SetCellFontBold({0, 0, 0, g.Cols() - 1}, true);
    // Sizing runs before the summary and footer rows exist, so their long texts do not widen the
    // columns.
    sizeToContents(g);
}

int appendMergedRow(GridModel& g)
{
    const int row = g.Rows();
    g.SetRows(row + 1);
    g.SetMergeRow(row, true);
    return row;
}

// A blank row holds two spaces across all columns of a new merged row.
void blankRow(GridModel& g) { g.SetTextMatrix({appendMergedRow(g), 0, g.Rows() - 1, g.Cols() - 1}, "  "); }

void summaryRow(GridModel& g, const QByteArray& label, const QByteArray& value)
{
    const int row = appendMergedRow(g);
    const int last = g.Cols() - 1;
    // The label spans columns 0 to 1 and is right-aligned. The value spans column 2 to the last
    // and is left-aligned, so label and value meet between columns 1 and 2.
    g.SetTextMatrix({row, 0, row, 1}, label);
    g.SetCellAlignment({row, 0, row, 1}, GridModel::AlignRightCenter);
    g.SetTextMatrix({row, 2, row, last}, value);
    g.SetCellAlignment({row, 2, row, last}, GridModel::AlignLeftCenter);
}

void footerRow(GridModel& g, const QByteArray& text)
{
    const int row = appendMergedRow(g);
    const GridModel::CellRange all{row, 0, row, g.Cols() - 1};
    g.SetTextMatrix(all, text);
    g.SetCellForeColor(all, Blue);
    g.SetCellFontBold(all, false);
    g.SetCellBackColor(all, White);
    g.SetCellFontName(all, "Arial");
    g.SetCellFontSize(all, 8);
    g.SetCellAlignment(all, GridModel::AlignCenterCenter);
}

// Numbers get thousands separators from the "###,##0" pattern, e.g. 12345 becomes 12,345.
QByteArray count(qint32 n) { return rt::Format(double(n), "###,##0"); }

// A location of several lines would span several lines of the file, and
// readers that take a line for a record would split the event: its lines
// are joined by a blank, as in the text body. Commas and quotes are quoted.
QByteArray csvText(const GridModel& g)
{
    QByteArray file;
    for (int row = 0; row < g.Rows(); ++row) {
        QByteArrayList texts;
        for (int col = 0; col < g.Cols(); ++col)
            texts << g.TextMatrix(row, col).replace("\r\n", " ").replace('\r', ' ').replace('\n', ' ');
        file += GridModel::SavedLine(texts, GridModel::SaveFormat::Comma);
    }
    return file;
}

void writeBody(const clsEmailQData& entry, const GridModel& g)
{
    // CSV wins over HTML. The grid goes to ReportCsvFile, and the text body carries only the
    // notice and the two fixed footer lines, without the custom footer.
    if (entry.EmailSendAsCSV != 0) {
        rt::WriteFileAtomically(rt::ResolvePath(ReportCsvFile), csvText(g));
        const QByteArray notice = QByteArray(CsvNoticeLine) + "\r\n" + footerLine1() + "\r\n" + footerLine2() + "\r\n";
        rt::WriteFileAtomically(rt::ResolvePath(TextBodyFile), notice);
    } else if (entry.EmailHTML) {
        // A failed HTML save raises ErrDeviceIO, so the caller sees that the report was not
        // written.
        if (!SaveFlexGridToHTML(g, rt::ResolvePath(HtmlBodyFile), HtmlScale))
            rt::Raise(rt::ErrDeviceIO);
    } else {
        g.SaveGrid(rt::ResolvePath(TextBodyFile), GridModel::SaveFormat::Tab, false);
    }
}
} // namespace

QByteArray ReportSystemName()
{
    // The CompanyName setting from E_Main.Ini, or the edition title followed by " Graphics" when
    // it is not set.
    return ReadFromIniFile("GeneralSetup", "CompanyName", title() + " Graphics", "E_Main.Ini");
}

void BuildHistoryReport(const clsEmailQData& entry)
{
    // Removing the HTML body first keeps a stale HTML file from an earlier message from sitting
    // beside a CSV or text report.
    rt::DeleteFileIfExists(rt::ResolvePath(HtmlBodyFile));
    ClearHistoryRender();
    // The counters are zeroed here, because LoadHistoryRender only ever increments them.
    ReportCounts() = {};
    loadDays(entry);

    GridModel& g = vsfHistoryRender();
    // Formatting runs before merging is switched on and before the summary rows are appended.
    formatRows(g);
    g.SetMergeCells(1);
    blankRow(g);
    summaryRow(g, "Events : ", count(ReportCounts().ReportEventCount));
    summaryRow(g, "Filtered out : ", count(ReportCounts().ReportFilteredCount));
    summaryRow(g, "System : ", ReportSystemName());
    blankRow(g);
    footerRow(g, footerLine1());
    footerRow(g, footerLine2());
    if (!EmailSettings().Footer.isEmpty())
        footerRow(g, ExpandTheFooter(EmailSettings().Footer));
    // The signal comes before the write, while the grid still holds the whole report.
    emit RenderEvents().HistoryLaidOut();
    writeBody(entry, g);
}
