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

// Takes at most one control file per poll, "analog.ctl" before "data.ctl"
// (not while the logs it names are being staged, AnalogReplication.h):
// its entries are queued and the queue kept (KeepQueue), then the file is
// deleted; while the queue cannot be kept, the file stays until it is
// (KeptQueue.h). A file that can't be read is reported and left for a later poll,
// so no request is lost; one that never will be read (a link, a file above
// the profile bound) is reported once and removed.
void CheckForControlFiles(TransferQueue& queue);

// What became of a control file handed to ParseControlFile.
enum class ControlFileRead {
    Parsed,     // its entries are queued
    Refused,    // a link, or larger than the profile bound: never read
    Unreadable, // it could not be read now; nothing is queued
};

// Queues the entries of the control file (named relative to the program
// folder) from section "1" until the first without a "FileName", all from
// the one read of the file's bytes. An entry naming a file outside the
// program folder is reported and skipped. No more of the file is read than
// the profile bound. `readBytes`, when given, gets the bytes parsed.
ControlFileRead ParseControlFile(const QByteArray& controlFile, TransferQueue& queue, QByteArray* readBytes = nullptr);

// A control file's bytes as they are to be read: those this program has
// on their way to it (its own analog.ctl, whose rewrite is synced and
// renamed off the loop) before what the disk holds. The host's data.ctl
// is only ever on the disk, and read there as a whole, the host's rewrite
// renaming a whole file over it. Fails the step as ReadConfinedFile.
QByteArray ReadControlFile(const QString& path);
// Something stands at the name, or is on its way to it.
bool ControlFileThere(const QString& path);

// Writes the queue to QueueFile; false when it failed (a full disk): the
// queue then lives in memory only, and is written again until it lands
// (KeptQueue.h).
bool KeepQueue(TransferQueue& queue);
// Start-up: queues again what the last run kept.
void RestoreQueue(TransferQueue& queue);
