/*
 * Turns lists of fields into escaped, TAB-separated, LF-ended lines and back, and cuts a stream of
 * received bytes into such lines. EncodeLine escapes each field through EncodeField, so a field's
 * own TAB or LF cannot split it. DecodeLine undoes that for one line that LineBuffer::TakeLine has
 * already stripped of its LF. Overflowed lets a reader drop a peer before its buffer grows past
 * MaxLineLength.
 */
#include "platform/hostlink/HostLinkCodec.h"

namespace hostlink {

QByteArray EncodeField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (const char c : field) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

QByteArray EncodeLine(const QList<QByteArray>& fields)
{
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        line += EncodeField(fields.at(i));
    }
    return line + '\n';
}

bool DecodeLine(const QByteArray& line, QList<QByteArray>& fields, QByteArray& error)
{
    // Starts with one empty field, so an empty line decodes to one empty field and "a\t" to two,
    // "a" and "".
    fields = {QByteArray()};
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '\t') {
            fields.append(QByteArray());
            continue;
        }
        if (c == '\r') {
            error = "raw CR at byte " + QByteArray::number(i + 1);
            return false;
        }
        if (c != '\\') {
            fields.last() += c;
            continue;
        }
        // A backslash as the last byte has nothing to escape.
        if (++i == line.size()) {
            error = "line ends inside an escape";
            return false;
        }
        switch (line.at(i)) {
        case '\\': fields.last() += '\\'; break;
        case 't': fields.last() += '\t'; break;
        case 'r': fields.last() += '\r'; break;
        case 'n': fields.last() += '\n'; break;
        default:
            // After ++i, i is the backslash's 1-based position.
            error = "unknown escape \\" + QByteArray(1, line.at(i)) + " at byte " + QByteArray::number(i);
            return false;
        }
    }
    return true;
}

bool LineBuffer::TakeLine(QByteArray& line)
{
    const qsizetype end = buffer_.indexOf('\n');
    if (end < 0)
        return false;
    line = buffer_.left(end);
    // end + 1 removes the LF as well.
    buffer_.remove(0, end + 1);
    return true;
}

bool LineBuffer::Overflowed() const
{
    const qsizetype end = buffer_.indexOf('\n');
    // With no LF yet the whole buffer counts, so MaxLineLength + 1 bytes without an LF already
    // overflow.
    return (end < 0 ? buffer_.size() : end) > MaxLineLength;
}

} // namespace hostlink
