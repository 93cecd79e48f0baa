#pragma once
// The PXO frame: STX, a five-digit field, the five-digit message
// identifier, the three-letter type, the type's fixed-width fields, a
// space, ETX. Plain ASCII with no escaping, so STX and ETX never occur
// inside a frame. docs/pxo-protocol.md.
#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace pxo {

constexpr char STX = '\x02';
constexpr char ETX = '\x03';

// STX, "00000", the identifier as five digits, the body, a space, ETX.
QByteArray MakeNewMessage(const QByteArray& cData, qint32 iMessageID);

// The answer to a received frame: STX, its characters 2 to 11 as they
// came, "ACK", ETX.
QByteArray MakeAcknowledgement(const QByteArray& frame);

// Characters 12 to 14: the type ("ONZ", "POL", ...).
QByteArray FrameType(const QByteArray& frame);

// The three characters from `position` (1-based) read leniently: blanks
// skipped wherever they stand, a leading minus, digits up to the first
// other character; 0 for a field without digits or beyond the frame.
qint32 FieldValue(const QByteArray& frame, int position);

// True when the three characters from `position` are a number as
// FieldValue reads it and nothing else: at least one digit, blanks
// anywhere, an optional leading minus. False for a field beyond the frame.
bool IsFieldNumber(const QByteArray& frame, int position);

// The body of an output command: "ONS", p1 as at least three digits cut
// to three, then p2 to p5 and the node as five digits each.
QByteArray OnsBody(qint32 p1, qint32 p2, qint32 p3, qint32 p4, qint32 p5, qint32 node);

// Cuts one connection's bytes into frames. An STX starts a frame afresh,
// dropping whatever came before it; an ETX ends the frame begun by the
// last STX; bytes outside a frame are dropped. A frame that grows past
// MaxFrame bytes without its ETX is dropped (Overflowed tells how often).
class FrameAssembler {
public:
    static constexpr qsizetype MaxFrame = 4096;

    // The frames (STX to ETX) the chunk completes, in order.
    QList<QByteArray> Feed(const QByteArray& chunk);
    int Overflowed() const { return overflowed_; }

private:
    QByteArray frame_;
    bool open_ = false;
    int overflowed_ = 0;
};

} // namespace pxo
