#pragma once
// The text forms the simulators share: bytes shown in a line as printable
// ASCII with "\" escapes, script words read back the same way, and lines
// written to standard output one at a time.
#include <QByteArray>

namespace tooltext {

// Printable ASCII stands as it is, except the bytes in `backslashed`
// (written "\" + byte) and those in `hex`; every other byte is "\xHH"
// with upper-case hex digits.
QByteArray EscapeBytes(const QByteArray& text, const QByteArray& backslashed, const QByteArray& hex = {});

// "\xHH", "\\" and "\"" stand for their bytes; anything else as it is.
QByteArray UnescapeBytes(const QByteArray& text);

// Value of a hex digit, -1 for any other character.
int HexValue(char c);

// Two upper-case hex digits.
QByteArray HexByte(unsigned char b);

// Writes one line to standard output and flushes it, so a reader on a
// pipe sees each event as it happens.
void EmitLine(const QByteArray& line);

} // namespace tooltext
