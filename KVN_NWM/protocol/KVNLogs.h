#pragma once
// Brennor's own text logs below the program folder: the debug log
// \System\KVN.log and the traffic log \System\KvnTrfc.log.
#include <QByteArray>

constexpr char DebugLogFile[] = "\\System\\KVN.log";
constexpr char TrafficLogFile[] = "\\System\\KvnTrfc.log";
// Past this size the traffic log stops (TrafficLogging goes off) until an
// operator switches it on again.
constexpr qint64 TrafficLogLimit = 20'000'000;

// "hh:mm:ss dd/mm/yy Rev.<revision> : <text>" while Debug is on, or always
// when forced; each line written counts statistic 30.
void LogMyStuff(const QByteArray& text, bool force);
// True while Debug is on: a line of every frame is worth making only then.
bool DebugLogging();

// While TrafficLogging is on: the tag padded to 4, the address padded to 16,
// the time stamp, a space and the text (a text starting with STX is shown
// decoded), with every separator byte shown as a comma.
void LogTraffic(const QByteArray& tag, const QByteArray& address, const QByteArray& text);
