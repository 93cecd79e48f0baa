// libFuzzer target for the host link's line format: whatever bytes a peer
// sends, however they are cut into reads, come out as the same lines; a
// line either decodes into fields that encode back to exactly that line or
// is refused with a reason; and any fields survive encoding and decoding.
#include "platform/hostlink/HostLinkCodec.h"

#include <cstddef>
#include <cstdint>

namespace {

// Feeds the bytes in reads of a few bytes each, as a socket may hand them over.
QList<QByteArray> LinesAsReceived(const QByteArray& bytes, qsizetype readSize, QByteArray& rest)
{
    hostlink::LineBuffer buffer;
    QList<QByteArray> lines;
    QByteArray line;
    for (qsizetype pos = 0; pos < bytes.size(); pos += readSize) {
        buffer.Append(bytes.mid(pos, readSize));
        if (buffer.Overflowed())
            __builtin_trap(); // far shorter than the limit
        while (buffer.TakeLine(line))
            lines.append(line);
    }
    buffer.Append("\n");
    if (!buffer.TakeLine(rest) || buffer.TakeLine(line))
        __builtin_trap();
    return lines;
}

void CheckReceive(const QByteArray& bytes, qsizetype readSize)
{
    QByteArray rest;
    const QList<QByteArray> lines = LinesAsReceived(bytes, readSize, rest);
    QList<QByteArray> expected = bytes.split('\n');
    if (expected.takeLast() != rest || lines != expected)
        __builtin_trap();

    for (const QByteArray& line : lines) {
        QList<QByteArray> fields;
        QByteArray error;
        if (!hostlink::DecodeLine(line, fields, error)) {
            if (error.isEmpty())
                __builtin_trap();
            continue;
        }
        if (fields.isEmpty() || hostlink::EncodeLine(fields) != line + '\n')
            __builtin_trap();
    }
}

// The input cut at every NUL taken as a list of fields to send.
void CheckRoundTrip(const QByteArray& bytes)
{
    const QList<QByteArray> fields = bytes.split('\0');
    const QByteArray line = hostlink::EncodeLine(fields);
    if (line.indexOf('\n') != line.size() - 1 || line.contains('\r'))
        __builtin_trap();
    QList<QByteArray> decoded;
    QByteArray error;
    if (!hostlink::DecodeLine(line.chopped(1), decoded, error) || decoded != fields)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype readSize = input.isEmpty() ? 1 : 1 + static_cast<uint8_t>(input.front()) % 16;
    CheckReceive(input, readSize);
    CheckReceive(input, input.size() + 1);
    CheckRoundTrip(input);
    return 0;
}
