#pragma once
// INI files with the semantics of the Windows profile functions: sections
// and keys match without regard to case, a missing key gives the default,
// a write creates the file, section or key and replaces a value in place,
// keeping every other line of the file as it was.
//
// Lines are "[section]", "key=value", comments starting with ";" and blank
// lines. Names and values are trimmed of surrounding blanks, and a value
// enclosed in matching quotes loses them when read. Any other line is
// malformed: it is skipped (a malformed "[section" also hides the keys
// below it until the next section), never taken for something it is not.
// Values are 8-bit bytes and come back exactly as written.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace profile {

// The largest file the functions below take (1 MiB), far above any real
// settings, request or control file; a larger one fails the step.
inline constexpr qint64 MaxFileSize = 1 << 20;

// Copies the value (or the default) into a buffer of bufferSize bytes with
// its terminating zero, so at most bufferSize - 1 bytes come back.
// A missing file gives the default; a file that exists but can't be read
// fails the step (rt::RuntimeError), as does one above MaxFileSize, of
// which no more than the bound is read, and a name that is no regular file
// (a FIFO: never waited on, see rt::OpenToRead). The
// file is parsed once for as long as its bytes stay the same, whatever the
// number of keys read from it. The numbers (from 1) of the file's
// malformed lines are added to malformedLines when given, by the read that
// parses the file (the first read of these bytes).
QByteArray GetPrivateProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                                   int bufferSize, const QString& file, QList<int>* malformedLines = nullptr);

// The same from bytes the caller has read (a file it checked before
// reading it): they are not read again, so what is answered is what was
// checked. `file` names them for the parse kept (see above). Bytes above
// MaxFileSize fail the step.
QByteArray GetProfileStringOf(const QByteArray& bytes, const QByteArray& section, const QByteArray& key,
                              const QByteArray& defaultValue, int bufferSize, const QString& file,
                              QList<int>* malformedLines = nullptr);

// Fails the step (rt::RuntimeError) when the file can't be read or written
// or is above MaxFileSize,
// or when a name or the value would break the file's layout (a line break,
// a "=" in the key); the file is then unchanged. The file is written beside
// and renamed into place, so no reader ever sees it half-written, and
// writers in other processes take turns from the read to the rename
// (rt::FolderLock), so none loses another's keys.
void WritePrivateProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                               const QString& file);

// Key names with their values, in the order they are written.
using ProfileKeys = QList<QPair<QByteArray, QByteArray>>;

// The keys of one section in one rewrite of the file: the same as writing
// them one by one with WritePrivateProfileString, in the given order, but
// all or nothing. One key that would break the layout fails the step
// before anything is written. The keys named in `removed` leave the
// section in the same rewrite (their first line of that name, as Windows
// deletes a key; one that is not there is no change). No keys to write
// or remove leave the file untouched.
void WritePrivateProfileKeys(const QByteArray& section, const ProfileKeys& keys, const QString& file,
                             const QList<QByteArray>& removed = {});

// Removes the first section of the name, its header and every line up to
// the next section, as Windows does for a write without a key; a file
// without it is left untouched. Fails the step as a write does.
void RemovePrivateProfileSection(const QByteArray& section, const QString& file);

// How many times a file was parsed for reading, for tests.
int Parses();

} // namespace profile
