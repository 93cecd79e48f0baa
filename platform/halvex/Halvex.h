#pragma once
// The host's support library for network managers: writes the records the
// host reads from transfer files, reads the host's command files and
// composes host input numbers. File formats: docs/host-files.md.
// Every function fails the calling step (rt::RuntimeError) on a bad
// argument, a value that does not fit or a file that cannot be used.
#include <QByteArray>
#include <array>

namespace halvex {

// One record of a host command file: 33 signed 32-bit slots.
using DatArray = std::array<qint32, 33>;

void InitialiseNWM(const QByteArray& programFolderWithSlash);
void SetupNWM(qint16 nodeBase);
void SetNWMDDEchannel(qint16 channel);

// Number of records in a host command file (0 when it has none).
qint32 GetNWMNumber(const QByteArray& commandFile);
// Reads record `index` (1-based) into dat and the three texts (64, 40 and
// 40 characters, blank-padded as the buffers the callers pass). Non-zero
// when the record was read; 0 for a missing or malformed record, which is
// also reported through the caller's guard when `strict`.
qint32 GetNWMData(const QByteArray& commandFile, qint32 index, DatArray& dat, QByteArray& text64, QByteArray& text40a,
                  QByteArray& text40b);

// Appends one event record (kind 1 input state, 2 isolation, 9 note) to a
// transfer file; `slots` of data are written (33 or 25). State -1 active, 0 cleared.
void WriteNWMData(const QByteArray& transferFile, qint32 kind, qint32 inputNumber, const qint32* data, int slots,
                  const QByteArray& text1, const QByteArray& text2, const QByteArray& text3, qint32 state);
// Appends one host log record (kind 1 input event, 9 status or action,
// 10 unrecognised host text).
void LogMessageToZEK1(qint32 kind, qint32 inputNumber, const QByteArray& text, const QByteArray& transferFile,
                      qint32 operatorHandle);
// Appends a forced-attribute record for an input.
void NwmForceEvmAttribute(const QByteArray& transferFile, qint32 inputNumber, qint16 attribute, qint16 value);

// Host input numbers; bit 31 is left for the callers' active state.
// A part that does not fit its field fails with Overflow.
qint32 MakeInputNumber(qint32 node, qint32 zone, qint32 input, qint32 inputType);
qint32 GetNode(qint32 inputNumber);
qint32 GetZone(qint32 inputNumber);
qint32 GetInput(qint32 inputNumber);
qint32 GetInputType(qint32 inputNumber);

// "Mon Dec 14 10:20:30 2026" for a host time (seconds); result its length.
qint32 GetTimeString(qint32 hostTime, QByteArray& buffer);

} // namespace halvex
