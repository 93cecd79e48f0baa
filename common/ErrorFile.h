#pragma once
// The program's error file (\System\<prog>NWM.Err) and its two kinds of line.
#include <QByteArray>

// Appends an error line about the failure being handled (rt::Err()), then
// runs the program's after-error hook and plays its error sound (or
// beeps) unless quiet.
// Never fails its caller, even when the file can't be written.
void LogError(const QByteArray& text, bool quiet = false);

// Appends a plain line: time stamp with colons in the date, the text and
// the version with points.
void LogMessageToErrorFile(const QByteArray& text);
