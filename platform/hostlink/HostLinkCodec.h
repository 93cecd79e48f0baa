#pragma once
// The line format both ends of the host link speak (docs/host-link.md):
// lines of 8-bit bytes ending in LF, fields separated by one TAB, and inside
// a field backslash, TAB, CR and LF written \\ \t \r \n. Every other byte,
// 0x80-0xFF included, stands as it is.
#include <QByteArray>
#include <QList>

namespace hostlink {

// Longest line either end accepts, LF excluded; a peer that sends more is
// dropped rather than buffered without end.
constexpr qsizetype MaxLineLength = 1 << 20;

QByteArray EncodeField(const QByteArray& field);
// The fields joined by TAB, each escaped, ending in LF.
QByteArray EncodeLine(const QList<QByteArray>& fields);

// Splits one line (without its LF) into its unescaped fields. False with a
// reason for a raw CR or an unknown or unfinished escape.
bool DecodeLine(const QByteArray& line, QList<QByteArray>& fields, QByteArray& error);

// Collects received bytes and hands them out line by line.
class LineBuffer {
public:
    void Append(const QByteArray& bytes) { buffer_ += bytes; }
    // The next complete line without its LF; false when none is complete.
    bool TakeLine(QByteArray& line);
    // True when the next line is longer than MaxLineLength, ended or not.
    bool Overflowed() const;
    void Clear() { buffer_.clear(); }

private:
    QByteArray buffer_;
};

} // namespace hostlink

namespace hostlink {

// The item a client's SET and the server's POKE name: the client's transmit label.
inline constexpr char TransmitItem[] = "labDDETX";

} // namespace hostlink
