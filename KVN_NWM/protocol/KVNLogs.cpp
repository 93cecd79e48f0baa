/*
 * Appends time-stamped lines to the debug log and the traffic log, each gated by a setting read
 * again at every call. Both writers do their work inside a ReportingGuard and share appendLine,
 * which resolves the path, makes its folder and trims a NUL tail before adding a CRLF-ended line.
 * The traffic writer also switches itself off once its file has grown past TrafficLogLimit.
 */
#include "KVN_NWM/protocol/KVNLogs.h"

#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"

namespace {

QByteArray timeStamp() { return rt::Format(rt::clock().Now(), "hh:mm:ss dd/mm/yy"); }

void appendLine(const char* file, const QByteArray& line)
{
    const QString path = rt::ResolvePath(file);
    rt::EnsureParentFolder(path);
    // A power cut may have left it ending in NUL bytes (rt::DropNulTailOnce).
    rt::DropNulTailOnce(path);
    rt::AppendToFile(path, line + "\r\n");
}

} // namespace

bool DebugLogging() { return Settings().Debug != 0; }

void LogMyStuff(const QByteArray& text, bool force)
{
    if (!DebugLogging() && !force)
        return;
    const ReportingGuard guard("LogMyStuff", Container::Module, "KVNNetManager", true);
    const bool written = guard([&] {
        appendLine(DebugLogFile,
                   timeStamp() + " Rev." + QByteArray::number(Program().revision) + " : " + text);
    });
    if (written) // the statistic counts lines that reached the file
        Stats().IncreaseStat(30);
}

void LogTraffic(const QByteArray& tag, const QByteArray& address, const QByteArray& text)
{
    KVNSettings& s = Settings();
    if (!s.TrafficLogging)
        return;
    const ReportingGuard guard("LogTraffic", Container::Module, "KVNNetManager", true);
    guard([&] {
        // The size is tested before the line is added, so the file can end one line past the
        // limit; once TrafficLogging is off, later calls return at its test above.
        if (rt::FileLength(rt::ResolvePath(TrafficLogFile)) > TrafficLogLimit) {
            s.TrafficLogging = false;
            return;
        }
        const QByteArray shown = text.startsWith(kvn::STX) ? DecodeFramedText(text) : text;
        QByteArray line = tag.leftJustified(4, ' ') + address.leftJustified(16, ' ') + timeStamp() + " " + shown;
        // Done after decoding, so separators inside a decoded frame body show as commas too.
        line.replace(kvn::Separator, ',');
        appendLine(TrafficLogFile, line);
    });
}
