/*
 * Byte-level text helpers. EscapeBytes turns bytes into a printable line, UnescapeBytes reads
 * "\\", "\"" and "\xHH" back into bytes, and EmitLine writes each line to standard output at once.
 */
#include "ToolText.h"

#include <cstdio>

namespace tooltext {

// number() gives "7" for 7 and "c7" for 0xC7; these become "07" and "C7".
QByteArray HexByte(unsigned char b) { return QByteArray::number(b, 16).toUpper().rightJustified(2, '0'); }

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray EscapeBytes(const QByteArray& text, const QByteArray& backslashed, const QByteArray& hex)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Tested first, so a byte listed in both backslashed and hex is written with a backslash.
        if (backslashed.contains(c)) {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b <= 0x7E && !hex.contains(c)) {
            out += c;
        } else {
            out += "\\x" + HexByte(b);
        }
    }
    return out;
}

QByteArray UnescapeBytes(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        const char next = i + 1 < text.size() ? text.at(i + 1) : '\0';
        if (c == '\\' && (next == '\\' || next == '"')) {
            out += next;
            ++i;
        } else if (c == '\\' && next == 'x' && i + 3 < text.size() && HexValue(text.at(i + 2)) >= 0
                   && HexValue(text.at(i + 3)) >= 0) {
            out += static_cast<char>(HexValue(text.at(i + 2)) * 16 + HexValue(text.at(i + 3)));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

void EmitLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace tooltext
