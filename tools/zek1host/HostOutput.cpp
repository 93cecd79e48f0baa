/*
 * Formats the simulator's event lines and writes them out. RecordLine picks a formatter by the
 * alternative the transfer record holds. Each formatter builds on ShowInputNumber for the input
 * field and QuoteText for texts, and event lines add a summary of their data slots. ShowText is
 * the unquoted form used where a text ends the line, and Emit hands each finished line to
 * tooltext::EmitLine.
 */
#include "HostOutput.h"

#include "ToolText.h"

namespace zek1host {

namespace {

QByteArray escape(const QByteArray& text) { return tooltext::EscapeBytes(text, R"(\")"); }

// Always gives the slot count, and lists non-zero slots as index:value only when any exist. For
// example, {0,5,0,-2} gives " slots=4 data=1:5,3:-2", while {0,0} gives " slots=2".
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
    // An input number of 0 leaves the input field out entirely.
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
    // Only one blank at each end is replaced, which is enough to keep the text's ends visible: " a
    // " becomes "\x20a \x20".
    if (out.startsWith(' '))
        out.replace(0, 1, "\\x20");
    if (out.endsWith(' '))
        out.replace(out.size() - 1, 1, "\\x20");
    return out;
}

QByteArray QuoteText(const QByteArray& text) { return '"' + escape(text) + '"'; }

QByteArray UnescapeText(const QByteArray& text) { return tooltext::UnescapeBytes(text); }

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
    // Any record that is neither an event nor a log is formatted as an attribute record; std::get
    // throws bad_variant_access if it holds anything else.
    return attributeLine(channel, std::get<halvex::AttributeRecord>(record));
}

void Emit(const QByteArray& line) { tooltext::EmitLine(line); }

} // namespace zek1host
