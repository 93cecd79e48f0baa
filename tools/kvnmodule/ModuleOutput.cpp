#include "ModuleOutput.h"

#include "KVN_NWM/KVNFrame.h"

#include <cstdio>

namespace kvnmodule {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray hexByte(unsigned char b) { return QByteArray::number(b, 16).toUpper().rightJustified(2, '0'); }

} // namespace

QByteArray ShowField(const QByteArray& field)
{
    QByteArray out;
    for (const char c : field) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (b >= 0x20 && b <= 0x7E && c != '|')
            out += c;
        else
            out += "\\x" + hexByte(b);
    }
    return out;
}

QByteArray ShowBody(const QByteArray& plain)
{
    if (plain.isEmpty())
        return "\"\"";
    QByteArrayList shown;
    for (const QByteArray& field : SplitFields(plain))
        shown.append(ShowField(field));
    return shown.join('|');
}

QByteArray Hex(const QByteArray& bytes)
{
    QByteArray out;
    for (const char c : bytes)
        out += hexByte(static_cast<unsigned char>(c));
    return out;
}

bool FromHex(const QByteArray& text, QByteArray& bytes)
{
    QByteArray digits = text;
    digits.removeIf([](char c) { return c == ' ' || c == '\t'; });
    if (digits.size() % 2 != 0)
        return false;
    QByteArray out;
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]), low = hexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
    }
    bytes = out;
    return true;
}

QByteArray Unescape(const QByteArray& word)
{
    QByteArray out;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char c = word[i];
        const char next = i + 1 < word.size() ? word[i + 1] : '\0';
        if (c == '\\' && (next == '\\' || next == '"')) {
            out += next;
            ++i;
        } else if (c == '\\' && next == 'x' && i + 3 < word.size() && hexValue(word[i + 2]) >= 0
                   && hexValue(word[i + 3]) >= 0) {
            out += static_cast<char>(hexValue(word[i + 2]) * 16 + hexValue(word[i + 3]));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

void Emit(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace kvnmodule
