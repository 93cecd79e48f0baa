#pragma once
// The simulator's lines on standard output, one per event in the stable
// format of docs/kvnmodule.md, each flushed at once; and the text forms
// that script words and output lines share.
#include <QByteArray>

namespace kvnmodule {

// A field as it shows in a line: printable ASCII as it is, except "\" as
// "\\" and "|" as "\x7C"; any other byte as "\xHH" (upper-case hex).
QByteArray ShowField(const QByteArray& field);
// A plain body: its fields shown and joined by "|"; "" shows as "".
QByteArray ShowBody(const QByteArray& plain);
// Bytes as upper-case hex, two digits each, no blanks.
QByteArray Hex(const QByteArray& bytes);
// Hex digits (blanks allowed between pairs) back to bytes; false for
// anything else or an odd count.
bool FromHex(const QByteArray& text, QByteArray& bytes);
// A script word: "\xHH", "\\" and "\"" stand for their bytes.
QByteArray Unescape(const QByteArray& word);

// Writes one line and flushes it.
void Emit(const QByteArray& line);

} // namespace kvnmodule
