#pragma once
// The one wording of a setting whose value lies outside the range its
// program takes, so every program's error file says it alike.
#include <QByteArray>
#include <QtGlobal>

// "<procedure>: <file> [<section>] <key> = "<value>" is outside <lo> to
// <hi>; <used> used": the key, the value as read and the value the program
// goes on with instead.
QByteArray OutOfRangeLine(const QByteArray& procedure, const QByteArray& file, const QByteArray& section,
                          const QByteArray& key, const QByteArray& value, qint64 lo, qint64 hi, qint64 used);
