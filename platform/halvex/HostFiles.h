#pragma once
// The host's side of the host files, for the host simulator and tests:
// reads what the network managers append to transfer files and writes the
// command files they read, through the same codec as the library.
#include "platform/halvex/HostRecords.h"

namespace halvex {

// Every record of a transfer file, in file order. A missing file fails
// with File not found, a malformed record with Invalid file format naming
// the file and line.
QList<TransferRecord> ReadTransferFile(const QString& path);

// Writes a whole command file (replacing any file of that name) so that a
// reader never sees it half-written. A text too long for its buffer fails
// with Invalid procedure call or argument and writes nothing.
void WriteCommandFile(const QString& path, const QList<CommandRecord>& records);

} // namespace halvex
