#include "MinimalServer.h"

#include "KVN_NWM/protocol/KVNFrame.h"
#include "platform/halvex/HostRecords.h"

#include <QTcpSocket>

namespace {
// EVT fields: type, id, node, serial, panel, -, loop, address, -, on/off,
// input type, device, zone low, text, zone high.
constexpr int MinEventFields = 14;

QByteArray reply(const char* type, const QList<QByteArray>& fields)
{
    return FrameBody(QByteArray(type) + kvn::Separator + fields.value(2) + kvn::Separator + fields.value(1));
}

halvex::EventRecord record(const QList<QByteArray>& fields)
{
    const qint32 node = fields[2].toInt() & halvex::MaxNode;
    const qint32 loop = fields[6].toInt() & halvex::MaxZone;
    const qint32 address = fields[7].toInt() & halvex::MaxInput;
    const qint32 active = fields[9] == "1" ? qint32(halvex::ActiveBit) : 0;
    const qint32 type = fields[10].toInt() & halvex::MaxInputType;
    // Texts as Brennor's: the event text, the device type, the zone.
    return {1, halvex::MakeInputNumber(node, loop, address, type) | active, active ? -1 : 0, fields[13], fields[11],
            fields[12], QList<qint32>(25, 0)};
}
} // namespace

MinimalServer::MinimalServer(std::unique_ptr<RecordSink> records, QObject* parent)
    : FrameServer(2, std::move(records), parent)
{
}

void MinimalServer::handle(QTcpSocket& socket, const QByteArray& body)
{
    const QList<QByteArray> fields = SplitFields(UnscrambleString(body));
    const QByteArray type = fields.value(0);
    if (type == "EVT" && fields.size() >= MinEventFields) {
        if (!records().Append(halvex::FormatRecord(record(fields))))
            return; // not written: not acknowledged
        Reply(socket, reply("ACK", fields));
    } else if (type == "POL") {
        Reply(socket, reply("PAK", fields));
    }
}
