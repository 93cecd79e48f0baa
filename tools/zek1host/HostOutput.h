#pragma once
// The simulator's event lines on standard output: one line per event, in
// the stable format of docs/zek1host.md, flushed at once so that a reader
// at the other end of a pipe sees each event as it happens.
#include "platform/halvex/HostRecords.h"

#include <QByteArray>

namespace zek1host {

// The channel field of an event line, and what stands there when an
// event belongs to no channel.
QByteArray ChannelField(int channel);
inline constexpr char NoChannel[] = "-";

// A text as the rest of an event line: printable ASCII stands as it is,
// except "\" and '"' which get a backslash; other bytes become "\xHH"; a
// blank at either end becomes "\x20"; the empty text is "".
QByteArray ShowText(const QByteArray& text);
// The same escaping inside double quotes, for texts among other fields.
QByteArray QuoteText(const QByteArray& text);
// The reverse of the escaping, for texts typed into a script: "\\", "\""
// and "\xHH" stand for their bytes; any other backslash stays as it is.
QByteArray UnescapeText(const QByteArray& text);

// "input=33-2-17/4 active=1": node-zone-input/type and bit 31.
QByteArray ShowInputNumber(qint32 inputNumber);

// The event line of one transfer-file record.
QByteArray RecordLine(const QByteArray& channel, const halvex::TransferRecord& record);

// Writes one event line and flushes.
void Emit(const QByteArray& line);

} // namespace zek1host
