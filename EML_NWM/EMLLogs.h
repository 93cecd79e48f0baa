#pragma once
// Maivel's debug log \System\EML.log and the trimming that keeps it and
// the mail trace \System\EMLTrace.Log to their newer part.
#include <QByteArray>
#include <QtGlobal>

inline constexpr char DebugLogFile[] = "\\System\\EML.log";
inline constexpr char TraceLogFile[] = "\\System\\EMLTrace.Log";
// Past this size the debug log starts anew at its next line.
inline constexpr qint64 DebugLogRestartSize = 10'000'000;
// The logs are trimmed when they reach this size.
inline constexpr qint32 LogTrimSize = 1'000'000;
inline constexpr int LogSizeCheckIntervalMs = 48382;

// While Debug is on: "hh:mm:ss  dd/mm/yy : <text>" with CR LF.
void LogMyStuff(const QByteArray& text);

// Cuts the file (a path relative to the program folder, or a full one)
// back to its lines beyond the first 40 % of the limit once it reaches the
// limit (at least 20,000 bytes). The kept lines go to a scratch copy that
// then takes the file's place in one rename, so a failing write leaves the
// whole log as it was; the file is streamed line by line.
void LimitLogSize(const QByteArray& path, qint32 limit);

// The tick of tmrLogSizeCheck: trims both logs.
void tmrLogSizeCheck_Timer();
