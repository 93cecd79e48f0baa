#pragma once
// The program folder and the mapping of the system's backslash paths onto it.
#include <QByteArray>
#include <QString>

#include <sys/types.h>

class QFile;

namespace rt {

// A path's bytes are the file system's, whatever the code page of the text
// they travel in: an 8-bit text becomes a path, and a path an 8-bit text,
// only through these two, so that a folder named with non-ASCII letters
// works like any other.
QString PathFromBytes(const QByteArray& bytes);
QByteArray PathBytes(const QString& path);

// The folder the program runs from: ZEK1_HOME when set, else the
// executable's folder. Tests may set it.
QString ProgramFolder();
void SetProgramFolder(const QString& folder);

// "\Temp\x" or "Temp\x" -> "<program folder>/Temp/x". Each existing part of
// the path is found whatever the case of its name ("\system\EML.Log" finds
// "System/EML.log"); parts that do not exist yet keep the case given.
QString ResolvePath(const QByteArray& relative);

// The file a path names, found as ResolvePath finds it, when a regular
// file (or a link to one) is there; empty when none is. A name missing
// from a folder whose names are kept costs no look at the disk.
QString ResolveExistingFile(const QByteArray& relative);

// The folders' names are kept by inotify between look-ups. Tests may turn
// that off, to run as a system without inotify does (each look-up lists),
// and count the folder listings made.
void WatchFolderNames(bool on);
int FolderListings();

// Same for a path that is already absolute (a host-given file name): only
// the case lookup applies, and backslashes become slashes.
QString ResolveAbsolute(const QByteArray& path);

// A full path the host wrote on its own PC ("C:\ZEK1\Data\Pts.dat") as the
// file of this program folder: the part from the first folder of the host's
// tree (Temp, Data, System, History, Sync, EmailDat) on is rooted in the
// program folder ("<program folder>/Data/Pts.dat"); a path without such a
// folder names the file of that name in the program folder itself. A path
// starting with "\" or with no drive is relative to the program folder; a
// path starting with "/" is taken as it is. A path with a ".." part, or
// one that lies outside the program folder, gives the empty text.
QString MapHostPath(const QByteArray& hostPath);

bool FileExists(const QString& path);
qint64 FileLength(const QString& path); // -1 when missing
// Deletes the file when it exists; a missing file and failures are ignored.
void DeleteFileIfExists(const QString& path);
// Creates the folders above the file when missing; one on the way that is
// a link below the program folder fails the step (see NoFollowFiles.h).
void EnsureParentFolder(const QString& path);

// Fails the step for a file that could not be opened to write: Path not
// found when its folder is missing, else Permission denied.
[[noreturn]] void RaiseCannotOpen(const QString& path);

// Fails the step for a file that could not be opened or read, with the
// errno it met, as DiskFailureOf (NoFollowFiles.h) says for the file
// itself: File not found saying so when the name is a link that leads
// nowhere.
[[noreturn]] void RaiseCannotRead(const QString& path, int error);

// Fails the step for a name that is there but is no regular file (a FIFO,
// a folder, a socket, a device): Permission denied, with a description
// that names the file, says what it is and, through `outcome` ("not read",
// "not written"), what became of the step.
[[noreturn]] void RefuseNotRegular(const QString& path, mode_t type, const char* outcome);
// The same words for a name looked at rather than opened, following a link
// as an open does: "<path> is a FIFO, not a regular file: <outcome>"; empty
// when the name holds a regular file or nothing.
QByteArray NotRegularFile(const QString& path, const char* outcome);
// For a descriptor opened without waiting: refuses it as RefuseNotRegular
// says unless it is a regular file, then lets it wait again as a regular
// file's reads and writes do. False when it cannot be looked at or changed.
bool KeepRegularFile(int fd, const QString& path, const char* outcome);

// Opens the file to read, following a link as any open does. Only a
// regular file is read: a FIFO put at a file's name would hold the program
// in the open (or a device in the read) for good, on its only thread. So
// the open never waits, and what is not a regular file is refused as
// RefuseNotRegular says, with `outcome` ("not written" where the read is
// the first half of a rewrite); a file missing or unreadable fails as
// RaiseCannotRead says. Every read of a file in the program folder goes
// through here.
void OpenToRead(QFile& file, const QString& path, const char* outcome = "not read");

// Appends bytes to a file (created when missing), opening and closing it
// within the call: all of them or, failing the step (Raise), none.
void AppendToFile(const QString& path, const QByteArray& bytes);
// A log the program appends to across its runs may end in NUL bytes after
// a power cut: the file system kept its new length but not the bytes of
// the last write. The first call for a file in this process cuts them
// away, so that the next line follows the last whole one, and gives how
// many there were; later calls, and a file missing or in flight, give 0.
// One that fails the step (the file cannot be read or cut) counts for
// none: the next call tries again.
qint64 DropNulTailOnce(const QString& path);
// Who may read a file a program writes: as the system's defaults say, or
// its owner only (files that hold addresses or secrets).
enum class FileAccess { Default, OwnerOnly };
// Writes a whole file beside it and renames it into place, so a reader
// never sees it half-written. Fails the step when it can't.
void WriteFileAtomically(const QString& path, const QByteArray& bytes, FileAccess access = FileAccess::Default);
// A file grown past `limit` bytes keeps only its newer half, cut at a line
// start, so a bounded log loses its oldest lines, never the whole file.
// Fails the step when the file can't be rewritten.
void KeepNewerPart(const QString& path, qint64 limit);
// Copies the file over `to` (whole or not at all) with the source's
// last-change time. Fails the step when it can't.
void CopyFileKeepingTime(const QString& from, const QString& to);
// The whole file, read as OpenToRead says, or fails with File not found.
QByteArray ReadWholeFile(const QString& path);

} // namespace rt
