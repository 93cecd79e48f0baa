#pragma once
// The one wording of a setting whose value lies outside the range its
// program takes, or whose text is not wholly a number, so every program's
// error file says it alike.
#include <QByteArray>
#include <QtGlobal>

// "<procedure>: <file> [<section>] <key> = "<value>" is outside <lo> to
// <hi>; <used> used": the key, the value as read and the value the program
// goes on with instead.
QByteArray OutOfRangeLine(const QByteArray& procedure, const QByteArray& file, const QByteArray& section,
                          const QByteArray& key, const QByteArray& value, qint64 lo, qint64 hi, qint64 used);

// The number a setting's text gives by the numeric reading rule (rt::Val).
// A text that is not wholly a number ("24l00", "one") still gives its
// leading number, as it always has, but not silently: one line in the
// error file and on standard error (where a port refused for it is said
// too) names the file, the key, the text and the value taken, once for
// each text of a key. An empty text is no typing error: it reads as 0
// without a line.
double SettingNumber(const QByteArray& file, const QByteArray& section, const QByteArray& key,
                     const QByteArray& text);

// Forgets the texts already said, as at the process's start: for tests, so
// none inherits another's.
void ForgetSaidSettings();
