#pragma once
// The module messages that carry data other than single panel events:
// "ZTX" zone texts, "ANA" analogue values and "SPX" point resets.
#include <QByteArray>
#include <QtGlobal>

struct ModuleMessage;

// Each handles one message after the common start and counts its own
// statistics; the caller replies "ACK" C node C id. A malformed message
// gets an error line and has no effect. A zone text or point reset that
// could not be written gets the line of WriteOrWithholdAck (KVNEvents.h) and false:
// no "ACK" then, so the module sends it again.

// Stores the zone text under the zone number (field 15 + 256 x field 13)
// in \Temp\KvnZtext\<node>; the "ACK" waits until the new file is in
// place: synced, renamed, and its folder synced after the rename.
bool ParseZoneTextMessage(const ModuleMessage& m);
// Queues the value for the host as a "VQ7:DEVANALOG" ring entry; like
// every ring entry it is held in memory only.
void ParseAnalogueMessage(const ModuleMessage& m);
// Writes a cleared record for every input type of the reset kind's range.
bool ParsePointResetMessage(const ModuleMessage& m);

// Queues "VQ7:DEVANALOG|node|loop|address|extra|value|mode|device||||".
// hostNode is already in host numbering (node + AppliedNodeBase).
void SendAnalogValuetoZEK(qint16 hostNode, qint16 loop, qint16 address, qint16 extra, const QByteArray& value,
                          const QByteArray& mode, const QByteArray& deviceText);

// The zone text file of a node: \Temp\KvnZtext\<node>.
QByteArray ZoneTextFile(qint32 node);
