#pragma once
// One key of an INI file named relative to the program folder
// ("KVNMan.ini", "\Temp\Current.Nwm").
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The key's value cut to 254 characters, or the default when the key or
// file is missing; the empty text when the read fails (reported).
QByteArray ReadFromIniFile(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                           const QByteArray& file);
// The same from the file's bytes as the caller read them, so that what is
// answered is what the caller checked; `file` names them in error lines.
QByteArray ReadFromIniText(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                           const QByteArray& file, const QByteArray& bytes);
// Writes key = value into [section], creating file and section as needed;
// a failure is reported and leaves the key as it was.
void WriteToIniFile(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                    const QByteArray& file);
// As WriteToIniFile, but a failure fails the step instead of being
// reported: for a caller whose own line says what the failure costs.
void WriteToIniFileOrFail(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                          const QByteArray& file);
// Writes several keys of [section] in one rewrite of the file, as
// WriteToIniFile would one by one, and takes the keys named in `removed`
// out of the section; a failure is reported under the same name and
// leaves every key as it was. Whether the keys were written.
bool WriteToIniFileKeys(const QByteArray& section, const QList<QPair<QByteArray, QByteArray>>& keys,
                        const QByteArray& file, const QList<QByteArray>& removed = {});

// Removes [section] and its keys from the file; a failure is reported
// under WriteToIniFile and leaves the file as it was.
void RemoveIniSection(const QByteArray& section, const QByteArray& file);

// The full path the routines above use: the program folder, a backslash
// unless the argument starts with one, then the argument.
QString IniFilePath(const QByteArray& file);

// A file the program reads at its start (named as above): when it is not
// there, or is no regular file (a FIFO, a folder: named as what it is),
// one line in the error file names it and says what the program does
// without it (`without`), so an installation that lacks it is seen.
// Whether it is there as a regular file.
bool StartFileThere(const QByteArray& file, const QByteArray& without);
