#include "HostOutput.h"

#include <cstdio>

namespace zek1host {

namespace {

QByteArray escape(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b <= 0x7E) {
            out += c;
        } else {
            out += "\\x" + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
        }
    }
    return out;
}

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

QByteArray showData(const QList<qint32>& data)
{
    QByteArray out = " slots=" + QByteArray::number(data.size());
    QByteArrayList nonZero;
    for (int i = 0; i < data.size(); ++i) {
        if (data.at(i) != 0)
            nonZero.append(QByteArray::number(i) + ':' + QByteArray::number(data.at(i)));
    }
    if (!nonZero.isEmpty())
        out += " data=" + nonZero.join(',');
    return out;
}

QByteArray eventLine(const QByteArray& channel, const halvex::EventRecord& r)
{
    return "RECORD " + channel + " EVENT kind=" + QByteArray::number(r.kind) + ' ' + ShowInputNumber(r.inputNumber)
           + " state=" + QByteArray::number(r.state) + " text1=" + QuoteText(r.text1) + " text2=" + QuoteText(r.text2)
           + " text3=" + QuoteText(r.text3) + showData(r.data);
}

QByteArray logLine(const QByteArray& channel, const halvex::LogRecord& r)
{
    QByteArray line = "LOG " + channel + " kind=" + QByteArray::number(r.kind);
    if (r.inputNumber != 0)
        line += ' ' + ShowInputNumber(r.inputNumber);
    return line + " op=" + QByteArray::number(r.operatorHandle) + ' ' + QuoteText(r.text);
}

QByteArray attributeLine(const QByteArray& channel, const halvex::AttributeRecord& r)
{
    return "RECORD " + channel + " ATTRIBUTE " + ShowInputNumber(r.inputNumber) + " attribute="
           + QByteArray::number(r.attribute) + " value=" + QByteArray::number(r.value);
}

} // namespace

QByteArray ChannelField(int channel) { return QByteArray::number(channel); }

QByteArray ShowText(const QByteArray& text)
{
    if (text.isEmpty())
        return "\"\"";
    QByteArray out = escape(text);
    if (out.startsWith(' '))
        out.replace(0, 1, "\\x20");
    if (out.endsWith(' '))
        out.replace(out.size() - 1, 1, "\\x20");
    return out;
}

QByteArray QuoteText(const QByteArray& text) { return '"' + escape(text) + '"'; }

QByteArray UnescapeText(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        const char next = i + 1 < text.size() ? text.at(i + 1) : '\0';
        if (c == '\\' && (next == '\\' || next == '"')) {
            out += next;
            ++i;
        } else if (c == '\\' && next == 'x' && i + 3 < text.size() && hexValue(text.at(i + 2)) >= 0
                   && hexValue(text.at(i + 3)) >= 0) {
            out += static_cast<char>(hexValue(text.at(i + 2)) * 16 + hexValue(text.at(i + 3)));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray ShowInputNumber(qint32 inputNumber)
{
    const bool active = (static_cast<quint32>(inputNumber) & halvex::ActiveBit) != 0;
    return "input=" + QByteArray::number(halvex::GetNode(inputNumber)) + '-'
           + QByteArray::number(halvex::GetZone(inputNumber)) + '-' + QByteArray::number(halvex::GetInput(inputNumber))
           + '/' + QByteArray::number(halvex::GetInputType(inputNumber)) + " active=" + (active ? "1" : "0");
}

QByteArray RecordLine(const QByteArray& channel, const halvex::TransferRecord& record)
{
    if (const auto* e = std::get_if<halvex::EventRecord>(&record))
        return eventLine(channel, *e);
    if (const auto* l = std::get_if<halvex::LogRecord>(&record))
        return logLine(channel, *l);
    return attributeLine(channel, std::get<halvex::AttributeRecord>(record));
}

void Emit(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace zek1host
