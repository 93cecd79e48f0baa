/*
 * Checks the frame helpers. MakeNewMessage wraps a ten-digit zero-padded number, the identifier,
 * the body and a space between STX and ETX. OnsBody lays out its numeric fields at fixed widths,
 * and MakeAcknowledgement echoes the numeric field. FieldValue and IsFieldNumber read fixed
 * fields. FrameAssembler rebuilds whole frames from any split of the incoming bytes.
 */
#include "PXO_NWM/PXOFrame.h"

#include "support/QtPrint.h"

#include <gtest/gtest.h>

using namespace pxo;

namespace {
QByteArray framed(const QByteArray& inner) { return STX + inner + ETX; }
} // namespace

TEST(PXOFrameTest, FramesTandrelBuildsCarryTheZeroFieldTheIdentifierTheBodyAndASpace)
{
    EXPECT_EQ(MakeNewMessage("IR?", 7), framed("0000000007IR? "));
    // 16 = STX 1 + digits 10 + "IR?" 3 + space 1 + ETX 1.
    EXPECT_EQ(MakeNewMessage("IR?", 7).size(), 16);
    EXPECT_EQ(MakeNewMessage("!!R", 666), framed("0000000666!!R "));
    const QByteArray ons = MakeNewMessage(OnsBody(225, 0, 0, 0, 0, 1), 12);
    EXPECT_EQ(ons, framed("0000000012ONS2250000000000000000000000001 "));
    // The ONS body is 31 characters: three for the type, three for the output field, then five
    // fields of five digits; 1 + 10 + 31 + 1 + 1 = 44.
    EXPECT_EQ(ons.size(), 44);
}

TEST(PXOFrameTest, TheOutputFieldIsCutToThreeDigitsAndPaddedToThree)
{
    // The leftmost three digits are kept, so 1234 gives "123", and short values are padded with
    // zeros, so 5 gives "005".
    EXPECT_EQ(OnsBody(1234, 0, 0, 0, 0, 1).mid(3, 3), "123");
    EXPECT_EQ(OnsBody(5, 0, 0, 0, 0, 1).mid(3, 3), "005");
    EXPECT_EQ(OnsBody(133, 1, 22, 333, 32767, 2047), "ONS13300001000220033332767" "02047");
}

TEST(PXOFrameTest, TheAcknowledgementEchoesCharactersTwoToElevenWhateverTheyHold)
{
    EXPECT_EQ(MakeAcknowledgement(framed("1234500042ONZ000005000000000000 ")), framed("1234500042ACK"));
    // Even a frame too short to hold a full field is echoed with whatever it has, here "ab".
    EXPECT_EQ(MakeAcknowledgement(framed("ab")), framed("abACK"));
}

// The reading is lenient; whether the field is a number at all is told
// apart, so that a garbled field is not taken for 0.
TEST(PXOFrameTest, FieldsAreReadLenientlyAndToldApartFromNonNumbers)
{
    struct Case {
        QByteArray field;
        qint32 value;
        bool number;
    } cases[] = {{"  7", 7, true}, {"1 2", 12, true}, {"abc", 0, false}, {"133", 133, true}, {"-05", -5, true},
                 {"1x9", 1, false}, {"", 0, false},   {"0 -", 0, false},   {"--1", 0, false}, {" - ", 0, false}};
    for (const Case& c : cases) {
        // Each field is forced to three characters after ONZ, so it starts at position 15 counting
        // the STX as 1; spaces are skipped, one leading sign is taken and reading stops at the
        // first other character, so "1x9" reads 1 but is no number.
        const QByteArray frame = framed("0000000001ONZ" + c.field.leftJustified(3, ' ', true));
        EXPECT_EQ(FieldValue(frame, 15), c.value) << c.field.constData();
        EXPECT_EQ(IsFieldNumber(frame, 15), c.number) << c.field.constData();
    }
    EXPECT_EQ(FieldValue(framed("0000000001ONZ"), 30), 0) << "a field beyond a short frame reads 0";
    // Only two digits come before the ETX, and the ETX is not counted as part of the field.
    EXPECT_FALSE(IsFieldNumber(framed("0000000001ONZ00"), 15)) << "the frame's end is no part of a field";
    EXPECT_EQ(FrameType(framed("0000000001POL ")), "POL");
}

TEST(PXOFrameTest, TheAssemblerCutsJoinedSplitAndStrayBytesIntoWholeFrames)
{
    FrameAssembler a;
    const QByteArray one = framed("0000000001POL "), two = framed("0000000002ONZ000133000000000000 ");
    EXPECT_EQ(a.Feed(one + two), (QList<QByteArray>{one, two}));
    // Nine bytes are not a whole frame, so the assembler holds them until the rest arrives.
    EXPECT_TRUE(a.Feed(two.left(9)).isEmpty());
    EXPECT_EQ(a.Feed(two.mid(9)), QList<QByteArray>{two});
    EXPECT_EQ(a.Feed("junk" + one + "more junk" + STX + "half" + two), (QList<QByteArray>{one, two}))
        << "bytes outside a frame and a frame without its end are dropped at the next STX";
    EXPECT_TRUE(a.Feed(QByteArray("x") + ETX).isEmpty()) << "an end without a start makes no frame";
}

TEST(PXOFrameTest, AFrameThatNeverEndsIsDroppedAndAssemblyStartsAgainAtTheNextStart)
{
    FrameAssembler a;
    // Filling MaxFrame bytes with no ETX drops the partial frame and counts one overflow; the y
    // bytes and ETX that follow have no start, so they make nothing.
    EXPECT_TRUE(a.Feed(STX + QByteArray(FrameAssembler::MaxFrame, 'x')).isEmpty());
    EXPECT_EQ(a.Overflowed(), 1);
    EXPECT_TRUE(a.Feed(QByteArray(10, 'y') + ETX).isEmpty());
    const QByteArray one = framed("0000000001POL ");
    EXPECT_EQ(a.Feed(one), QList<QByteArray>{one});
}
