#include "NodeEvents.h"

#include "PXO_NWM/PXOFrame.h"
#include "bench/common/SenderFleet.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Format.h"

#include <memory>
#include <unordered_map>

namespace bench {

namespace {

constexpr int Inputs = 128;
constexpr int Cycle = 2 * Inputs; // set, then cleared
constexpr quint32 NodeBaseAddress = (127u << 24) | (1u << 8);
// A record that matches one of the last this many events of its node again
// is taken as that event's duplicate; otherwise as the next event with its
// input and state, the ones between it lost.
constexpr int DuplicateWindow = 64;

int residue(const InputChange& in) { return (in.active ? 0 : Inputs) + in.input - 1; }

} // namespace

QHostAddress NodeAddress(int node) { return QHostAddress(NodeBaseAddress + quint32(node)); }

int NodeOfAddress(const QHostAddress& address)
{
    const quint32 a = address.toIPv4Address();
    return a > NodeBaseAddress && a <= NodeBaseAddress + 255 ? int(a - NodeBaseAddress) : 0;
}

InputChange EventInput(int seq) { return {seq % Inputs + 1, (seq / Inputs) % 2 == 0}; }

QByteArray PollFrame() { return pxo::MakeNewMessage("POL", 1); }

QByteArray OnzFrame(int seq)
{
    const InputChange in = EventInput(seq);
    // F2: the input, 128 travelling as 0, plus 128 when set; F1 and F3 to F6 0.
    const qint32 f2 = in.input % Inputs + (in.active ? Inputs : 0);
    return pxo::MakeNewMessage("ONZ000" + rt::Format(f2, "000") + "000000000000", MessageId(seq));
}

RecordClassifier OrderedClassifier()
{
    auto next = std::make_shared<std::unordered_map<int, int>>(); // node -> its next event
    return [next](const halvex::EventRecord& record, EventKey& key) {
        const qint32 number = record.inputNumber;
        if (record.kind != 1 || halvex::GetZone(number) != 0 || halvex::GetInputType(number) != 0)
            return RecordKind::Other;
        const InputChange in{halvex::GetInput(number), (quint32(number) & halvex::ActiveBit) != 0};
        if (in.input < 1 || in.input > Inputs)
            return RecordKind::Other; // the node's communications input is 0
        if (record.state != (in.active ? -1 : 0))
            return RecordKind::Garbled;
        const int node = halvex::GetNode(number);
        int& expected = (*next)[node];
        const int r = residue(in);
        int seq = expected + (r - expected % Cycle + Cycle) % Cycle; // the next event with this input and state
        if (seq != expected && seq - Cycle >= 0 && seq - Cycle >= expected - DuplicateWindow)
            seq -= Cycle; // shown again
        expected = std::max(expected, seq + 1);
        key = {node, seq};
        return RecordKind::Event;
    };
}

} // namespace bench
