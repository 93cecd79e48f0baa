// The alarm e-mail body: the test event laid out as HTML and as text
// against golden files, the rows that move, the node value, the colours,
// a layout that leaves nothing of the last one behind, and the footer.
#include "EMLFixture.h"
#include "EML_NWM/EMLRender.h"
#include "EML_NWM/FlexGridHTML.h"
#include "common/NwmSubs.h"

#include <QFile>

namespace {

// Reads a golden body from the source tree's golden folder. When the file cannot be opened it
// returns a fixed placeholder text, so a comparison against it fails instead of quietly matching
// an empty body.
QByteArray golden(const char* name)
{
    QFile file(QStringLiteral(ZEK1_SOURCE_DIR "/tests/EML_NWM/golden/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing golden file");
}

// Splits the record on EventFieldSeparator, overwrites each listed field by its zero-based index
// and joins the fields again. For example, {{7, "Category A"}} replaces the eighth field and
// leaves the rest as the test event has them. Every index must be below the record's field count.
QByteArray withFields(QByteArray record, const QList<std::pair<int, QByteArray>>& changes)
{
    QByteArrayList f = record.split(EventFieldSeparator);
    for (const auto& [index, value] : changes)
        f[index] = value;
    return f.join(EventFieldSeparator);
}

struct EMLRenderTest : EMLFixture {
    EMLRenderTest() { LoadEmailRender(); }
    // g is bound during member initialisation, which runs before the constructor body calls
    // LoadEmailRender. It therefore relies on vsfEmail() handing back the same grid afterwards.
    GridModel& g = vsfEmail();
    // Splitting on '\n' gives one extra empty element after a final line ending, which is why
    // fifteen ended lines count as sixteen.
    QByteArrayList textLines() const { return folder.read("Temp/Html.txt").split('\n'); }
};

TEST_F(EMLRenderTest, TheTestEventMatchesTheGoldenBodies)
{
    // The footer carries the <year> and <Date> placeholders, so the golden bodies hold them
    // already expanded from the test clock.
    EmailSettings().Footer = "(c) <year> Site services, <Date>";
    LayOutAlarmMessage(Maivel::TestEventRecord(), true);
    EXPECT_EQ(folder.read("Temp/Html.tmp"), golden("TestEvent.html"));
    // An HTML layout leaves no text body beside the HTML one.
    EXPECT_FALSE(QFile::exists(folder.file("Temp/Html.txt")));

    LayOutAlarmMessage(Maivel::TestEventRecord(), false);
    EXPECT_FALSE(QFile::exists(folder.file("Temp/Html.tmp"))) << "every layout deletes the HTML body";
    EXPECT_EQ(folder.read("Temp/Html.txt"), golden("TestEvent.txt"));
}

// The body goes from memory; its scratch file holds it when the disk takes
// it. One the disk refuses costs nothing of the body, and says why.
TEST_F(EMLRenderTest, TheBodyIsLaidOutInMemoryWhetherItsScratchFileTakesItOrNot)
{
    EmailSettings().Footer = "(c) <year> Site services, <Date>";
    // Each case pairs a mode with the scratch file it writes and the golden body it must produce.
    const struct {
        bool html;
        const char *file, *golden;
    } cases[] = {{true, "Temp/Html.tmp", "TestEvent.html"}, {false, "Temp/Html.txt", "TestEvent.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const AlarmBody written = LayOutAlarmMessage(Maivel::TestEventRecord(), c.html);
        EXPECT_EQ(written.bytes, golden(c.golden));
        EXPECT_EQ(written.scratchFailure.number, 0);
        // The scratch file must go first so that the write below can put a folder at its path.
        // ASSERT stops the case if the file cannot be removed.
        ASSERT_TRUE(QFile::remove(folder.file(c.file)));

        // Writing a file inside the scratch path turns that path into a folder, which the layout
        // cannot open as a file.
        folder.write(QString(c.file) + "/inside", "a folder in the way");
        const AlarmBody refused = LayOutAlarmMessage(Maivel::TestEventRecord(), c.html);
        EXPECT_EQ(refused.bytes, golden(c.golden));
        // A refused write gives a non-zero error number, a non-empty description and the scratch
        // file's name for the mode. The body bytes still equal the golden ones.
        EXPECT_NE(refused.scratchFailure.number, 0);
        EXPECT_FALSE(refused.scratchFailure.description.isEmpty());
        EXPECT_EQ(refused.scratchFile(), QByteArray(c.html ? HtmlBodyFile : TextBodyFile));
    }
}

TEST_F(EMLRenderTest, AClassificationMovesTheRuleNoticesAndFooterDownARow)
{
    EmailSettings().Footer = "Footer";
    // Field 7 holds the classification, and with it the body grows by a row. The classification
    // sits at row 6, a 72-underscore rule in fore colour 65535 at row 7, the two notices at rows 9
    // and 10, and the footer at row 11.
    LayOutAlarmMessage(withFields(Maivel::TestEventRecord(), {{7, "Category A"}}), false);
    EXPECT_EQ(g.TextMatrix(6, 1), "Category A");
    EXPECT_EQ(g.TextMatrix(7, 0), QByteArray(72, '_'));
    EXPECT_EQ(g.CellForeColor(7, 0), 65535u);
    EXPECT_TRUE(g.TextMatrix(9, 0).startsWith("This in an event email"));
    EXPECT_TRUE(g.TextMatrix(10, 0).startsWith("Please contact the "));
    EXPECT_EQ(g.TextMatrix(11, 1), "Footer");
    EXPECT_EQ(textLines().size(), 16) << "15 lines, each ended";
}

TEST_F(EMLRenderTest, TheNodeValueStandsInForTheHostSystemOnly)
{
    // The expected host name follows the edition the host link reports, so the test holds
    // whichever edition is set.
    const QByteArray title = GetEditionTitle(HostLink().OemHandle);
    const struct {
        QByteArray node, reference, shown;
    } cases[] = {{"MyNode", "0-0-1/2", "MyNode"}, {"", "0-0-1/2", title + " system"}, {"", "3-0-1/2", ""}};
    for (const auto& c : cases) {
        LayOutAlarmMessage(withFields(Maivel::TestEventRecord(), {{8, c.node}, {6, c.reference}}), false);
        EXPECT_EQ(g.TextMatrix(3, 1), c.shown) << c.reference.constData();
    }
}

TEST_F(EMLRenderTest, TheTitleRowTakesTheEventsColours)
{
    const struct {
        QByteArray fore, back;
        quint32 foreShown, backShown;
    } cases[] = {{"0", "255", 0, 255}, {"", " 255xyz", 0, 255}, {"&HFF00", "none", 0xFF00, 0}, {"-1", "16777215", 0xFFFFFFFF, 0xFFFFFF}};
    for (const auto& c : cases) {
        LayOutAlarmMessage(withFields(Maivel::TestEventRecord(), {{3, c.fore}, {4, c.back}}), true);
        EXPECT_EQ(g.CellForeColor(0, 0), c.foreShown) << c.fore.constData();
        EXPECT_EQ(g.CellBackColor(0, 1), c.backShown) << c.back.constData();
    }
}

// An earlier message with a classification put Arial and centring on
// rows 6 to 11; the next message without one must look as if it came first.
TEST_F(EMLRenderTest, ALayoutLeavesNothingOfTheLastOneBehind)
{
    EmailSettings().Footer = "Footer";
    LayOutAlarmMessage(Maivel::TestEventRecord(), true);
    const QByteArray fresh = folder.read("Temp/Html.tmp");
    // The classified layout in between styles rows 6 to 11. The third layout must undo that, which
    // is checked both on the HTML bytes and on row 11's font and merge.
    LayOutAlarmMessage(withFields(Maivel::TestEventRecord(), {{7, "Category A"}}), true);
    LayOutAlarmMessage(Maivel::TestEventRecord(), true);
    EXPECT_EQ(folder.read("Temp/Html.tmp"), fresh);
    EXPECT_EQ(g.CellFontName(11, 0), "MS Sans Serif");
    EXPECT_FALSE(g.MergeRow(11));
}

TEST_F(EMLRenderTest, ARecordWithoutTheFieldsTheLayoutReadsWritesNothing)
{
    folder.write("Temp/Html.tmp", "old");
    // The record stops after two fields, so the layout throws rt::RuntimeError before writing
    // anything. The HTML scratch file keeps the "old" text put there beforehand.
    EXPECT_THROW(LayOutAlarmMessage("05/11/2012\xCA" "09:00\xCA", true), rt::RuntimeError);
    EXPECT_EQ(folder.read("Temp/Html.tmp"), "old");
}

TEST_F(EMLRenderTest, TheFooterGetsTheYearAndDateInAnyCase)
{
    // With the clock at 5 November 2026, the placeholders match in any letter case and the date
    // comes out as two-digit day, two-digit month and year. "<YEARS", which has no closing
    // bracket, is left as written.
    clock.set(QDateTime(QDate(2026, 11, 5), QTime(8, 0)));
    EXPECT_EQ(ExpandTheFooter("(c) <year> <YEAR>, printed <DaTe>."), "(c) 2026 2026, printed 05/11/2026.");
    EXPECT_EQ(ExpandTheFooter("plain <YEARS"), "plain <YEARS");
}

} // namespace
