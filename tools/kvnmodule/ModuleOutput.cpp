/*
 * Text forms of the simulator's output lines and script words, built on the shared tool-text
 * helpers: bodies are split into fields and each escaped, bytes convert to and from hex, and Emit
 * writes a line.
 */
#include "ModuleOutput.h"

#include "KVN_NWM/protocol/KVNFrame.h"

#include "ToolText.h"

namespace kvnmodule {

QByteArray ShowField(const QByteArray& field) { return tooltext::EscapeBytes(field, "\\", "|"); }

QByteArray ShowBody(const QByteArray& plain)
{
    // A body with no bytes shows as two quote marks, so it still stands as one visible word.
    if (plain.isEmpty())
        return "\"\"";
    QByteArrayList shown;
    for (const QByteArray& field : SplitFields(plain))
        shown.append(ShowField(field));
    // Fields are escaped before joining, so a "|" inside a field never looks like a separator.
    return shown.join('|');
}

QByteArray Hex(const QByteArray& bytes)
{
    QByteArray out;
    for (const char c : bytes)
        out += tooltext::HexByte(static_cast<unsigned char>(c));
    return out;
}

bool FromHex(const QByteArray& text, QByteArray& bytes)
{
    QByteArray digits = text;
    // Blanks are removed anywhere, so "4 1" reads as the single byte 0x41 as well as "41".
    digits.removeIf([](char c) { return c == ' ' || c == '\t'; });
    if (digits.size() % 2 != 0)
        return false;
    QByteArray out;
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int high = tooltext::HexValue(digits[i]), low = tooltext::HexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
    }
    // bytes is written only when every pair is valid.
    bytes = out;
    return true;
}

QByteArray Unescape(const QByteArray& word) { return tooltext::UnescapeBytes(word); }

void Emit(const QByteArray& line) { tooltext::EmitLine(line); }

} // namespace kvnmodule
