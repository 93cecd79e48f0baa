#pragma once
// Maivel's set-up as the set-up window edits it: the values of its boxes
// read from DAVUdi.ini, validated and written back, the host notices of an
// Apply and of closing, and the statistics page's values. The window only
// shows these and passes the operator's typing back.
#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QtGlobal>

// A number box and the range its value is kept in.
struct SetupNumberBox {
    const char* key;
    qint32 min, max;
};
inline constexpr SetupNumberBox ZekAddressBox{"ZekAddress", 0, 2047};
inline constexpr SetupNumberBox SMTPPortBox{"SMTPPort", 1, 65535};
inline constexpr SetupNumberBox SmtpTimeoutBox{"SmtpTimeout", 2, 30};
inline constexpr SetupNumberBox POPCheckBox{"POPCheck", 1, 60};
inline constexpr SetupNumberBox MultipleBox{"Multiple", 0, 30};
inline constexpr SetupNumberBox MaxQSizeBox{"MaxQSize", 8, 256};

struct SetupValues {
    QByteArray Pop3Server, SMTPServer, LoginName, Password, From, POP3Port, SMTPPort;
    QByteArray ZekAddress, Footer;
    QByteArray SmtpTimeout, POPCheck, Multiple, MaxQSize;
    bool GridLines = false, Debug = false, SMTPAuthorisation = false, TLSPrivacy = false, AddClassification = false;
};

// The stored values (defaults where missing), the password in the clear.
SetupValues LoadSetupData();
// The box's text kept within its range (an empty box stays empty).
QByteArray ClampSetupNumber(const SetupNumberBox& box, const QByteArray& text);
// Every number box clamped and every text trimmed, so nothing out of range
// reaches the file even when the box kept the focus until Apply.
SetupValues ValidatedSetup(SetupValues values);
// Writes the validated values, the password protected, then reloads the
// settings. A value that cannot be stored (a line break) is named in the
// error file and the others are still written.
void ApplySetupData(const SetupValues& values);
// After an Apply the operator did not stop: the host learns of changed
// mail settings and offset, and reads the offset again.
void ApplySetupNotices(bool mailboxSettingsChanged, qint16 offsetAtOpen);
// Whatever closes the window: the offset change goes to the host log and
// a pending transfer file is handed over.
void CloseSetupNotices(qint16 offsetAtOpen);
// The ten statistics values, in the order of the page's rows.
QByteArrayList SetupStatistics(const QDateTime& startUpTime);
