#pragma once
// Analog history replication: the host's analog history logs
// (\History\Analog\*.lav) are kept the same on every PC of the site. A log
// that changed since it was last staged in \Sync\Out is staged again and
// announced in "analog.ctl" for every enabled PC of \System\Tcpr.dat; a log
// that another PC sent into \Sync\In is filed into the history folder and
// as the staged copy. Copies keep the source's date-time, so a received log
// is not sent back.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class OrlaineLog;

inline constexpr char AnalogFolder[] = "\\History\\Analog";
inline constexpr char RemoteListFile[] = "\\System\\Tcpr.dat";
inline constexpr char AnalogControlFile[] = "\\Sync\\Ctrl\\analog.ctl";
inline constexpr int MaxRemotes = 128;

// Every PC of \System\Tcpr.dat, enabled or not: the site's other PCs.
QList<QByteArray> ReadRemotePcs();

// The file's last-change time; invalid (equal to no time) when it can't be read.
QDateTime GetFileDateTime(const QString& path);

// Writes the control entries of the changed logs, then stages them once
// those entries are in place, the loop waiting for none of it. Logs whose entries would not fit into this
// pass's control file, or could not be written, wait unstaged for the next
// poll; so does everything while a stage is out, and in the poll after the
// stages are back, whose CheckForControlFiles takes their entries first.
void CheckForAnalogueUpdates(OrlaineLog& log);
// A stage is out: analog.ctl names copies not yet in \Sync\Out.
bool AnalogLogsBeingStaged();

// Files every received log that is newer than the host's; a received log is
// deleted only once both its copies are in place, their folders synced, the
// loop waiting for none of it (or once it is found older than the host's),
// and only while its name still holds the file that was copied: a newer one
// received meanwhile stays for the next poll.
void CheckForAnalogInFiles(OrlaineLog& log);
