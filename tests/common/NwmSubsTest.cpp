/*
 * Checks the stand-alone NWM helpers with plain inputs and their edges. Tests that touch shared
 * state use the fixture: its fake clock lets Wait be measured without a real sleep, and its
 * destructor resets NwmSubs so the message counter starts again at 1 in each test.
 */
#include "common/NwmSubs.h"
#include "common/Program.h"
#include "platform/halvex/Halvex.h"
#include "platform/sound/Sound.h"
#include "support/RecordingSound.h"
#include "support/FakeClock.h"
#include "support/QtApp.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {
struct NwmSubsFixture : ::testing::Test {
    NwmSubsFixture() { SetProgram(ProgramProfile{}); }
    ~NwmSubsFixture() override { NwmSubs() = NwmSubsState{}; }
    TempProgramFolder folder;
    FakeClock clock;
    RecordingSound sound;
};
} // namespace

TEST(PluralSuffix, OnlyExactlyOneIsSingular)
{
    EXPECT_EQ(PluralSuffix(1), "");
    for (double n : {0.0, 2.0, -1.0, 1.5, 1000.0})
        EXPECT_EQ(PluralSuffix(n), "s") << n;
}

TEST(MakeStringSafe, KeepsOnlyPrintableAscii)
{
    // Tab, CR, LF, bytes above 0x7E, DEL and control bytes are dropped; space and tilde, the ends
    // of printable ASCII, stay.
    EXPECT_EQ(MakeStringSafe("a\tb\r\nc\xE9\xC7\x7F\x01~ z"), "abc~ z");
    // The length is given so the embedded NUL reaches the function; it is dropped too.
    EXPECT_EQ(MakeStringSafe(QByteArray("x\0y", 3)), "xy");
    EXPECT_EQ(MakeStringSafe(""), "");
}

struct DotCase {
    const char* text;
    bool dotted;
};
// Shows only the text in parameter names and failure output.
void PrintTo(const DotCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
class DotNotation : public ::testing::TestWithParam<DotCase> {};

TEST_P(DotNotation, FourPartsFrom0To255)
{
    EXPECT_EQ(IsItDotNotation(GetParam().text), GetParam().dotted);
}

// Up to three digits with leading zeros pass and four do not; signs, blanks, exponents, hex, empty
// parts and values over 255 are refused.
INSTANTIATE_TEST_SUITE_P(
    IsItDotNotation, DotNotation,
    ::testing::Values(DotCase{"192.168.0.1", true}, DotCase{"0.0.0.0", true}, DotCase{"255.255.255.255", true},
                      DotCase{"192.168.001.010", true}, DotCase{"256.1.1.1", false}, DotCase{"1.2.3", false},
                      DotCase{"1.2.3.4.5", false}, DotCase{"a.b.c.d", false}, DotCase{"1.2.3.", false},
                      DotCase{"1..3.4", false}, DotCase{"-1.0.0.0", false}, DotCase{"+1.0.0.0", false},
                      DotCase{"", false}, DotCase{"10.0.0.1x", false}, DotCase{" 10.0.0.1", false},
                      DotCase{"10.0.0.1 ", false}, DotCase{"1e3.0.0.0", false}, DotCase{"0001.0.0.0", false},
                      DotCase{"1.0x1.0.0", false}));

TEST_F(NwmSubsFixture, MessageIdentifiersRunFrom1To32000)
{
    EXPECT_EQ(GetMessageID(), 1);
    EXPECT_EQ(GetMessageID(), 2);
    // After 31999 comes 32000, then the counter wraps to 1, never 0, without an error line.
    NwmSubs().messageCounter = 31999;
    EXPECT_EQ(GetMessageID(), 32000);
    EXPECT_EQ(GetMessageID(), 1);
    EXPECT_TRUE(folder.read("System/KVNNWM.Err").isEmpty());
}

TEST_F(NwmSubsFixture, WaitSleepsInTenMillisecondStepsRoundedHalfToEven)
{
    // Steps are ms / 10 rounded half to even: 15 → 1.5 → 2, 25 → 2.5 → 2, 35 → 3.5 → 4, 5 → 0.5 →
    // 0; a negative time sleeps not at all.
    const std::pair<qint32, qint64> cases[] = {{1000, 100}, {5, 0}, {15, 2}, {25, 2}, {35, 4}, {4, 0}, {-50, 0}};
    for (const auto& [ms, steps] : cases) {
        const qint64 before = clock.MonotonicMs();
        Wait(ms);
        EXPECT_EQ(clock.MonotonicMs() - before, steps * 10) << "Wait(" << ms << ")";
    }
}

TEST_F(NwmSubsFixture, WaitLetsPendingEventsRun)
{
    QtApp();
    bool ran = false;
    // A zero-time timer fires only when events are processed, so its running shows Wait pumps the
    // loop.
    QTimer::singleShot(0, [&] { ran = true; });
    Wait(10);
    EXPECT_TRUE(ran);
}

TEST(FormatInputNumber, NodeZoneInputAndType)
{
    const qint32 number = halvex::MakeInputNumber(33, 2, 17, 4);
    EXPECT_EQ(FormatInputNumber(number, false), "33-2-17");
    EXPECT_EQ(FormatInputNumber(number, true), "33-2-17/4");
    // The top bit is masked off before formatting.
    EXPECT_EQ(FormatInputNumber(number | qint32(0x80000000), true), "33-2-17/4"); // the active state is no part
    EXPECT_EQ(FormatInputNumber(halvex::MakeInputNumber(1, 3, 6, 0), true), "1-3-6/0");
}

TEST(GetEditionTitle, MakersTitleOemEditionsAndLite)
{
    EXPECT_EQ(GetEditionTitle(0), "ZEK1");
    EXPECT_EQ(GetEditionTitle(7), "ZEK1-Lite");
    EXPECT_EQ(GetEditionTitle(-1), "ZEK1-Lite");
    QSet<QByteArray> titles;
    // Each OEM code gives a title of its own, unlike the maker's and the Lite one.
    for (qint16 oem : {12, 150, 242, 324, 601}) {
        const QByteArray title = GetEditionTitle(oem);
        EXPECT_FALSE(title.isEmpty() || title == "ZEK1" || title == "ZEK1-Lite") << oem;
        titles.insert(title);
    }
    EXPECT_EQ(titles.size(), 5);
}

TEST(GetLastNode, ProgramTypesOfThisSystem)
{
    EXPECT_EQ(GetLastNode(702), 255);
    EXPECT_EQ(GetLastNode(507), 1);
    EXPECT_EQ(GetLastNode(701), 255);
    EXPECT_EQ(GetLastNode(703), 0);
}

TEST_F(NwmSubsFixture, DeleteFileIfExistsIgnoresMissingFiles)
{
    folder.write("Temp/12.KVN", "record");
    // Backslashes and a lower-case name still find Temp/12.KVN; a second delete of the gone file
    // and an empty name write no error line.
    DeleteFileIfExists((folder.path() + "\\temp\\12.kvn").toLatin1());
    EXPECT_FALSE(QFile::exists(folder.file("Temp/12.KVN")));
    DeleteFileIfExists((folder.path() + "/Temp/12.KVN").toLatin1());
    DeleteFileIfExists("");
    EXPECT_TRUE(folder.read("System/KVNNWM.Err").isEmpty());
}
