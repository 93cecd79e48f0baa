#pragma once
// Tandrel's debug log \System\PXO.log, written only while the set-up's
// debug switch is on.
#include <QByteArray>

constexpr char PXODebugLogFile[] = "\\System\\PXO.log";
// A log grown past this many bytes is started afresh.
constexpr qint64 PXODebugLogLimit = 4'000'000;

// "hh:mm:ss dd/mm/yy : <text> - Rev.<revision>" while Debug is non-zero.
void LogMyStuff(const QByteArray& text);
