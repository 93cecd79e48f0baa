/*
 * Upper-cases Windows-1252 text one byte at a time: a fixed 0x20 offset covers ASCII and most
 * accented letters, and a switch covers the four whose capitals lie elsewhere.
 */
#include "platform/runtime/Text.h"

namespace rt {

namespace {
unsigned char upper(unsigned char c)
{
    // For example, 0xE9 becomes 0xC9; 0xF7 is left out of the range, and 0xFF falls to the switch.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<unsigned char>(c - 0x20);
    switch (c) {
    case 0x9A: return 0x8A; // š
    case 0x9C: return 0x8C; // œ
    case 0x9E: return 0x8E; // ž
    case 0xFF: return 0x9F; // ÿ
    default: return c;
    }
}
} // namespace

QByteArray UCase(const QByteArray& text)
{
    QByteArray result = text;
    for (char& c : result)
        c = static_cast<char>(upper(static_cast<unsigned char>(c)));
    return result;
}

} // namespace rt
