#pragma once
// The KVN frame: STX, the scrambled body ending in its check byte, ETX.
// Every message to and from a KVN module (TCP frames, discovery datagrams)
// and the serial number kept in a node file go through this scrambler.
// Layout and constants: docs/kvn-protocol.md.
#include <QByteArray>
#include <QList>

namespace kvn {

constexpr char STX = 2;
constexpr char ETX = 3;
constexpr char Separator = char(199); // joins the fields of a plain body, never escaped

// The scrambler's six constants. Both ends of every link must use the same
// values. A shift offset of at least 4 keeps every scrambled byte above ETX
// whatever the plain text, and a largest shift of 22 lets every byte up to
// 233 through at any position.
struct Scrambler {
    static constexpr qint16 ShiftOffset = 4;
    static constexpr qint16 ShiftModulus1 = 7;
    static constexpr qint16 ShiftModulus2 = 5;
    static constexpr qint16 ShiftFactor = 3;
    static constexpr qint16 CheckModulus = 251;
    static constexpr qint16 CheckOffset = 4;

    static constexpr int LargestShift = ShiftOffset + ShiftModulus1 - 1 + ShiftFactor * (ShiftModulus2 - 1);
};
static_assert(Scrambler::ShiftOffset >= 1);
static_assert(Scrambler::LargestShift <= 56, "the separator shifted must still fit in a byte");
static_assert(Scrambler::CheckOffset >= 4, "a check byte must never read as STX or ETX");
static_assert(Scrambler::CheckOffset + Scrambler::CheckModulus - 1 <= 255);

// Shift of the character at position i (from 1) of the reversed text.
constexpr int PositionShift(int i)
{
    return Scrambler::ShiftOffset + i % Scrambler::ShiftModulus1
        + Scrambler::ShiftFactor * (i % Scrambler::ShiftModulus2);
}

} // namespace kvn

// Fields split at the separator; an empty text has no fields at all.
QList<QByteArray> SplitFields(const QByteArray& plain);

// Check byte of a plain text: check offset + (running 16-bit sum of the
// codes, an addition that would pass 32,767 skipped) modulo check modulus.
char CheckCharacter(const QByteArray& plain);

// Scrambled text with its check byte last; "" for "". A byte whose shifted
// code would pass 255 is left out, so the result is then shorter than the
// text plus one (and the other end's check will mostly fail).
QByteArray ScrambleMessage(const QByteArray& plain);

// The plain text of a scrambled body (no STX/ETX); "" when shorter than two
// bytes or when the check byte does not match.
QByteArray UnscrambleString(const QByteArray& scrambled);

// True when every byte of the plain text survives ScrambleMessage.
bool IsScramblable(const QByteArray& plain);

// STX, the scrambled plain body, ETX: a reply or a prepared body on the wire.
QByteArray FrameBody(const QByteArray& plain);

// A received frame or datagram: every STX and ETX removed, the rest
// unscrambled ("" when the check fails).
QByteArray DecodeFramedText(const QByteArray& framed);

// The complete outgoing frame: type, message id, node, the node's serial
// number (the registry's, "" for none), an empty panel code and the data,
// joined by the separator. "" (with an error line) when it cannot be built,
// also when a byte of it could not cross the scrambler: a damaged frame is
// never sent.
QByteArray MakeNewMessage(const QByteArray& messageType, qint16 messageId, qint32 node, const QByteArray& serial,
                          const QByteArray& data);
