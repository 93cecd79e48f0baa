#pragma once
// Number and date patterns of the classic runtime's Format.
#include <QByteArray>
#include <QDateTime>

namespace rt {

// Number patterns made of '0' (digit always shown), '#' (digit when
// significant), ',' (thousands grouping, by the system's separator) and
// '.' (decimals):
// "###,###,##0" -> "1,234,567"; "00000" -> "00012"; "00" -> "03".
// Halves are rounded away from zero, as the runtime's Format does.
QByteArray Format(double value, const char* pattern);

// Date and time patterns: "hh" hours (24-hour clock), "mm" minutes after an
// hour or before seconds and months otherwise, "ss", "dd", "yy", "yyyy";
// any other character stands as it is: "hh:mm:ss dd/mm/yy".
QByteArray Format(const QDateTime& when, const char* pattern);

// A text from outside (a server's reply, a peer's name) as a log line shows
// it: each control byte, line breaks and ESC among them, as "\xNN", so the
// line stays one line and a terminal that shows the file acts on none of
// them. A tab stays as it is.
QByteArray EscapeControls(const QByteArray& text);

} // namespace rt
