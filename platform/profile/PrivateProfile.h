#pragma once
// INI files with the semantics of the Windows profile functions: sections
// and keys match without regard to case, a missing key gives the default,
// a write creates the file, section or key and replaces a value in place,
// keeping every other line of the file as it was.
#include <QByteArray>
#include <QString>

namespace profile {

// Copies the value (or the default) into a buffer of bufferSize bytes with
// its terminating zero, so at most bufferSize - 1 bytes come back.
QByteArray GetPrivateProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                                   int bufferSize, const QString& file);

// False when the file could not be written; the file is then unchanged.
bool WritePrivateProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                               const QString& file);

} // namespace profile
