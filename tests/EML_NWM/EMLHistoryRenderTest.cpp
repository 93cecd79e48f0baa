// The history cache reader: cleaning of the fixed-width texts (8-bit
// letters kept), day numbers and host time texts, records skipped or
// refused with a line naming the file, the filter of the report's group,
// and the cells of a row.
#include "EMLFixture.h"
#include "HixFixture.h"
#include "EML_NWM/EMLHistoryRender.h"

namespace {

// Each case starts from zero counts, an empty render grid and group 1, which filters on FIRE.
struct EMLHistoryRenderTest : EMLFixture {
    EMLHistoryRenderTest()
    {
        ReportCounts() = {};
        // The counts and the render grid are global, so they are cleared for each case.
        ClearHistoryRender();
        group(1, "Filter=FIRE", {"a@site.org"});
    }
    // The day's cache file is written from the records and any tail bytes, then read for group g.
    void load(const QList<HixRecord>& records, const QByteArray& tail = {}, qint16 g = 1)
    {
        WriteHix(folder, day, records, tail);
        LoadHistoryRender(HistoryCacheFile(GetDayNumber(day)), g);
    }
    // A reference to the global model, so it sees what LoadHistoryRender adds.
    GridModel& grid = vsfHistoryRender();
    QDate day{2024, 1, 5};
};

// Cut below code 31 and at DEL; 31 itself and the code page's letters
// above 127 stay.
TEST_F(EMLHistoryRenderTest, MakeStringSafeTrimsBlanksAndStopsAtTheFirstCharacterBelow31OrDel)
{
    struct Case {
        QByteArray in, out;
    } cases[] = {
        {QByteArray("  Fire Alarm\0\0\0", 15), "Fire Alarm"},
        {QByteArray("\0Fire", 5), ""},
        {QByteArray("Fire  \0\0", 8), "Fire  "},
        {"Caf\xE9 \xC4rea", "Caf\xE9 \xC4rea"},
        {"CAF\xC9 FIRE", "CAF\xC9 FIRE"},
        {"Line\tTab", "Line"},
        {"Main\r\nHall", "Main"},
        {"Thirty\x1E" "cut", "Thirty"},
        {"Unit\x1F" "kept", "Unit\x1F" "kept"},
        {"Tilde~kept", "Tilde~kept"},
        {"Del\x7F" "after", "Del"},
        {"   ", ""},
    };
    // The input is printed in hex on failure, so its control bytes can be read.
    for (const Case& c : cases)
        EXPECT_EQ(EMLHistoryRender::MakeStringSafe(c.in), c.out) << c.in.toHex().constData();
}

TEST_F(EMLHistoryRenderTest, DayNumbersAndHostTimeTexts)
{
    EXPECT_EQ(GetDayNumber(QDate(1970, 1, 1)), 0);
    EXPECT_EQ(GetDayNumber(QDate(1970, 1, 2)), 1);
    EXPECT_EQ(GetDayNumber(QDate(1969, 12, 31)), -1);
    // 1970 to 2024 is 54 years of 365 days plus 13 leap days (1972 to 2020): 19710 + 13 = 19723.
    EXPECT_EQ(GetDayNumber(QDate(2024, 1, 1)), 19723);
    EXPECT_TRUE(HistoryCacheFile(19723).endsWith("/History/EmlCache/19723.hix"));

    // The time is built in local time and then taken as seconds since 1970.
    const qint32 t = qint32(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)).toSecsSinceEpoch());
    const QByteArray expected[] = {"Mar  5 07:08:09 2024", " 5/03/24", "07:08:09", " 5/03", "07:08", " 5/03/24 07:08:09"};
    for (int format = 0; format <= 5; ++format)
        EXPECT_EQ(CTime(t, format), expected[format]) << format;
    // A zero or negative time gives an empty text in any format.
    EXPECT_EQ(CTime(0, 1), "");
    EXPECT_EQ(CTime(-5, 2), "");
}

TEST_F(EMLHistoryRenderTest, ARowCarriesTheEventInItsColoursAndTheLocationLines)
{
    HixRecord r;
    r.location2 = "Floor 2";
    r.location3 = "Caf\xE9 wing";
    load({r});
    // Row 0 is the header and row 1 the single record.
    ASSERT_EQ(grid.Rows(), 2);
    EXPECT_EQ(grid.TextMatrix(1, 0), " 5/01/24") << "the host puts a blank before a one-digit day";
    EXPECT_EQ(grid.TextMatrix(1, 1), "10:00:00");
    EXPECT_EQ(grid.TextMatrix(1, 2), "FIRE ALARM");
    EXPECT_EQ(grid.TextMatrix(1, 3), "Main Hall\r\nFloor 2\r\nCaf\xE9 wing");
    EXPECT_EQ(grid.TextMatrix(1, 4), "1-3-6");
    EXPECT_EQ(grid.CellForeColor(1, 2), 0xFFFFFFu);
    EXPECT_EQ(grid.CellBackColor(1, 2), 0xFFu);
    EXPECT_EQ(grid.CellAlignment(1, 0), GridModel::AlignCenterTop);
    EXPECT_EQ(grid.CellAlignment(1, 3), GridModel::AlignLeftTop);
    EXPECT_EQ(ReportCounts().ReportEventCount, 1);
    EXPECT_EQ(grid.TextMatrix(0, 2), "Event Type");
}

TEST_F(EMLHistoryRenderTest, TheNodeTextJoinsTheReferenceOnlyWithClassificationOne)
{
    HixRecord blankNode;
    blankNode.node = "      ";
    // Only setting 1 adds the node text, and a blank node shows as "Unknown"; the grid is cleared
    // on each pass, so row 1 is always this pass's record.
    for (auto [setting, reference] : {std::pair<qint16, QByteArray>{1, "1-3-6-Unknown"}, {2, "1-3-6"}, {0, "1-3-6"}}) {
        EmailSettings().AddClassification = setting;
        ClearHistoryRender();
        load({blankNode});
        EXPECT_EQ(grid.TextMatrix(1, 4), reference) << setting;
    }
}

TEST_F(EMLHistoryRenderTest, SkippedRecordsAreNotCountedAndDamagedOnesAreNamedInTheErrorFile)
{
    HixRecord noInput, early, good, filtered;
    noInput.input = 0;
    early.rawTime = -3600;
    filtered.event = "FAULT";
    // A copy of the good record with its time at byte 40 set to zero, written as the tail before
    // 48 bytes that make no whole record.
    QByteArray zeroTime = HixBytes(good, day);
    qToLittleEndian<qint32>(0, zeroTime.data() + 40);
    WriteHix(folder, day, {noInput, early, good, filtered}, zeroTime + QByteArray(48, 'x'));
    LoadHistoryRender(HistoryCacheFile(GetDayNumber(day)), 1);

    // The no-input, early and zero-time records are skipped uncounted, and the FAULT record is
    // counted as filtered.
    EXPECT_EQ(grid.Rows(), 2) << "only the good record";
    EXPECT_EQ(ReportCounts().ReportEventCount, 1);
    EXPECT_EQ(ReportCounts().ReportFilteredCount, 1);
    const QByteArray errors = errorFile();
    const QByteArray file = QFile::encodeName(HistoryCacheFile(GetDayNumber(day)));
    EXPECT_TRUE(errors.contains(file + ": record at byte 276 skipped: its time -3600 is before 1970")) << errors.constData();
    EXPECT_TRUE(errors.contains(file + ": the last 48 byte(s) are no whole record and were skipped")) << errors.constData();
}

TEST_F(EMLHistoryRenderTest, AMissingDayAddsNothingAndLogsNothing)
{
    // No file is written for day 1.
    LoadHistoryRender(HistoryCacheFile(1), 1);
    EXPECT_EQ(grid.Rows(), 1);
    EXPECT_EQ(ReportCounts().ReportEventCount, 0);
    EXPECT_EQ(ReportCounts().ReportFilteredCount, 0);
    EXPECT_TRUE(errorFile().isEmpty());
}

TEST_F(EMLHistoryRenderTest, LocationLinesTakePartInTheFilterOnlyWithLocText)
{
    HixRecord r;
    r.event = "ALARM";
    r.location3 = "Fire escape";
    group(2, "Filter=FIRE\r\nLocText=1", {"a@site.org"});
    group(3, "Filter=FIRE", {"a@site.org"});
    // Group 2 reads location lines, so "Fire escape" matches FIRE; group 3 reads only the event
    // text ALARM and filters it. The counts are not cleared between the loads.
    load({r}, {}, 2);
    EXPECT_EQ(ReportCounts().ReportEventCount, 1);
    load({r}, {}, 3);
    EXPECT_EQ(ReportCounts().ReportFilteredCount, 1);
}

TEST_F(EMLHistoryRenderTest, AnEmptyEventTextStillCountsWhenTheFilterPassesIt)
{
    // An empty filter passes every record, and 32 NUL bytes are cleaned to an empty text.
    group(4, "Filter=", {"a@site.org"});
    HixRecord r;
    r.event = QByteArray(32, '\0');
    load({r}, {}, 4);
    ASSERT_EQ(grid.Rows(), 2);
    EXPECT_EQ(grid.TextMatrix(1, 2), "");
}

} // namespace
