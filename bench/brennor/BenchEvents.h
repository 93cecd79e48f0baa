#pragma once
// The benchmark's fire events. Each carries its module's node and its
// sequence number twice: in the loop and address, which become the host
// input number, and in the event text, which the host sees unchanged.
#include "bench/common/BenchHost.h"
#include "platform/halvex/HostRecords.h"

#include <QByteArray>

namespace bench {

constexpr QByteArrayView PanelType = "GE"; // a type without panel rules
// A module's events, at most MaxEventsPerSender, fit loops 1 to 127 with
// 256 addresses each.

// The plain "EVT" body: an active fire on loop 1 + seq / 256, address seq % 256, zone 1.
QByteArray EventMessage(int node, int seq);
// "POL", which a module sends first so that its connection learns its node.
QByteArray PollMessage(int node, int id);
// The module's answer to a frame Brennor sent it: "CAK", "SAK" or "GAK"
// with the frame's identifier; "" for a frame that needs none.
QByteArray AnswerTo(const QList<QByteArray>& fields, int node);

// What a host record is: one of our events (input number and text agree),
// a record that looks like one but disagrees with itself, or any other
// record (node status, log lines).
RecordKind Classify(const halvex::EventRecord& record, EventKey& key);

} // namespace bench
