// History reports: the days each report code reads, the summary and footer
// rows, and the three bodies: HTML with spans, text without the header
// row, and a CSV attachment of one line per row (commas and quotes quoted,
// a location's lines joined by a blank) with a short notice.
#include "EMLFixture.h"
#include "HixFixture.h"
#include "EML_NWM/EMLReport.h"
#include "EML_NWM/SmtpSendEngine.h"
#include "EML_NWM/clsEmailQ.h"

namespace {

struct EMLReportTest : EMLFixture {
    // Every entry() below targets group 2, which this sets up with the filter +FIRE and one
    // address.
    EMLReportTest() { group(2, "Filter=+FIRE", {"chief@site.org"}); }

    // One event per day of the last five days, named by how many days ago.
    void fiveDays()
    {
        // Each day from today back to four days ago gets one event named after its age. The order
        // of the returned names therefore shows which days a report read, and in what order.
        for (int ago = 0; ago < 5; ++ago) {
            HixRecord r;
            r.event = "FIRE " + QByteArray::number(ago);
            WriteHix(folder, today.addDays(-ago), {r});
        }
    }
    // Builds a history report entry of type 1 for group 2. The CSV and HTML flags default to off.
    clsEmailQData entry(qint16 code, qint16 days, qint16 csv = 0, bool html = false) const
    {
        clsEmailQData e;
        e.EmailType = 1;
        e.EmailGroupNumber = 2;
        e.EmailReportType = code;
        e.EmailNumberOfDays = days;
        e.EmailSendAsCSV = csv;
        e.EmailHTML = html;
        return e;
    }
    QByteArrayList events() const
    {
        QByteArrayList out;
        // Row 0 is the header, and event rows run until the first merged row, where the summary
        // starts. Only event names are returned.
        for (int row = 1; row < grid.Rows() && !grid.MergeRow(row); ++row)
            out << grid.TextMatrix(row, 2);
        return out;
    }
    // today comes from the test clock, so the days fiveDays writes and the days a report reads
    // agree.
    QDate today = clock.Now().date();
    GridModel& grid = vsfHistoryRender();
};

TEST_F(EMLReportTest, EachReportCodeReadsItsDaysOldestFirst)
{
    fiveDays();
    struct Case {
        qint16 code, days;
        QByteArrayList events;
    } cases[] = {
        {702, 3, {"FIRE 3", "FIRE 2", "FIRE 1", "FIRE 0"}},
        {702, 0, {"FIRE 0"}},
        {702, -1, {}},
        {701, 9, {"FIRE 1"}},
        {703, 3, {}},
    };
    // Code 702 reads today and the given number of earlier days, oldest first: 3 gives four
    // events, 0 gives today's only and -1 gives none. Code 701 with 9 days still gives only
    // yesterday's event. Code 703 lists no events.
    for (const Case& c : cases) {
        BuildHistoryReport(entry(c.code, c.days));
        EXPECT_EQ(events(), c.events) << c.code << " " << c.days;
    }
}

TEST_F(EMLReportTest, SummaryRowsCountTheEventsAndNameTheSystem)
{
    HixRecord fire, fault;
    fault.event = "FAULT";
    // The default record passes the +FIRE filter and the two FAULT records do not, so the summary
    // counts one event and two filtered out.
    WriteHix(folder, today, {fire, fault, fault});
    BuildHistoryReport(entry(702, 0));
    // One header row, one event row, five summary rows and two footer rows.
    ASSERT_EQ(grid.Rows(), 2 + 5 + 2);
    EXPECT_EQ(grid.TextMatrix(2, 4), "  ");
    EXPECT_EQ(grid.TextMatrix(3, 0), "Events : ");
    EXPECT_EQ(grid.TextMatrix(3, 2), "1");
    EXPECT_EQ(grid.TextMatrix(4, 1), "Filtered out : ");
    EXPECT_EQ(grid.TextMatrix(4, 4), "2");
    EXPECT_EQ(grid.TextMatrix(5, 3), "ZEK1 Graphics");
    EXPECT_TRUE(grid.TextMatrix(7, 0).startsWith("This in an event email generated automatically by ZEK1."));

    // A company name in E_Main.Ini appears in the summary of a 703 report. That report has only
    // the header, five summary rows and two footer rows.
    folder.write("E_Main.Ini", "[GeneralSetup]\r\nCompanyName=Harbour Hospital\r\n");
    BuildHistoryReport(entry(703, 0));
    EXPECT_EQ(grid.TextMatrix(4, 2), "Harbour Hospital");
    EXPECT_EQ(grid.Rows(), 1 + 5 + 2) << "a general report holds only its summary and footer";
}

TEST_F(EMLReportTest, TheCsvAttachmentKeepsEachEventOneRecordAndTheNoticeLeavesOutTheCustomFooter)
{
    EmailSettings().Footer = "Site, \"Security\" desk";
    HixRecord r;
    r.location2 = "Floor 2";
    r.event = "FIRE, \"EAST\"";
    r.location3 = "Caf\xE9";
    WriteHix(folder, today, {r});
    // The third argument sets the CSV flag.
    BuildHistoryReport(entry(702, 0, 1));

    const QByteArray csv = folder.read("Temp/Report.csv");
    EXPECT_TRUE(csv.startsWith("Date,Time,Event Type,Location,Reference\r\n")) << csv.constData();
    // A field with a comma or quote is wrapped in quotes with its inner quotes doubled. The three
    // location lines become one field joined by spaces.
    EXPECT_TRUE(csv.contains(",\"FIRE, \"\"EAST\"\"\",Main Hall Floor 2 Caf\xE9,1-3-6\r\n")) << csv.constData();
    // One CRLF per grid row, header included, shows that no line break inside a location reached
    // the file.
    EXPECT_EQ(csv.count("\r\n"), grid.Rows()) << "a location of three lines stays on its row's line";
    EXPECT_TRUE(csv.endsWith("\"Site, \"\"Security\"\" desk\"\r\n")) << "the custom footer is the last row, in every cell";
    // With a CSV attachment, the text body is only the short notice and the two standard lines.
    // The custom footer goes into the CSV alone, and no HTML body is left behind.
    EXPECT_EQ(folder.read("Temp/Html.txt"),
              "Your alarm system report is attached as a CSV file.\r\n"
              "This in an event email generated automatically by ZEK1. Replies to this email will not be read.\r\n"
              "Please contact the ZEK1 administrator if you wish to be removed from this email list.\r\n");
    EXPECT_FALSE(QFile::exists(folder.file("Temp/Html.tmp")));
}

TEST_F(EMLReportTest, TheQueuedReportIsWrittenToItsFilesAndItsRowsAreLetGo)
{
    HixRecord fire;
    WriteHix(folder, today, {fire, fire});
    // The report goes through the e-mail queue rather than being built directly, so MakeReport
    // writes the files and then lets the grid's event rows go.
    EmailQ().AddReport(702, 2, 0, 1);
    EmailQ().MakeReport();
    EXPECT_EQ(folder.read("Temp/Report.csv").count("FIRE ALARM"), 2);
    // A day's report can hold 100,000 rows; they must not stay resident
    // through the mail's transfer and until the next report.
    EXPECT_EQ(grid.Rows(), 1);
    // Only the header row remains.
    EXPECT_EQ(grid.TextMatrix(0, 2), "Event Type");
}

TEST_F(EMLReportTest, TheTextBodyHasNoHeaderRowAndTheHtmlPageSpansTheSummaryAndFooter)
{
    WriteHix(folder, today, {HixRecord{}});
    BuildHistoryReport(entry(702, 0));
    // The text body drops the header row and separates cells with tabs, each row ending in CRLF.
    const QByteArray text = folder.read("Temp/Html.txt");
    EXPECT_FALSE(text.contains("Event Type"));
    EXPECT_TRUE(text.contains("\tFIRE ALARM\tMain Hall\t1-3-6\r\n")) << text.constData();

    // The fourth argument asks for HTML. The page keeps the header, and the summary and footer
    // cells use COLSPAN to stretch across the five columns.
    BuildHistoryReport(entry(702, 0, 0, true));
    const QByteArray html = folder.read("Temp/Html.tmp");
    EXPECT_TRUE(html.contains("Event Type")) << html.constData();
    EXPECT_TRUE(html.contains("ALIGN=RIGHT COLSPAN=2>Events : </TD>")) << html.constData();
    EXPECT_TRUE(html.contains("COLSPAN=3>1</TD>")) << html.constData();
    EXPECT_TRUE(html.contains("BGCOLOR=\"#FFFFFF\" ALIGN=CENTER COLSPAN=5><FONT COLOR=\"#0000FF\">This in an event"))
        << html.constData();
}

} // namespace
