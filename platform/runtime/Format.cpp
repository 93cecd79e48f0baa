/*
 * Turns a number or a date and time into 8-bit text by a small pattern language, and makes outside
 * text fit for one log line. The number Format reads the pattern once for its decimal count, its
 * minimum whole digits and whether to group. It then rounds the value to an integer count of the
 * last decimal and splits that integer's digits into the whole and fraction parts. The date Format
 * walks the pattern run by run, and decides minutes against months from the runs around each 'm'.
 */
#include "platform/runtime/Format.h"

#include <QLocale>

#include <cmath>
#include <cstring>

namespace rt {

namespace {
// The system's thousands separator, as the runtime's Format takes it; one
// that an 8-bit text cannot hold becomes a space.
QByteArray groupSeparator()
{
    const QString separator = QLocale().groupSeparator();
    if (separator.isEmpty())
        return {};
    if (separator.size() == 1 && separator[0].unicode() < 0x100)
        return QByteArray(1, char(separator[0].unicode()));
    return " ";
}
} // namespace

QByteArray Format(double value, const char* pattern)
{
    const QByteArray p(pattern);
    // Only the first '.' splits the pattern; every '0' or '#' after it is a decimal, and only the
    // '0's before it set the minimum whole digits.
    const int point = p.indexOf('.');
    const QByteArray whole = point < 0 ? p : p.left(point);
    const QByteArray fraction = point < 0 ? QByteArray() : p.mid(point + 1);
    const int decimals = int(fraction.count('0') + fraction.count('#'));
    const int minWholeDigits = int(whole.count('0'));
    const bool grouping = whole.contains(',');

    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(std::fabs(value) * scale); // halves away from zero
    // Taken after rounding, so -0.001 with "0.00" gives "0.00", never "-0.00".
    const bool negative = value < 0 && rounded != 0;
    QByteArray digits = QByteArray::number(rounded, 'f', 0);
    // Pads to at least one whole digit: 0.5 with "#.##" rounds to 50, padded to "050", giving
    // whole "0" and fraction "50".
    while (digits.size() < decimals + 1)
        digits.prepend('0');
    QByteArray wholeDigits = digits.left(digits.size() - decimals);
    const QByteArray fractionDigits = digits.right(decimals);
    // With no '0' before the point a lone zero whole part goes, so "#.##" gives ".50".
    if (wholeDigits == "0" && minWholeDigits == 0)
        wholeDigits.clear();
    while (wholeDigits.size() < minWholeDigits)
        wholeDigits.prepend('0');
    if (grouping) {
        const QByteArray separator = groupSeparator();
        // Separators go in from the right every three digits: "1234567" takes one at 4, then at 1.
        for (int i = int(wholeDigits.size()) - 3; i > 0; i -= 3)
            wholeDigits.insert(i, separator);
    }
    QByteArray out = negative ? "-" + wholeDigits : wholeDigits;
    // Any '.' in the pattern shows the point, even with no decimals: "0." gives "3.".
    if (point >= 0)
        out += '.' + fractionDigits;
    return out;
}

namespace {
QByteArray twoDigits(int n) { return QByteArray::number(n).rightJustified(2, '0'); }
} // namespace

QByteArray Format(const QDateTime& when, const char* pattern)
{
    const QByteArray p(pattern);
    QByteArray out;
    bool afterHour = false;
    for (int i = 0; i < p.size();) {
        auto run = [&](char c) {
            int n = 0;
            while (i + n < p.size() && p[i + n] == c)
                ++n;
            return n;
        };
        const char c = p[i];
        // Only these five letters run together; any other character is copied one at a time.
        const int n = (c == 'h' || c == 'm' || c == 's' || c == 'd' || c == 'y') ? run(c) : 1;
        const QTime t = when.time();
        const QDate d = when.date();
        if (c == 'h') {
            out += n >= 2 ? twoDigits(t.hour()) : QByteArray::number(t.hour());
            // Stays set across separators and seconds; only m, d and y clear it.
            afterHour = true;
        } else if (c == 'm') {
            // An 's' right after the run, or after one separator, makes it minutes, as in "mm:ss".
            const bool beforeSeconds = p.indexOf('s', i + n) >= 0 && p.indexOf('s', i + n) <= i + n + 1;
            const int v = (afterHour || beforeSeconds) ? t.minute() : d.month();
            out += n >= 2 ? twoDigits(v) : QByteArray::number(v);
            afterHour = false;
        } else if (c == 's') {
            out += n >= 2 ? twoDigits(t.second()) : QByteArray::number(t.second());
        } else if (c == 'd') {
            out += n >= 2 ? twoDigits(d.day()) : QByteArray::number(d.day());
            afterHour = false;
        } else if (c == 'y') {
            // A run shorter than four gives the year's last two digits, zero-padded.
            out += n >= 4 ? QByteArray::number(d.year()) : twoDigits(d.year() % 100);
            afterHour = false;
        } else {
            out += c;
        }
        i += n;
    }
    return out;
}

QByteArray EscapeControls(const QByteArray& text)
{
    QByteArray shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F)
            shown += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
        else
            shown += c;
    }
    return shown;
}

} // namespace rt
