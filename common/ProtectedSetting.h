#pragma once
// Secrets kept in settings files (the SMTP password) are stored protected,
// never in the clear: encrypted and authenticated (AES-256-GCM) with a key
// of the installation, kept in \System\Settings.key, which only the user
// the programs run as can read. A stored value carries the mark
// "PROTECTED:" in front of its Base64 text; a value without it is a plain
// one an older settings file holds.
#include <QByteArray>

inline constexpr char ProtectedMark[] = "PROTECTED:";
inline constexpr char ProtectionKeyFile[] = "\\System\\Settings.key";

// The protected form of the value (made fresh each time: the same value
// gives a different text). The empty value stays empty. Creates the key
// file when the installation has none yet. Fails the step when no key can
// be had.
QByteArray ProtectSetting(const QByteArray& plain);

// The value of a stored text: a plain text as it is, a protected one
// decrypted. A protected text that was altered, cut, or made with another
// installation's key fails the step (Invalid file format); nothing of it
// is returned.
QByteArray UnprotectSetting(const QByteArray& stored);

bool IsProtectedSetting(const QByteArray& stored);
