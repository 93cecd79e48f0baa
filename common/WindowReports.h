#pragma once
// What the network managers' set-up windows and test boxes share: the
// base-address rule of the set-up's address box, the stored values of its
// check boxes, and the host log lines their closing writes.
#include <QByteArray>
#include <QtGlobal>

inline constexpr qint16 MaxBaseAddress = 2047;

// The base-address box after a change: a value below 0 becomes "0", above
// 2047 "2047"; any other text (also one that is not a number) stays.
QByteArray ClampBaseAddress(const QByteArray& text);

// A stored set-up value read for a check box (0, 1, or 2 shown greyed) or
// a list: its number when that is 0 to highest, else SetupNotShown with an
// error line "<procedure>: [SetUp] <key>=<text> cannot be shown".
inline constexpr qint16 SetupNotShown = -1;
qint16 ShownSetupValue(const QByteArray& text, qint16 highest, const char* procedure, const char* key);

// Closing a set-up window: "<short name> Offset changed: <offset now>" to
// the host's log when an Apply changed the offset since the window opened
// (the line names the offset the host must now use), then the transfer file
// to the host. Failures are logged for the form named.
void CloseSetup(qint16 offsetAtOpen, qint16 offsetNow, const char* form);

// Closing a test box: "<n> alarm(s) initiated from Test Box" to the host's
// log when there were presses, then the transfer file to the host.
void ReportTestPresses(qint32 presses, const char* form);
