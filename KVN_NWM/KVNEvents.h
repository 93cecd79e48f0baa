#pragma once
// A module keeps every message until its "ACK" comes back, so Brennor
// answers one only once all it was handed to keep is safe (the rule is at
// the top of rt/DurabilityPoint.h: the "ACK" takes its frame's stake,
// ServerConnection::SendWhenDurable), and a message whose record cannot be
// written gets no "ACK" at all (WriteOrWithholdAck): the module sends it
// again. Analogue values are the one exception: they go to the host ring
// in memory, and their "ACK" means "queued for the host".
//
// The "EVT" branch of the module message handler: a panel event becomes a
// host input record in the current transfer file, by the rules of the
// panel type behind the module.
#include "platform/durability/UnsyncedMessages.h"

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>
#include <functional>
#include <map>
#include <tuple>

struct ModuleMessage;

// Brennor's state that the event branch shares with the host watchdog.
struct KVNEventState {
    // Set by "HW" zone disablements and fires; the watchdog tick clears it
    // again after ten ticks (ZoneIsolationTick).
    bool ZoneIsolatedFlag = false;
    qint16 ZoneIsolatedTicks = 0;
    // Events written whose records still wait for their sync: a module's
    // repeat of one writes nothing and waits for the same sync.
    rt::UnsyncedMessages Unsynced;
    // A hand-over is due at the end of the loop's round.
    bool HandOverWaiting = false;
    // A hand-over put off while syncs fail waits for the next sync back.
    bool HandOverAfterFailure = false;
    // Enables the host ordered and was told of (node, loop, device), until
    // when the panel's report of each is expected.
    std::map<std::tuple<qint32, qint32, qint32>, QDateTime> ExpectedEnables;
};
KVNEventState& KVNEvents();

// Handles one "EVT" after the common start (counts statistic 2 and the
// others it adds). A field that is missing or does not fit costs only its
// own value (an unknown panel code takes no panel rules). Returns false
// when its host record could not be built, or it or one of its attribute
// and isolation-list records could not be written: then no "ACK" may go
// back, so the module keeps the event and sends it again. An event the
// "HW" echoed-enable rule drops writes nothing and is acknowledged all the
// same: a module sends its next event only after the last one's "ACK". An event whose input
// number cannot be built also gets an error line naming the node, its
// host node and the point. A repeat of an event whose records still wait
// for their sync writes nothing: true, and its "ACK" waits for that sync.
bool ParseEventMessage(const ModuleMessage& m);

// Runs one write of what a module message hands Brennor to keep (a record
// for the host, a zone text) to `file` ("" while not yet known: the
// transfer file). When it fails, the "ACK" is withheld: one error line
// names the message, the file and why, and says the message is not
// acknowledged, so the module keeps it and sends it again. Whether it was
// written.
bool WriteOrWithholdAck(const ModuleMessage& m, const QByteArray& file, const std::function<void()>& write);

// How long after the host was told of an enable it ordered the panel's
// own report of that enable is taken for its echo.
inline constexpr qint32 ExpectedEnableSeconds = 120;

// The host ordered the device of our node enabled and was told so (its
// echo): the panel's report of that enable, when it comes within
// ExpectedEnableSeconds, is the echo of it and not news for the host.
void ExpectPanelEnable(qint32 node, qint32 loop, qint32 device);
// The device was isolated again since: its next enable is news.
void ForgetPanelEnable(qint32 node, qint32 loop, qint32 device);

// The zone-isolation step of the one-second host watchdog tick.
void ZoneIsolationTick();

// Host input number of a point of one of our nodes: the node plus NodeBase,
// as every record about the node is numbered for the host. Fails the step
// (Overflow, naming the node, its host node and the point) when a part
// does not fit, and when the result would be input number 0, which the
// host must never get.
qint32 HostInputNumber(qint32 node, qint32 loop, qint32 address, qint32 inputType);

// Hands the transfer file over at the end of the loop's round while fewer
// than five entries wait in the host ring then; otherwise the transfer
// timer does it later. Called for each module event; the events of one
// round share one hand-over.
void HandOverTransferFileIfRingQuiet();

// Field n of a module message read as a signed 16-bit number by the
// module reading rule. Fails the step, naming the field, when the message
// has no field n or its value does not fit 16 bits.
qint16 Int16Field(const ModuleMessage& m, int n);
// Field n as text; fails the step, naming the field, when it is missing.
QByteArray TextField(const ModuleMessage& m, int n);
// Leading and trailing spaces removed (other blanks stay).
QByteArray TrimSpaces(const QByteArray& text);
