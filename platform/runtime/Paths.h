#pragma once
// The program folder and the mapping of the system's backslash paths onto it.
#include <QByteArray>
#include <QString>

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

// Same for a path that is already absolute (a host-given file name): only
// the case lookup applies, and backslashes become slashes.
QString ResolveAbsolute(const QByteArray& path);

bool FileExists(const QString& path);
qint64 FileLength(const QString& path); // -1 when missing
// Deletes the file when it exists; a missing file and failures are ignored.
void DeleteFileIfExists(const QString& path);
// Creates the folders above the file when missing.
void EnsureParentFolder(const QString& path);

// Appends bytes to a file (created when missing), opening and closing it
// within the call. Fails the step (Raise) when it can't.
void AppendToFile(const QString& path, const QByteArray& bytes);
// Writes a whole file beside it and renames it into place, so a reader
// never sees it half-written. Fails the step when it can't.
void WriteFileAtomically(const QString& path, const QByteArray& bytes);
// The whole file, or fails with File not found.
QByteArray ReadWholeFile(const QString& path);

} // namespace rt
