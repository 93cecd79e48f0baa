#pragma once
// One key of an INI file named relative to the program folder
// ("KVNMan.ini", "\Temp\Current.Nwm").
#include <QByteArray>
#include <QString>

// The key's value cut to 254 characters, or the default when the key or
// file is missing; the empty text when the read fails (reported).
QByteArray ReadFromIniFile(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                           const QByteArray& file);
// Writes key = value into [section], creating file and section as needed;
// a failure is reported and leaves the key as it was.
void WriteToIniFile(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                    const QByteArray& file);

// The full path the two routines use: the program folder, a backslash
// unless the argument starts with one, then the argument.
QString IniFilePath(const QByteArray& file);
