#pragma once
// Passwords kept in a program's settings file (Maivel's SMTP password,
// Orlaine's site FTP password). The file holds the sealed form behind the
// mark "Protected:"; a value without the mark, as an older or hand-written
// file holds it, is taken as the password itself. Neither routine ever
// writes the password to a log.
#include <QByteArray>

inline constexpr char ProtectedMark[] = "Protected:";

bool IsProtectedValue(const QByteArray& stored);

// The password of [section] key: opened from its sealed form, or the plain
// value as stored, or the default when the key is missing. A sealed value
// that does not open (another machine's, damaged) is reported and gives
// the empty text.
QByteArray ReadProtectedSetting(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                                const QByteArray& file);

// Stores the password sealed. An empty password is stored empty. A failure
// is reported and leaves the key as it was. While the program serves
// (Replacements' background) the loop never waits for the machine key's
// syncs: a password that needs a key not yet on disk is kept in memory,
// read back from there, and stored once the key is in place.
void WriteProtectedSetting(const QByteArray& section, const QByteArray& key, const QByteArray& password,
                           const QByteArray& file);

// A plain password found in the file is replaced by its sealed form; a
// missing key, an empty or an already sealed value is left alone.
void ProtectPlainSetting(const QByteArray& section, const QByteArray& key, const QByteArray& file);

// At the end of a program that serves: each password still waiting for the
// machine key is said, as not stored.
void SayProtectedSettingsNotStored();
