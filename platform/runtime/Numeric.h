#pragma once
// The numeric reading rule and checked conversions of the classic runtime.
#include <QByteArray>
#include <QtGlobal>

namespace rt {

// The number at the start of the text: blanks ignored, optional sign, digits,
// a point as decimal separator, optional exponent; 0 when the text does not
// start with a number.
double Val(const QByteArray& text);

// Whole number nearest to x, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double x);

// Checked conversions: round halves to even, then fail with Overflow (6)
// when the result does not fit. They never wrap.
qint16 CInt(double x);
qint32 CLng(double x);
quint8 CByte(double x);

// Val then CInt / CLng: the reading rule for 16- and 32-bit settings.
qint16 ValInt16(const QByteArray& text);
qint32 ValInt32(const QByteArray& text);

// The whole text as a number (blanks around it allowed); anything else
// fails with Type mismatch (13).
double CDbl(const QByteArray& text);

// True when the whole text is a number, as CDbl would take it.
bool IsNumeric(const QByteArray& text);

// Plain decimal text of a whole number ("-12").
QByteArray Str(qint64 n);

} // namespace rt
