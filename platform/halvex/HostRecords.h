#pragma once
// The one codec of the host files: each record is one line of fields
// joined by "|", numbers in decimal, 8-bit texts escaped so that every byte
// survives and the line stays printable. Layout: docs/host-files.md.
#include "platform/halvex/Halvex.h"

#include <QList>
#include <algorithm>
#include <QString>
#include <variant>

namespace halvex {

// What joins a record's fields; no field holds it bare (EscapeText).
inline constexpr char RecordSeparator = '|';
// Fields of each transfer record, its type first.
inline constexpr int EventFields = 8;
inline constexpr int LogFields = 5;
inline constexpr int AttributeFields = 4;
// The most separators a whole transfer record's line holds.
inline constexpr int MostTransferSeparators = std::max({EventFields, LogFields, AttributeFields}) - 1;

// Transfer files: written by the network managers, read by the host.
struct EventRecord {
    qint32 kind = 0;
    qint32 inputNumber = 0;
    qint32 state = 0;
    QByteArray text1;
    QByteArray text2;
    QByteArray text3;
    QList<qint32> data; // EventSlots or DatSlots slots

    bool operator==(const EventRecord&) const = default;
};

struct LogRecord {
    qint32 kind = 0;
    qint32 inputNumber = 0;
    qint32 operatorHandle = 0;
    QByteArray text;

    bool operator==(const LogRecord&) const = default;
};

struct AttributeRecord {
    qint32 inputNumber = 0;
    qint16 attribute = 0;
    qint16 value = 0;

    bool operator==(const AttributeRecord&) const = default;
};

using TransferRecord = std::variant<EventRecord, LogRecord, AttributeRecord>;

// Command files: written by the host, read by the network managers.
struct CommandRecord {
    DatArray dat{};
    QByteArray text64;  // at most Text64Length bytes
    QByteArray text40a; // at most Text40Length bytes
    QByteArray text40b; // at most Text40Length bytes

    bool operator==(const CommandRecord&) const = default;
};

// Bytes 0x20..0x7E stay as they are, except "\" and the separator; every
// other byte becomes "\x" and two upper-case hex digits.
QByteArray EscapeText(const QByteArray& text);

// One record as a line, CR LF included. A record that cannot be written
// as it stands (too many slots, a text too long for its buffer) fails
// with Invalid procedure call or argument.
QByteArray FormatRecord(const EventRecord& r);
QByteArray FormatRecord(const LogRecord& r);
QByteArray FormatRecord(const AttributeRecord& r);
QByteArray FormatRecord(const CommandRecord& r);

// A record line of a file with its 1-based line number, line end removed,
// and where its bytes lie in the file, line end included.
struct RecordLine {
    int number = 0;
    QByteArray text;
    qsizetype start = 0;
    qsizetype size = 0;
    bool ended = true; // false: the file's last line, without its line end
};
// The record lines of a file: lines end in LF or CR LF, the last one may
// lack its end; empty lines are not records.
QList<RecordLine> RecordLines(const QByteArray& contents);

// Parse one record line of the named file; a malformed record fails with
// Invalid file format (rt::ErrBadRecord): "<file>, line <n>: <what>". A
// transfer record is whole only with its line end and every field and
// slot: an append cut short (a power cut) may end anywhere in it, even
// where what is left would parse.
TransferRecord ParseTransferRecord(const RecordLine& line, const QString& file);
CommandRecord ParseCommandRecord(const RecordLine& line, const QString& file);

} // namespace halvex
