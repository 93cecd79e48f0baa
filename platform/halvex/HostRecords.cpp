/*
 * Encodes and decodes host-file records, one line each. Writers size one buffer for the worst case
 * (every text byte escaped, every number 20 characters), fill it through RecordLineWriter and cut
 * it to length. Readers split a file's bytes into RecordLine entries with byte offsets and pick a
 * parser by the type before the first separator. Each parser checks the field count, then turns
 * each field into a range-checked number, a slot list or an unescaped text. Every reject goes
 * through Malformed, which names the file and the 1-based line.
 */
#include "platform/halvex/HostRecords.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace halvex {

namespace {

constexpr char Separator = RecordSeparator;
constexpr int ShownLength = 40; // of a faulty field quoted in an error

// Where a record came from, for the error that rejects it.
struct Place {
    // Held by reference: each Place here lives only inside the parse call whose file argument it
    // refers to.
    const QString& file;
    int line;
};

// Never returns. It raises ErrBadRecord with the error's description, the file's path bytes, the
// line number and what was wrong, so parsers use it as a guard with nothing after it.
[[noreturn]] void Malformed(const Place& at, const QByteArray& what)
{
    rt::Raise(rt::ErrBadRecord, rt::DescriptionOf(rt::ErrBadRecord) + ": " + rt::PathBytes(at.file) + ", line " +
                                    QByteArray::number(at.line) + ": " + what);
}

// Upper-case digit of the low four bits; callers pass b >> 4 for the high digit, so 0x7C gives '7'
// and then 'C'.
char HexDigit(int v) { return "0123456789ABCDEF"[v & 15]; }

bool IsPlain(unsigned char b) { return b >= 0x20 && b <= 0x7E; }

QByteArray HexByte(unsigned char b) { return QByteArray("\\x") + HexDigit(b >> 4) + HexDigit(b); }

// A record is written in one buffer made at its largest size and cut to
// what was written: a record is written for every event, so no field makes
// a text of its own, and no append checks the room again.

// The most a number takes with the separator before it.
constexpr qsizetype NumberRoom = 1 + 20;
// The most a text takes with the separator before it: every byte escaped.
qsizetype TextRoom(const QByteArray& text) { return 1 + 4 * text.size(); }

// At most 20 characters, since qint64's lowest value, -9223372036854775808, is the longest; that
// is the 20 in NumberRoom.
char* PutNumber(char* at, qint64 n) { return std::to_chars(at, at + 20, n).ptr; }

// Plain bytes go in runs, each byte to escape on its own.
char* PutEscaped(char* at, const QByteArray& text)
{
    const char* const bytes = text.constData();
    qsizetype runFrom = 0;
    // Example: for "a|b", nothing happens at 'a'; at '|' the run "a" is copied, \x7C is written
    // and the next run starts after it; the final copy adds "b", giving a\x7Cb.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped too, so a reader can take every backslash as the start of an
        // escape.
        if (IsPlain(b) && b != '\\' && b != Separator)
            continue;
        at = std::copy(bytes + runFrom, bytes + i, at);
        *at++ = '\\';
        *at++ = 'x';
        *at++ = HexDigit(b >> 4);
        *at++ = HexDigit(b);
        runFrom = i + 1;
    }
    return std::copy(bytes + runFrom, bytes + text.size(), at);
}

// The record's fields after its tag, each preceded by the separator.
class RecordLineWriter {
public:
    // `room`: the fields' room, NumberRoom and TextRoom summed.
    RecordLineWriter(const char* tag, qsizetype room)
        : out_(qsizetype(std::char_traits<char>::length(tag)) + room + 2, Qt::Uninitialized),
          at_(std::copy_n(tag, std::char_traits<char>::length(tag), out_.data()))
    {
    }
    RecordLineWriter& number(qint64 n)
    {
        *at_++ = Separator;
        at_ = PutNumber(at_, n);
        return *this;
    }
    RecordLineWriter& text(const QByteArray& t)
    {
        *at_++ = Separator;
        at_ = PutEscaped(at_, t);
        return *this;
    }
    // All slots share one field: the first takes the separator and each later one a blank, so each
    // slot fits in one NumberRoom.
    template <typename Values>
    RecordLineWriter& slotValues(const Values& values)
    {
        *at_++ = Separator;
        for (qsizetype i = 0; i < qsizetype(values.size()); ++i) {
            if (i > 0)
                *at_++ = ' ';
            at_ = PutNumber(at_, values[i]);
        }
        return *this;
    }
    // Adds CR LF into the 2 bytes the constructor set aside, then cuts the buffer to what was
    // written; the writer is spent after this.
    QByteArray done()
    {
        *at_++ = '\r';
        *at_++ = '\n';
        out_.truncate(at_ - out_.constData());
        return std::move(out_);
    }

private:
    QByteArray out_;
    char* at_;
};

// The room of the numbers and of the texts, every byte of them escaped.
qsizetype RoomFor(std::initializer_list<const QByteArray*> texts, qsizetype numbers)
{
    // Example: a LOG record with a 5-byte text gets 3 * 21 + (1 + 20) = 84 bytes, plus its tag and
    // the line end.
    qsizetype room = NumberRoom * numbers;
    for (const QByteArray* t : texts)
        room += TextRoom(*t);
    return room;
}

// A field quoted in an error line: bytes outside 0x20..0x7E as "\xHH",
// cut when long.
QByteArray Shown(const QByteArray& field)
{
    // Quotes at most 40 bytes, and a field longer than that ends in "...". A non-printable byte
    // such as 0x01 shows as \x01, so the error line stays printable.
    QByteArray shown = "\"";
    for (const char c : field.left(ShownLength))
        shown += IsPlain(uchar(c)) ? QByteArray(1, c) : HexByte(uchar(c));
    return shown + (field.size() > ShownLength ? "...\"" : "\"");
}

// Lower-case digits are accepted as well, though EscapeText writes only upper-case; -1 marks a
// character that is not hex.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Past the end it returns '\0', which is neither 'x' nor a hex digit, so an escape cut off at the
// field's end fails as a bad escape.
char At(const QByteArray& field, qsizetype i) { return i < field.size() ? field[i] : '\0'; }

QByteArray Unescape(const QByteArray& field, const Place& at, const QByteArray& name)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\') {
            // Example: "\x4" at a field's end gives '4' and '\0', so low is -1 and the error
            // quotes "\x4" at its 1-based position.
            const int high = HexValue(At(field, i + 2));
            const int low = HexValue(At(field, i + 3));
            if (At(field, i + 1) != 'x' || high < 0 || low < 0)
                Malformed(at, "bad escape in " + name + " at character " + QByteArray::number(i + 1) + ": " +
                                  Shown(field.mid(i, 4)));
            out += char(high * 16 + low);
            // Skips the 'x' and the first digit; the loop's ++i then moves past the second.
            i += 3;
        } else if (!IsPlain(static_cast<unsigned char>(c))) {
            // A byte outside 0x20..0x7E is accepted only in escaped form; a raw one is rejected
            // and named in hex.
            Malformed(at, "unescaped byte 0x" + HexByte(uchar(c)).mid(2) + " in " + name);
        } else {
            out += c;
        }
    }
    return out;
}

qint64 Number(const QByteArray& field, qint64 lowest, qint64 highest, const Place& at, const QByteArray& name)
{
    // Allows one leading minus and then decimal digits only: "+5", "-", " 7" and an empty field
    // fail as not a number, while "007" passes.
    const qsizetype start = field.startsWith('-') ? 1 : 0;
    // At most 12 characters, so toLongLong cannot overflow qint64; the range check below does the
    // real bounding.
    bool digits = field.size() > start && field.size() <= 12;
    for (qsizetype i = start; digits && i < field.size(); ++i)
        digits = field[i] >= '0' && field[i] <= '9';
    if (!digits)
        Malformed(at, name + " is not a number: " + Shown(field));
    const qint64 value = field.toLongLong();
    // The field is all digits here, so it is quoted as it stands.
    if (value < lowest || value > highest)
        Malformed(at, name + " is out of range: " + field);
    return value;
}

qint32 Int32(const QByteArray& field, const Place& at, const QByteArray& name)
{
    // The range check in Number makes the narrowing cast exact.
    return qint32(Number(field, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), at, name));
}

qint16 Int16(const QByteArray& field, const Place& at, const QByteArray& name)
{
    return qint16(Number(field, std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max(), at, name));
}

// The slot field: values separated by one or more blanks.
QList<qint32> Slots(const QByteArray& field, const Place& at)
{
    QList<qint32> values;
    // Runs of blanks and leading or trailing blanks give empty parts, which are skipped, so "1  2
    // " reads as two values.
    for (const QByteArray& part : field.split(' ')) {
        if (part.isEmpty())
            continue;
        // Fails on the 34th value before parsing it; slot names in errors count from 0.
        if (values.size() == DatSlots)
            Malformed(at, "more than " + QByteArray::number(DatSlots) + " slots");
        values.append(Int32(part, at, "slot " + QByteArray::number(values.size())));
    }
    // An empty or all-blank field gives no values, and callers reject that count.
    return values;
}

QList<QByteArray> Fields(const RecordLine& line, const Place& at, const char* type, int expected)
{
    // The count includes the type field. A bare separator inside a text would add a field, and
    // EscapeText never writes one.
    const QList<QByteArray> fields = line.text.split(Separator);
    if (fields.size() != expected)
        Malformed(at, type + QByteArray(" record needs ") + QByteArray::number(expected) + " fields, found " +
                          QByteArray::number(fields.size()));
    return fields;
}

QByteArray TypeOf(const RecordLine& line)
{
    // A line with no separator is all type, so a line reading just "EVENT" reaches ParseEvent and
    // fails its field count.
    const qsizetype end = line.text.indexOf(Separator);
    return end < 0 ? line.text : line.text.left(end);
}

// Checked on the writing side with ErrInvalidCall before any byte is formatted; BufferText rejects
// the same excess on reading as a malformed record.
void CheckTextLength(const QByteArray& text, int most, const char* name)
{
    if (text.size() > most)
        rt::Raise(rt::ErrInvalidCall, QByteArray("command ") + name + " longer than " + QByteArray::number(most) +
                                          " characters");
}

// The limit counts unescaped bytes: "\x01" is one character, so 256 escaped characters can still
// fill 64.
QByteArray BufferText(const QByteArray& field, int most, const Place& at, const QByteArray& name)
{
    const QByteArray text = Unescape(field, at, name);
    if (text.size() > most)
        Malformed(at, name + " is " + QByteArray::number(text.size()) + " characters long, at most " +
                          QByteArray::number(most));
    return text;
}

EventRecord ParseEvent(const RecordLine& line, const Place& at)
{
    // Fields are f[0] type, f[1] kind, f[2] input number, f[3] state, f[4] to f[6] texts and f[7]
    // slots; slots are parsed first, so a bad slot is reported before a bad kind.
    const QList<QByteArray> f = Fields(line, at, "EVENT", EventFields);
    const QList<qint32> values = Slots(f[7], at);
    if (!IsEventSlotCount(values.size()))
        Malformed(at, "EVENT record needs " + QByteArray::number(EventSlots) + " or " + QByteArray::number(DatSlots) +
                          " slots, found " + QByteArray::number(values.size()));
    return EventRecord{Int32(f[1], at, "kind"),
                       Int32(f[2], at, "input number"),
                       Int32(f[3], at, "state"),
                       Unescape(f[4], at, "text 1"),
                       Unescape(f[5], at, "text 2"),
                       Unescape(f[6], at, "text 3"),
                       values};
}

LogRecord ParseLog(const RecordLine& line, const Place& at)
{
    const QList<QByteArray> f = Fields(line, at, "LOG", LogFields);
    return LogRecord{Int32(f[1], at, "kind"), Int32(f[2], at, "input number"), Int32(f[3], at, "operator"),
                     Unescape(f[4], at, "text")};
}

AttributeRecord ParseAttribute(const RecordLine& line, const Place& at)
{
    const QList<QByteArray> f = Fields(line, at, "ATTRIBUTE", AttributeFields);
    return AttributeRecord{Int32(f[1], at, "input number"), Int16(f[2], at, "attribute"), Int16(f[3], at, "value")};
}

} // namespace

QByteArray EscapeText(const QByteArray& text)
{
    // Uses TextRoom's worst case of four bytes per byte, then cuts to what PutEscaped wrote.
    QByteArray out(TextRoom(text), Qt::Uninitialized);
    out.truncate(PutEscaped(out.data(), text) - out.constData());
    return out;
}

// Example: 25 slots and three empty texts give a room of 28 * 21 + 3 = 591 bytes, plus "EVENT" and
// CR LF.
QByteArray FormatRecord(const EventRecord& r)
{
    // Only 25 or 33 slots are allowed by the format; the room follows the actual count, so this
    // check does not protect the buffer.
    if (!IsEventSlotCount(r.data.size()))
        rt::Raise(rt::ErrInvalidCall, "event record with " + QByteArray::number(r.data.size()) + " slots");
    // Each slot's room holds the space before it.
    return RecordLineWriter("EVENT", RoomFor({&r.text1, &r.text2, &r.text3}, 3 + r.data.size()))
        .number(r.kind)
        .number(r.inputNumber)
        .number(r.state)
        .text(r.text1)
        .text(r.text2)
        .text(r.text3)
        .slotValues(r.data)
        .done();
}

QByteArray FormatRecord(const LogRecord& r)
{
    return RecordLineWriter("LOG", RoomFor({&r.text}, 3))
        .number(r.kind)
        .number(r.inputNumber)
        .number(r.operatorHandle)
        .text(r.text)
        .done();
}

QByteArray FormatRecord(const AttributeRecord& r)
{
    // Numbers only, so the room is 3 * 21 = 63 bytes.
    return RecordLineWriter("ATTRIBUTE", RoomFor({}, 3)).number(r.inputNumber).number(r.attribute).number(r.value).done();
}

QByteArray FormatRecord(const CommandRecord& r)
{
    // All three lengths are checked before the writer is built, so a text that is too long writes
    // nothing.
    CheckTextLength(r.text64, Text64Length, "text 1");
    CheckTextLength(r.text40a, Text40Length, "text 2");
    CheckTextLength(r.text40b, Text40Length, "text 3");
    // Here the slots come first, unlike EVENT, and there are always 33 because dat is a fixed
    // array.
    return RecordLineWriter("COMMAND", RoomFor({&r.text64, &r.text40a, &r.text40b}, r.dat.size()))
        .slotValues(r.dat)
        .text(r.text64)
        .text(r.text40a)
        .text(r.text40b)
        .done();
}

QList<RecordLine> RecordLines(const QByteArray& contents)
{
    QList<RecordLine> lines;
    int number = 0;
    qsizetype start = 0;
    for (QByteArray text : contents.split('\n')) {
        ++number;
        // The +1 counts the '\n' that split removed; the last piece has none, so the bytes left
        // cap it. Example: for "A\nB", "A" gets start 0 and size 2, and "B" gets start 2 and size
        // 1.
        const qsizetype size = std::min(text.size() + 1, contents.size() - start);
        // A CR before the LF belongs to the line end, not the text; only one CR is removed.
        if (text.endsWith('\r'))
            text.chop(1);
        // Empty lines still advance number and start, so later lines keep their true numbers and
        // offsets. For "B" the byte read is 'B', so ended is false.
        if (!text.isEmpty())
            lines.append(RecordLine{number, text, start, size, contents.at(start + size - 1) == '\n'});
        start += size;
    }
    return lines;
}

TransferRecord ParseTransferRecord(const RecordLine& line, const QString& file)
{
    const Place at{file, line.number};
    // Checked first: a last line without its end is rejected even when its fields would parse,
    // because an interrupted append may stop anywhere.
    if (!line.ended)
        Malformed(at, "record cut short: no line end");
    const QByteArray type = TypeOf(line);
    if (type == "EVENT")
        return ParseEvent(line, at);
    if (type == "LOG")
        return ParseLog(line, at);
    if (type == "ATTRIBUTE")
        return ParseAttribute(line, at);
    // Malformed never returns, so no value follows it.
    Malformed(at, "unknown record type " + Shown(type));
}

CommandRecord ParseCommandRecord(const RecordLine& line, const QString& file)
{
    const Place at{file, line.number};
    const QByteArray type = TypeOf(line);
    if (type != "COMMAND")
        Malformed(at, "expected a COMMAND record, found " + Shown(type));
    // COMMAND fields are f[0] type, f[1] the slots and f[2] to f[4] the texts of 64, 40 and 40
    // bytes; a line end is not demanded here.
    const QList<QByteArray> f = Fields(line, at, "COMMAND", 5);
    const QList<qint32> values = Slots(f[1], at);
    // Slots already stops above 33, so this rejects fewer than 33.
    if (values.size() != DatSlots)
        Malformed(at, "COMMAND record needs " + QByteArray::number(DatSlots) + " slots, found " +
                          QByteArray::number(values.size()));
    CommandRecord r;
    std::copy(values.begin(), values.end(), r.dat.begin());
    r.text64 = BufferText(f[2], Text64Length, at, "text 1");
    r.text40a = BufferText(f[3], Text40Length, at, "text 2");
    r.text40b = BufferText(f[4], Text40Length, at, "text 3");
    return r;
}

} // namespace halvex
