#pragma once
// Control files: the host's "data.ctl" and the analog replication's
// "analog.ctl" in \Sync\Ctrl each name up to 128 files to send, in sections
// "1" upward with the keys "FileName" and "Destination".
#include <QByteArray>

class TransferQueue;

inline constexpr char ControlFolder[] = "\\Sync\\Ctrl";
inline constexpr int MaxControlEntries = 128;
// The queue as it outlives the program, a crash included: its entries in
// the control files' format, rewritten whenever entries come or go.
inline constexpr char QueueFile[] = "\\Sync\\Temp\\queue.ctl";

// Takes at most one control file per poll, "analog.ctl" before "data.ctl":
// its entries are queued and the queue kept (KeepQueue), then the file is
// deleted. A file that can't be read is reported and left for a later poll,
// so no request is lost.
void CheckForControlFiles(TransferQueue& queue);

// Queues the entries of the control file (named relative to the program
// folder) from section "1" until the first without a "FileName". An entry
// naming a file outside the program folder is reported and skipped. False
// when the file could not be read; nothing is queued then.
bool ParseControlFile(const QByteArray& controlFile, TransferQueue& queue);

// Writes the queue to QueueFile. A failure (a full disk) is reported; the
// queue then lives in memory only until a later write succeeds.
void KeepQueue(const TransferQueue& queue);
// Start-up: queues again what the last run kept.
void RestoreQueue(TransferQueue& queue);
