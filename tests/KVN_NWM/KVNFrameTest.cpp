/*
 * Pins the KVN wire format and the code around it: the scrambler, which reverses a text, raises
 * each byte by a shift that depends on its position and appends a check byte; the framing between
 * STX and ETX; field splitting; and MakeNewMessage, which builds a whole frame. Most tests are
 * round trips through ScrambleMessage and UnscrambleString, or through FrameBody and
 * DecodeFramedText, with expected texts built by join. The MakeNewMessage tests run under
 * KVNFixture, so a refused message's line can be read back from the error file in the program
 * folder.
 */
#include "KVNFixture.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/registry/clsKVN.h"

#include <gtest/gtest.h>

namespace {

// The field separator; join and every expected field list below rely on it.
const char C = kvn::Separator;

// Puts the separator only between fields. So join({"a", "", ""}) is "a" followed by two
// separators, and it splits back into three fields.
QByteArray join(const QList<QByteArray>& fields)
{
    QByteArray out;
    for (qsizetype i = 0; i < fields.size(); ++i)
        out += (i ? QByteArray(1, C) : QByteArray()) + fields[i];
    return out;
}

// Reads a char as 0 to 255, so bytes above 127 compare as numbers and not as negative chars.
int code(char c) { return static_cast<unsigned char>(c); }

// Runs under the fixture because MakeNewMessage writes its refusals to the error file in the
// test's folder.
struct MakeNewMessageTest : KVNFixture {};

} // namespace

TEST(KVNScrambler, KnownVectorPinsTheWireFormat)
{
    // "AB" reversed is "BA": 'B'+8, 'A'+12, then check 4 + (65+66) % 251.
    EXPECT_EQ(ScrambleMessage("AB"), QByteArray("JM\x87"));
    EXPECT_EQ(UnscrambleString("JM\x87"), "AB");
    EXPECT_EQ(FrameBody("AB"), QByteArray("\x02JM\x87\x03"));
}

TEST(KVNScrambler, EveryByteAtEveryShiftRoundTripsOrIsLeftOut)
{
    // 35 positions cover every pair of residues of the two shift moduli.
    for (int length = 1; length <= 35; ++length) {
        for (int b = 0; b <= 255; ++b) {
            // The first plain byte takes the shift of the last reversed position.
            const QByteArray plain = char(b) + QByteArray(length - 1, 'A');
            const QByteArray scrambled = ScrambleMessage(plain);
            // A byte is kept only while its shift leaves it at 255 or below. A dropped byte takes
            // away one byte while the check adds one, so the scrambled text is exactly as long as
            // the plain text.
            if (b + kvn::PositionShift(length) <= 255) {
                ASSERT_TRUE(IsScramblable(plain));
                ASSERT_EQ(scrambled.size(), plain.size() + 1);
                ASSERT_EQ(UnscrambleString(scrambled), plain) << "byte " << b << " length " << length;
            } else {
                ASSERT_FALSE(IsScramblable(plain));
                ASSERT_EQ(scrambled.size(), plain.size()) << "byte " << b << " length " << length;
            }
        }
    }
}

TEST(KVNScrambler, AllBytesUpToTheLargestShiftRoundTripInOneText)
{
    QByteArray plain;
    // Every byte from 0 up to 255 minus the largest shift fits at any position, so the whole range
    // round-trips in one text, in either order.
    for (int b = 0; b <= 255 - kvn::Scrambler::LargestShift; ++b)
        plain += char(b);
    EXPECT_EQ(UnscrambleString(ScrambleMessage(plain)), plain);
    std::reverse(plain.begin(), plain.end());
    EXPECT_EQ(UnscrambleString(ScrambleMessage(plain)), plain);
}

TEST(KVNScrambler, ScrambledBytesNeverReadAsFrameBytes)
{
    QByteArray plain;
    for (int b = 0; b <= 255; ++b)
        plain += char(b);
    // Even for plain bytes that get dropped, every scrambled byte, the check byte included, must
    // code above 3, clear of STX (2) and ETX (3).
    for (char c : ScrambleMessage(plain))
        EXPECT_GT(code(c), 3);
}

TEST(KVNScrambler, EmptyAndTooShortTexts)
{
    EXPECT_EQ(ScrambleMessage(""), "");
    EXPECT_EQ(FrameBody(""), QByteArray("\x02\x03"));
    EXPECT_EQ(UnscrambleString(""), "");
    EXPECT_EQ(UnscrambleString(QByteArray(1, CheckCharacter(""))), ""); // only a check byte
    // Nothing between STX and ETX decodes to an empty text.
    EXPECT_EQ(DecodeFramedText(QByteArray("\x02\x03")), "");
}

TEST(KVNScrambler, ChangedByteFailsTheCheck)
{
    const QByteArray plain = join({"EVT", "14993", "1", "SER123", "HV", "1", "0", "100"});
    const QByteArray scrambled = ScrambleMessage(plain);
    // Each position, the check byte included, is moved by several deltas that keep it within 0 to
    // 255; any such change must make UnscrambleString give an empty text.
    for (int pos = 0; pos < scrambled.size(); ++pos) {
        for (int delta : {1, -1, 3, 250, -250}) {
            const int changed = code(scrambled[pos]) + delta;
            if (changed < 0 || changed > 255)
                continue;
            QByteArray damaged = scrambled;
            damaged[pos] = char(changed);
            const bool isCheckByte = pos == scrambled.size() - 1;
            if (!isCheckByte && changed - kvn::PositionShift(pos + 1) < 0)
                continue; // the byte drops out altogether; covered by the sum, not by this table
            EXPECT_EQ(UnscrambleString(damaged), "") << "position " << pos << " delta " << delta;
        }
    }
}

TEST(KVNScrambler, RunningSumSkipsAdditionsThatWouldOverflow)
{
    const QByteArray plain(200, char(199)); // 164 x 199 = 32,636; the next one would pass 32,767
    // The check byte is CheckOffset plus the capped sum modulo CheckModulus, so the sum must stop
    // at 32,636 and the text must still round-trip.
    EXPECT_EQ(code(CheckCharacter(plain)), kvn::Scrambler::CheckOffset + 32636 % kvn::Scrambler::CheckModulus);
    EXPECT_EQ(UnscrambleString(ScrambleMessage(plain)), plain);
}

TEST(KVNScrambler, ReversalGivesDifferentTextsWithTheSameCheck)
{
    // Reversing swaps the shifts, so the scrambled bytes differ. The plain bytes' sum is the same,
    // so the check byte is too: the check cannot see a reordering.
    const QByteArray ab = ScrambleMessage("AB");
    const QByteArray ba = ScrambleMessage("BA");
    EXPECT_NE(ab, ba);
    EXPECT_EQ(ab.back(), ba.back());
}

TEST(KVNScrambler, DecodeFramedTextDropsEveryFrameByte)
{
    const QByteArray plain = join({"ACK", "7", "14"});
    EXPECT_EQ(DecodeFramedText(FrameBody(plain)), plain);
    QByteArray body = ScrambleMessage(plain);
    // Stray ETX bytes inside the body and after it are dropped before unscrambling. A body whose
    // check fails decodes to an empty text.
    body.insert(2, kvn::ETX);
    EXPECT_EQ(DecodeFramedText(kvn::STX + body + kvn::ETX + kvn::ETX), plain);
    EXPECT_EQ(DecodeFramedText("\x02garbage\x03"), "");
}

TEST(KVNScrambler, SplitFields)
{
    // An empty text gives no fields, not one empty field; empty fields at the end are kept.
    EXPECT_TRUE(SplitFields("").isEmpty());
    EXPECT_EQ(SplitFields("NAK"), QList<QByteArray>{"NAK"});
    EXPECT_EQ(SplitFields(join({"POL", "14", "7", "", "HV"})), (QList<QByteArray>{"POL", "14", "7", "", "HV"}));
    EXPECT_EQ(SplitFields(join({"a", "", ""})), (QList<QByteArray>{"a", "", ""}));
}

TEST_F(MakeNewMessageTest, AttentionFrameHasSixFields)
{
    // The frame's fields are the code, two numbers, the serial, an empty fifth field and the data;
    // here the serial is empty.
    const QByteArray frame = MakeNewMessage("???", 31999, 0, "", "???");
    ASSERT_EQ(frame.front(), kvn::STX);
    ASSERT_EQ(frame.back(), kvn::ETX);
    EXPECT_EQ(DecodeFramedText(frame), join({"???", "31999", "0", "", "", "???"}));
}

TEST_F(MakeNewMessageTest, EmptyDataStillEndsWithTwoEmptyFields)
{
    // With no data, an empty sixth field is still sent, so a frame always splits into at least six
    // fields.
    const QByteArray plain = DecodeFramedText(MakeNewMessage("GET", 1, 3, "", ""));
    EXPECT_EQ(plain, join({"GET", "1", "3", "", "", ""}));
    EXPECT_EQ(SplitFields(plain).size(), 6);
}

TEST_F(MakeNewMessageTest, CarriesTheSerialAndDataFields)
{
    const QByteArray data = join({"0", "1", "0", "0", "0", "0", "0"});
    // Data holding separators is appended whole after the empty fifth field, so its own fields
    // follow the first five.
    EXPECT_EQ(DecodeFramedText(MakeNewMessage("CMD", 12, 5, "KV0042", data)),
              join({"CMD", "12", "5", "KV0042", ""}) + C + data);
    EXPECT_EQ(DecodeFramedText(MakeNewMessage("GET", 13, 4, "", "3")), join({"GET", "13", "4", "", "", "3"}));
}

TEST_F(MakeNewMessageTest, DataTheScramblerCannotCarryIsRefusedNotDamaged)
{
    // Byte 255 cannot take any shift, so the whole message is refused: the result is empty and the
    // error file names the byte and the procedure.
    EXPECT_EQ(MakeNewMessage("SET", 9, 4, "", join({"2", "Caf\xE9\xFF"})), "");
    const QByteArray log = errors();
    EXPECT_TRUE(log.contains("byte 255 at position ")) << log.constData();
    EXPECT_TRUE(log.contains("in procedure MakeNewMessage of Module KVNNetManagerSubs"));
}
