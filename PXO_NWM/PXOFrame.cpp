/*
 * Builds and reads PXO frames. New-message and acknowledgement frames are assembled by
 * concatenation. The type and three-character numeric fields are sliced out at fixed 1-based
 * positions. FrameAssembler keeps a partial frame across Feed calls, so a byte stream split
 * anywhere still yields whole STX-to-ETX frames. The two field readers work as a pair:
 * IsFieldNumber checks a field's shape first, because FieldValue reads garbage as 0 instead of
 * failing.
 */
#include "PXO_NWM/PXOFrame.h"

#include "platform/runtime/Format.h"

namespace pxo {

namespace {
constexpr int TypePosition = 12;
constexpr int FieldWidth = 3;
} // namespace

QByteArray MakeNewMessage(const QByteArray& cData, qint32 iMessageID)
{
    // Positions run STX at 1, the zero field at 2 to 6, the identifier at 7 to 11 and the body
    // from 12, where FrameType looks. For example, identifier 42 is written as "00042".
    return STX + QByteArray("00000") + rt::Format(iMessageID, "00000") + cData + ' ' + ETX;
}

QByteArray MakeAcknowledgement(const QByteArray& frame)
{
    // The chop only matters for a short frame: there, mid(1, 10) would otherwise take the ETX into
    // the echoed characters.
    const QByteArray inner = frame.endsWith(ETX) ? frame.chopped(1) : frame;
    return STX + inner.mid(1, 10) + "ACK" + ETX;
}

// TypePosition is 1-based, hence the -1. A frame shorter than 14 characters gives a short or empty
// type.
QByteArray FrameType(const QByteArray& frame) { return frame.mid(TypePosition - 1, 3); }

qint32 FieldValue(const QByteArray& frame, int position)
{
    // mid past the end of the frame gives fewer characters or none, and the loop then reads 0.
    const QByteArray field = frame.mid(position - 1, FieldWidth);
    qint32 value = 0;
    bool negative = false, started = false;
    for (const char c : field) {
        if (c == ' ')
            continue;
        // A minus counts only before any digit. A later minus, or a second one, ends the read: "
        // -5" reads -5, "5-3" reads 5.
        if (c == '-' && !started) {
            negative = !negative;
            started = true;
        } else if (c >= '0' && c <= '9') {
            // Three characters hold at most 999, so the value cannot overflow.
            value = value * 10 + (c - '0');
            started = true;
        } else {
            break;
        }
    }
    return negative ? -value : value;
}

bool IsFieldNumber(const QByteArray& frame, int position)
{
    const QByteArray field = frame.mid(position - 1, FieldWidth);
    if (field.size() < FieldWidth)
        return false;
    bool digits = false, signAllowed = true;
    for (const char c : field) {
        if (c == ' ')
            continue;
        // Any minus or digit closes the sign, so "-12" and " -1" pass but "1-2" and "--1" do not.
        // Blanks between digits pass: "1 2" is accepted and FieldValue reads 12.
        if (c == '-' && signAllowed) {
            signAllowed = false;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            signAllowed = false;
        } else {
            return false;
        }
    }
    // All blanks, or a lone "-", has no digits and is refused, although FieldValue would read it
    // as 0.
    return digits;
}

QByteArray OnsBody(qint32 p1, qint32 p2, qint32 p3, qint32 p4, qint32 p5, qint32 node)
{
    // Short values are padded and long ones cut: 5 becomes "005", 225 stays "225".
    QByteArray body = "ONS" + rt::Format(p1, "000").left(3);
    for (const qint32 field : {p2, p3, p4, p5, node})
        body += rt::Format(field, "00000");
    return body;
}

QList<QByteArray> FrameAssembler::Feed(const QByteArray& chunk)
{
    QList<QByteArray> frames;
    for (const char c : chunk) {
        // A new STX throws away any unfinished frame without counting it as an overflow.
        if (c == STX) {
            frame_ = QByteArray(1, STX);
            open_ = true;
            continue;
        }
        if (!open_)
            continue; // stray bytes between frames
        frame_ += c;
        // The ETX stays in the returned frame, as FrameType and MakeAcknowledgement expect.
        if (c == ETX) {
            frames.append(frame_);
            frame_.clear();
            open_ = false;
        } else if (frame_.size() > MaxFrame) {
            ++overflowed_;
            frame_.clear();
            open_ = false;
        }
    }
    return frames;
}

} // namespace pxo
