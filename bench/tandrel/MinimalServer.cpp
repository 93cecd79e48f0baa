/*
 * Acknowledges each frame after the least work: an "ONZ" from a known node becomes one record in
 * the sink, a "POL" is acknowledged as is, and any other frame gets no reply.
 */
#include "MinimalServer.h"

#include "NodeEvents.h"
#include "PXO_NWM/PXOFrame.h"
#include "PXO_NWM/PXONetManager.h"
#include "platform/halvex/HostRecords.h"

#include <QTcpSocket>

namespace {
// Field positions in the body (the frame less its STX).
constexpr int F2Position = 17;
constexpr int F6Position = 29;
} // namespace

MinimalServer::MinimalServer(std::unique_ptr<RecordSink> records, QObject* parent)
    : FrameServer(1, std::move(records), parent)
{
}

void MinimalServer::handle(QTcpSocket& socket, const QByteArray& body)
{
    const QByteArray type = body.mid(10, 3);
    if (type == "ONZ") {
        const int node = bench::NodeOfAddress(socket.peerAddress());
        const std::optional<NodeInput> in = DecodeONZInput(pxo::FieldValue(body, F2Position));
        // A sender that is not a node, an undecodable F2 or a nonzero F6 gets no reply, so the
        // event stays waiting at its sender.
        if (node == 0 || !in || pxo::FieldValue(body, F6Position) != 0)
            return;
        quint32 input = quint32(halvex::MakeInputNumber(node, 0, in->input, 0));
        if (in->active)
            input |= halvex::ActiveBit;
        // The state is -1 for a set input and 0 for a cleared one, the pairing the record
        // classifier checks.
        const halvex::EventRecord record{1, qint32(input), in->active ? -1 : 0, {}, {}, {},
                                         QList<qint32>(halvex::DatSlots, 0)};
        if (!records().Append(halvex::FormatRecord(record)))
            return; // not written: not acknowledged
    } else if (type != "POL") {
        return;
    }
    // The reply repeats the body's first ten bytes with "ACK" in place of the type.
    Reply(socket, pxo::STX + body.left(10) + "ACK" + pxo::ETX);
}
