#pragma once
// The host's support library for network managers: writes the records the
// host reads from transfer files, reads the host's command files and
// composes host input numbers. File formats and the input-number layout:
// docs/host-files.md.
// Every function fails the calling step (rt::RuntimeError) on a bad
// argument, a value that does not fit, a malformed record or a file that
// cannot be used; none of them cuts or drops anything silently.
// Files are named by full paths, found whatever the case of their names.
#include <QByteArray>
#include <array>
#include <functional>

namespace halvex {

// One record of a host command file: 33 signed 32-bit slots.
constexpr int DatSlots = 33;
// An event record carries 25 slots (Brennor's input events) or 33.
constexpr int EventSlots = 25;
constexpr bool IsEventSlotCount(qsizetype n) { return n == EventSlots || n == DatSlots; }
using DatArray = std::array<qint32, DatSlots>;

// Lengths of the three text buffers that come with a command record.
constexpr int Text64Length = 64;
constexpr int Text40Length = 40;

// What the start-up and link set-up handed to the library.
struct NwmSetup {
    QByteArray programFolder; // with its trailing backslash, as given
    qint16 nodeBase = 0;
    qint16 channel = -1;
};
const NwmSetup& CurrentSetup();

void InitialiseNWM(const QByteArray& programFolderWithSlash);
void SetupNWM(qint16 nodeBase);
void SetNWMDDEchannel(qint16 channel);

// Number of records in a host command file (0 when it has none); blank
// lines are not records. A missing file fails with File not found.
qint32 GetNWMNumber(const QByteArray& commandFile);
// Reads record `index` (1-based) into dat and the three texts, which come
// back blank-padded to 64, 40 and 40 characters as the callers' buffers.
// Returns 1. A malformed record or an index outside 1..GetNWMNumber fails
// with Invalid file format (rt::ErrBadRecord) naming the file and line, and
// leaves dat and the texts untouched: a caller that keeps its result across
// records sets it to 0 before each call.
qint32 GetNWMData(const QByteArray& commandFile, qint32 index, DatArray& dat, QByteArray& text64, QByteArray& text40a,
                  QByteArray& text40b);

// A record the program makes on its own account (made while a
// halvex::OwnRecord lives, OwnRecords.h) that cannot be written does not
// fail the step: the program keeps it, and writes it again, until it lands.

// Appends one event record (kind 1 input state, 2 isolation, 9 note) to a
// transfer file, created when missing; `slotCount` values of data (25 or
// 33) go with it. State -1 active, 0 cleared.
void WriteNWMData(const QByteArray& transferFile, qint32 kind, qint32 inputNumber, const qint32* data, int slotCount,
                  const QByteArray& text1, const QByteArray& text2, const QByteArray& text3, qint32 state);
// Appends one host log record (kind 1 input event, 9 status or action,
// 10 unrecognised host text).
void LogMessageToZEK1(qint32 kind, qint32 inputNumber, const QByteArray& text, const QByteArray& transferFile,
                      qint32 operatorHandle);
// Appends a forced-attribute record for an input.
void NwmForceEvmAttribute(const QByteArray& transferFile, qint32 inputNumber, qint16 attribute, qint16 value);
// The file records were last appended to stays open for the next one (each
// record is still checked to land in the file its name leads to); a file
// handed to the host is closed with this. True when the file grew by bytes
// the library did not write (another process appended to it): it must be
// checked before the host is offered it.
bool ReleaseTransferFile(const QByteArray& transferFile);
// True while records go to that file, kept open, and its name still leads
// to it: a regular file is at the name, not a link.
bool TransferFileKeptOpen(const QByteArray& transferFile);
// A transfer file that grew by bytes the library did not write takes no
// more records, under any name a caller still holds: they could share a
// line with those bytes. Nor does one whose sync failed
// (rt::DurabilityPoint::Lost): it is let go as soon as the durability
// point finds the failure. The library asks `renew` for the file to write
// to instead; the program hands the closed one over (checked first when
// grown) and names a new one. Without it a grown file's record fails with
// Permission denied, and records stay in a file whose sync failed (and are
// lost with it).
void SetTransferFileRenewal(std::function<QByteArray(const QByteArray& closedFile, bool grown)> renew);

// Host input numbers; bit 31 is left for the callers' active state.
constexpr qint32 MaxNode = 4095;
constexpr qint32 MaxZone = 127;
constexpr qint32 MaxInput = 255;
constexpr qint32 MaxInputType = 15;
constexpr quint32 ActiveBit = 0x80000000u;
// A part below 0 or above its maximum fails with Overflow.
qint32 MakeInputNumber(qint32 node, qint32 zone, qint32 input, qint32 inputType);
qint32 GetNode(qint32 inputNumber);
qint32 GetZone(qint32 inputNumber);
qint32 GetInput(qint32 inputNumber);
qint32 GetInputType(qint32 inputNumber);

// "Mon Dec 14 10:20:30 2026" (the C library's asctime layout, day padded
// with a blank) for a host time: seconds since 1 January 1970 UTC, shown
// in local time. The buffer becomes the 24 characters; result 24.
qint32 GetTimeString(qint32 hostTime, QByteArray& buffer);

} // namespace halvex
