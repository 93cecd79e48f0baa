#pragma once
// Maivel's settings (DAVUdi.ini in the program folder) and the values the
// rest of the program reads them from.
#include <QByteArray>
#include <QtGlobal>

inline constexpr char EMLSettingsFile[] = "DAVUdi.ini";

// One value per key of DAVUdi.ini that has a setting; 0 or empty until the
// first load.
struct EmailSettingsData {
    qint16 NodeBase = 0;          // [SetUp] ZekAddress, 0 to 2047
    qint16 Debug = 0;             // non-zero: debug log and mail trace
    QByteArray SMTPServer;
    QByteArray LoginName;
    QByteArray Password;          // in the clear in memory only
    QByteArray From;
    qint32 SMTPPort = 0;          // 1 to 65535
    qint16 Multiple = 0;          // repeat suppression seconds, 0 to 30
    qint16 GridLines = 0;
    qint16 MaxQSize = 0;          // 8 to 256 e-mails
    QByteArray Footer;
    qint16 SmtpTimeout = 0;       // minutes, 2 to 30
    qint16 SMTPAuthorisation = 0;
    qint16 TLSPrivacy = 0;
    qint16 AddClassification = 0;
    QByteArray EmailServer;       // always "SMTP"
    QByteArray TrustedCAFile;     // certificates trusted for STARTTLS; empty: the system's
};
EmailSettingsData& EmailSettings();

// Reads every key with a setting, with its default when missing. A value
// that is no whole number of its width, or lies outside the range the
// set-up window allows, gets a line in the error file naming the file, the
// key and the value, and the default or the nearest bound is used: a
// hand-edited MaxQSize of 0 must not drop all mail. A password stored in
// the clear by an older version is stored protected at once.
void LoadEMLNWMData();

// Writes [Email] Password in its protected form.
void StoreEmailPassword(const QByteArray& password);

// Always true: no POP3 setting is tested.
bool ValidatePop3Settings();
// True when the loaded SMTP server and port look usable: a dotted IPv4
// address, or a name beginning "smtp", "mail" or "exchange" or ending
// "local" (any case); a port from 1 to 65535.
bool ValidateSMTPSettings();

// The set-up window's clamp of a numeric text box: the box's new text.
// The number at the start of the text is brought within the bounds; only
// a changed number replaces the text, so a text within the bounds stays
// exactly as typed.
QByteArray FixTextBoxValue(const QByteArray& text, qint32 min, qint32 max);
