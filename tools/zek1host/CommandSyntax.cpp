/*
 * Parses text into command records. The text is split into tokens; each ";" ends a record, and
 * every other token is a key=value pair that fills a slot of the record's dat array or one of its
 * three text fields. Named keys and sN keys map to slot numbers, and a per-record list of field
 * names rejects a field given twice under either spelling. The first bad token stops parsing with
 * an error that names the record's position; records parsed before it stay appended.
 */
#include "CommandSyntax.h"

#include "HostOutput.h"
#include "platform/runtime/RuntimeError.h"

#include <QMap>
#include <QRegularExpression>
#include <optional>

namespace zek1host {

namespace {

using halvex::CommandRecord;

const QMap<QByteArray, int>& namedSlots()
{
    // Named keys are aliases for fixed dat slots; any slot can also be written as "s" followed by
    // its number.
    static const QMap<QByteArray, int> table{{"action", 8}, {"input", 9}, {"switch", 12}, {"p1", 13}, {"p2", 14},
                                             {"p3", 15},    {"p4", 16},   {"p5", 17},     {"p6", 18}, {"sub", 20},
                                             {"node", 21}};
    return table;
}

// Splits at blanks and at ";" (a token of its own), outside double quotes.
bool tokenize(const QByteArray& text, QByteArrayList& tokens, QByteArray& error)
{
    QByteArray token;
    bool quoted = false;
    const auto finish = [&] {
        if (!token.isEmpty())
            tokens.append(token);
        token.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // Inside quotes, a backslash keeps itself and the next character, so an escaped quote does
        // not end the quoted part; unquoted() does the unescaping later.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            token += c;
            token += text.at(++i);
        } else if (c == '"') {
            // Quotes stay in the token, so a="b c" is one token that still carries its quotes.
            quoted = !quoted;
            token += c;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            finish();
        } else if (!quoted && c == ';') {
            finish();
            tokens.append(";");
        } else {
            token += c;
        }
    }
    if (quoted) {
        error = "unterminated quote";
        return false;
    }
    finish();
    return true;
}

std::optional<int> slotNumber(const QByteArray& key)
{
    if (namedSlots().contains(key))
        return namedSlots().value(key);
    // One or two digits below halvex::DatSlots are accepted, so s7 and s07 both give 7.
    static const QRegularExpression numbered("^s(\\d{1,2})$");
    const auto m = numbered.match(QString::fromLatin1(key));
    if (m.hasMatch() && m.captured(1).toInt() < halvex::DatSlots)
        return m.captured(1).toInt();
    return std::nullopt;
}

std::optional<qint32> slotValue(int slot, const QByteArray& value)
{
    static const QRegularExpression inputForm("^(\\d+)-(\\d+)-(\\d+)/(\\d+)$");
    const auto m = inputForm.match(QString::fromLatin1(value));
    // Only the input slot takes the a-b-c/d form; a RuntimeError from MakeInputNumber makes the
    // value bad.
    if (slot == namedSlots().value("input") && m.hasMatch()) {
        try {
            return halvex::MakeInputNumber(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                           m.captured(4).toInt());
        } catch (const rt::RuntimeError&) {
            return std::nullopt;
        }
    }
    // Up to ten digits with an optional minus sign are range-checked against qint32, so 2147483648
    // matches the pattern but is rejected.
    static const QRegularExpression decimal("^-?\\d{1,10}$");
    if (!decimal.match(QString::fromLatin1(value)).hasMatch())
        return std::nullopt;
    const qint64 n = value.toLongLong();
    if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(n);
}

QByteArray unquoted(const QByteArray& value)
{
    // A lone quote character is not treated as quoted.
    const bool quoted = value.size() >= 2 && value.startsWith('"') && value.endsWith('"');
    return UnescapeText(quoted ? value.mid(1, value.size() - 2) : value);
}

bool setText(CommandRecord& record, const QByteArray& key, const QByteArray& value, QByteArray& error)
{
    // Any text key other than text1 and text2 goes to text40b, since applyField calls this only
    // for the three text keys.
    QByteArray* target = key == "text1" ? &record.text64 : key == "text2" ? &record.text40a : &record.text40b;
    const int limit = key == "text1" ? halvex::Text64Length : halvex::Text40Length;
    *target = unquoted(value);
    // The field has already been written when it is too long; the error then stops parsing.
    if (target->size() > limit) {
        error = key + " is " + QByteArray::number(target->size()) + " bytes long, at most "
                + QByteArray::number(limit);
        return false;
    }
    return true;
}

// What a key sets, so that "action" and "s8" count as the same field.
QByteArray fieldName(const QByteArray& key)
{
    const auto slot = slotNumber(key);
    return slot ? "slot " + QByteArray::number(*slot) : key;
}

bool applyField(CommandRecord& record, QByteArrayList& given, const QByteArray& field, QByteArray& error)
{
    const qsizetype eq = field.indexOf('=');
    if (eq <= 0) {
        error = "expected key=value, found " + QuoteText(field);
        return false;
    }
    const QByteArray key = field.left(eq);
    const QByteArray value = field.mid(eq + 1);
    const bool isText = key == "text1" || key == "text2" || key == "text3";
    const auto slot = slotNumber(key);
    if (!isText && !slot) {
        error = "unknown key " + QuoteText(key);
        return false;
    }
    // Duplicates are found by field name, so "action=1 s8=2" in one record fails as "slot 8 given
    // twice".
    if (given.contains(fieldName(key))) {
        error = fieldName(key) + " given twice";
        return false;
    }
    given.append(fieldName(key));
    if (isText)
        return setText(record, key, value, error);
    const auto number = slotValue(*slot, value);
    if (!number) {
        error = "bad value for " + key + ": " + QuoteText(value);
        return false;
    }
    record.dat[static_cast<size_t>(*slot)] = *number;
    return true;
}

} // namespace

bool ParseCommandRecords(const QByteArray& text, QList<CommandRecord>& records, QByteArray& error)
{
    QByteArrayList tokens;
    if (!tokenize(text, tokens, error))
        return false;
    // The appended ";" flushes the last record when the text does not end with one.
    tokens.append(";");
    CommandRecord record;
    QByteArrayList given;
    for (const QByteArray& token : tokens) {
        if (token == ";") {
            // Empty records, as from ";;" or a leading ";", are skipped.
            if (!given.isEmpty())
                records.append(record);
            record = CommandRecord{};
            given.clear();
            continue;
        }
        if (!applyField(record, given, token, error)) {
            // The record number counts the records kept so far plus one, so skipped empty records
            // do not shift it.
            error = "record " + QByteArray::number(records.size() + 1) + ": " + error;
            return false;
        }
    }
    return true;
}

} // namespace zek1host
