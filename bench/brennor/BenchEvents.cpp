/*
 * Builds the bodies that the benchmark's simulated modules send (fire events, polls and answers to
 * Brennor's frames), each a list of fields joined by the KVN separator, and sorts host records by
 * how far they match the events sent. EventMessage packs the sequence number into loop and
 * address; Classify unpacks the host input number and compares it with the event text.
 */
#include "BenchEvents.h"

#include "KVN_NWM/protocol/KVNFrame.h"
#include "bench/common/SenderFleet.h"

namespace bench {

namespace {

constexpr int FireInput = 0;
// The bit of the host input number that marks the input as active.
constexpr int ActiveBit = 31;

QByteArray join(std::initializer_list<QByteArray> fields) { return QByteArrayList(fields).join(kvn::Separator); }

QByteArray number(qint64 n) { return QByteArray::number(n); }

// For example node 3, seq 7 gives "E3.7".
QByteArray eventText(int node, int seq) { return "E" + number(node) + '.' + number(seq); }

} // namespace

QByteArray EventMessage(int node, int seq)
{
    // type, id, node, serial, panel, -, loop, address, -, on/off, input type,
    // device, zone low, text, zone high
    return join({"EVT", number(MessageId(seq)), number(node), "", PanelType.toByteArray(), "0", number(1 + seq / 256),
                 number(seq % 256), "0", "1", number(FireInput), "$Smoke", "1", eventText(node, seq), "0"});
}

QByteArray PollMessage(int node, int id)
{
    return join({"POL", number(id), number(node), "", PanelType.toByteArray()});
}

QByteArray AnswerTo(const QList<QByteArray>& fields, int node)
{
    // Fewer than two fields leaves no identifier to echo, so no answer is sent.
    if (fields.size() < 2)
        return {};
    const QByteArray& type = fields[0];
    QByteArray answer;
    if (type == "CMD")
        answer = "CAK";
    else if (type == "SET")
        answer = "SAK";
    else if (type == "GET")
        answer = "GAK";
    else
        return {};
    QByteArray body = join({answer, fields[1], number(node), "", PanelType.toByteArray()});
    // For a missing sixth field, value(5) gives an empty field.
    if (answer != "CAK") // option number and result ("0": accepted) or value
        body += kvn::Separator + fields.value(5) + kvn::Separator + "0";
    return body;
}

RecordKind Classify(const halvex::EventRecord& record, EventKey& key)
{
    if (record.kind != 1 || !record.text1.startsWith('E'))
        return RecordKind::Other;
    const quint32 input = quint32(record.inputNumber);
    // Node is bits 19 to 30, loop bits 12 to 18, address bits 4 to 11 and input type bits 0 to 3;
    // loop 2 with address 44 gives seq (2 - 1) * 256 + 44 = 300.
    const int node = int((input >> 19) & 4095);
    const int loop = int((input >> 12) & 127);
    const int address = int((input >> 4) & 255);
    const bool active = (input >> ActiveBit) & 1;
    key = {node, (loop - 1) * 256 + address};
    // Any one mismatch, such as loop 0, an inactive input, another input type, a state other than
    // -1 or text that differs, makes the record Garbled.
    const bool consistent = loop >= 1 && active && int(input & 15) == FireInput && record.state == -1
                            && record.text1 == eventText(key.sender, key.seq);
    return consistent ? RecordKind::Event : RecordKind::Garbled;
}

} // namespace bench
