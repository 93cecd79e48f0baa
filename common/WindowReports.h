#pragma once
// What the network managers' set-up windows and test boxes share: the
// base-address rule of the set-up's address box, and the host log lines
// their closing writes.
#include <QByteArray>
#include <QtGlobal>

inline constexpr qint16 MaxBaseAddress = 2047;

// The base-address box after a change: a value below 0 becomes "0", above
// 2047 "2047"; any other text (also one that is not a number) stays.
QByteArray ClampBaseAddress(const QByteArray& text);

// Closing a set-up window: "<short name> Offset changed: <offset now>" to
// the host's log when an Apply changed the offset since the window opened
// (the line names the offset the host must now use), then the transfer file
// to the host. Failures are logged for the form named.
void CloseSetup(qint16 offsetAtOpen, qint16 offsetNow, const char* form);

// Closing a test box: "<n> alarm(s) initiated from Test Box" to the host's
// log when there were presses, then the transfer file to the host.
void ReportTestPresses(qint32 presses, const char* form);
