#pragma once
// Brennor's hooks of the host dispatcher: records of the host's command
// files become module commands ("CMD" frames queued for the node), the
// "KVN:" verbs open and close its windows, "NWM:DEVANALOGREQ" asks a module
// for a device's analogue value, and "TMO:180" writes interim statistics.
#include "common/HostDispatcher.h"

#include <QByteArray>
#include <QtGlobal>

// Frames for modules expire after these many seconds in the queue.
inline constexpr qint32 HostCommandExpirySeconds = 120;
inline constexpr qint32 AnalogueRequestExpirySeconds = 40;

// One record of an "MTX" command file: its action code (and for action 11
// its sub-action and the node's module type) becomes module commands for
// the node the record names. A record whose node, panel, loop, device or
// sub-address does not fit 16 bits gets an error line and sends nothing.
void OnCommandRecord(HostCommandContext& context, halvex::DatArray& Dat, QByteArray& text64, QByteArray& text40a,
                     QByteArray& text40b);

// "KVN:" verbs: TCPNODESTATUS, SETUPSHOW, SETUPHIDE. False for any other
// argument, which the dispatcher then logs to the host as unknown.
bool OnProgramCommand(HostCommandContext& context, const QByteArray& prefix, const QByteArray& argument);

// "DEVANALOGREQ|<host node>|<loop>|<address>|<extra>": the request goes to
// the module at the head of its queue; with AnalogTest on, a random value
// also goes straight back to the host.
void OnAnalogueRequest(HostCommandContext& context, const QByteArray& argument);

// After "TMO:": a time-out of 180 s appends an interim statistics block.
void OnTimeoutSet();

// Queues module command 46 (panel 1, loop, address, last) for the node,
// high priority, and offers it at once. The panel argument is not sent.
void GetAnalogueValue(qint16 node, qint16 panel, qint16 loop, qint16 address, qint16 last);
