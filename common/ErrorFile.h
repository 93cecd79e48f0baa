#pragma once
// The program's error file (\System\<prog>NWM.Err) and its two kinds of line.
//
// A line the file cannot take (a full disk, a read-only folder) goes to
// standard error at once and waits in the program, in order, to be
// appended before the next line or at a try on a timer, as many as the
// file takes then (WaitingLines.h).
#include <QByteArray>

// Appends an error line about the failure being handled (rt::Err()), then
// runs the program's after-error hook and plays its error sound (or
// beeps) unless quiet.
// Never fails its caller, even when the file can't be written.
void LogError(const QByteArray& text, bool quiet = false);

// Whether a line counts against the limit on lines of its kind in a
// minute (RepeatedLines.h): not when each one names something of its own
// that the operator must find.
enum class LineLimit { PerKind, None };

// Appends a plain line: time stamp with colons in the date, the text and
// the version with points. False when the file could not take it now (a
// line held back by the limit is not refused).
bool LogMessageToErrorFile(const QByteArray& text, LineLimit limit = LineLimit::PerKind);

// Says a line on standard error (the service's journal) and appends it
// plain to the error file: one the file cannot take now waits for it
// without reaching standard error a second time.
void SayEverywhere(const QByteArray& text, LineLimit limit = LineLimit::PerKind);
