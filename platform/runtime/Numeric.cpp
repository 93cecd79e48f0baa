/*
 * Reads numbers from text by the classic runtime's rule and turns doubles into fixed-width
 * integers without wrapping. Val first tries a fast path for a plain signed integer, then falls
 * back to scanNumber, which gathers sign, digits, point and exponent while dropping blanks, and
 * hands the gathered text to strtod. IsNumeric reuses the same scan and also requires that only
 * blanks follow, and CDbl checks it before calling Val. The integer conversions round halves to
 * even, then raise Overflow when the result falls outside the type's range.
 */
#include "platform/runtime/Numeric.h"

#include "platform/runtime/RuntimeError.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace rt {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Scans a number from text[pos]; returns the characters that form it
// (blanks dropped) and moves pos past them.
QByteArray scanNumber(const QByteArray& text, int& pos)
{
    QByteArray out;
    auto skipBlanks = [&] {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
    };
    auto digits = [&] {
        bool any = false;
        // Blanks are skipped between digits too, so "1 2" collects as "12".
        for (skipBlanks(); pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); skipBlanks()) {
            out += text[pos++];
            any = true;
        }
        return any;
    };
    skipBlanks();
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        out += text[pos++];
    bool mantissa = digits();
    if (pos < text.size() && text[pos] == '.') {
        out += text[pos++];
        // A mantissa needs digits on at least one side of the point: "-.5" and "5." are taken,
        // while a lone "." gives empty text.
        mantissa = digits() || mantissa;
    }
    if (!mantissa)
        return {};
    const int beforeExponent = pos;
    const QByteArray mantissaText = out;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E' || text[pos] == 'd' || text[pos] == 'D')) {
        out += 'e';
        ++pos;
        skipBlanks();
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            out += text[pos++];
        // An exponent mark with no digits after it is not part of the number: for "12e", pos goes
        // back to 2 and "12" is returned, so IsNumeric then finds the "e" left over and says
        // false.
        if (!digits()) {
            pos = beforeExponent;
            return mantissaText;
        }
    }
    return out;
}

// A plain integer (a sign, then at most 15 digits: exact as a double),
// the usual number field of every frame, read without the general scan
// and its copy; nullopt for any other text.
std::optional<double> plainInteger(const QByteArray& text)
{
    const bool signed_ = !text.isEmpty() && (text[0] == '-' || text[0] == '+');
    const qsizetype from = signed_ ? 1 : 0;
    // At most 15 digits keeps the value under 2^53, so the double is exact; a lone sign or empty
    // text falls through to the general scan.
    if (text.size() - from < 1 || text.size() - from > 15)
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return text[0] == '-' ? -double(value) : double(value);
}

} // namespace

double Val(const QByteArray& text)
{
    if (const auto integer = plainInteger(text))
        return *integer;
    int pos = 0;
    const QByteArray number = scanNumber(text, pos);
    if (number.isEmpty())
        return 0.0;
    return std::strtod(number.constData(), nullptr);
}

double RoundHalfEven(double x) { return std::nearbyint(x); } // default rounding mode is to-nearest-even

namespace {
template <typename T>
T checked(double x)
{
    const double r = RoundHalfEven(x);
    // Rounding comes before the range check: CInt(32767.4) gives 32767, while CInt(32767.5) rounds
    // to 32768 and overflows. NaN and infinities fail the isfinite test and overflow too.
    if (!std::isfinite(r) || r < static_cast<double>(std::numeric_limits<T>::min())
        || r > static_cast<double>(std::numeric_limits<T>::max()))
        Raise(ErrOverflow);
    return static_cast<T>(r);
}
} // namespace

qint16 CInt(double x) { return checked<qint16>(x); }
qint32 CLng(double x) { return checked<qint32>(x); }
quint8 CByte(double x) { return checked<quint8>(x); }

qint16 ValInt16(const QByteArray& text) { return CInt(Val(text)); }
qint32 ValInt32(const QByteArray& text) { return CLng(Val(text)); }

bool IsNumeric(const QByteArray& text)
{
    int pos = 0;
    const QByteArray number = scanNumber(text, pos);
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return !number.isEmpty() && pos == text.size();
}

double CDbl(const QByteArray& text)
{
    if (!IsNumeric(text))
        Raise(ErrTypeMismatch);
    return Val(text);
}

QByteArray Str(qint64 n) { return QByteArray::number(n); }

} // namespace rt
