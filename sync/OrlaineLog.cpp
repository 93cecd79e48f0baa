#include "sync/OrlaineLog.h"

#include "common/ErrorHandling.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"

namespace {
// Names and addresses in a line come from files and peers: a line break
// in them must not start a forged line of the log.
QByteArray oneLine(QByteArray text)
{
    for (char& c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return text;
}
} // namespace

void OrlaineLog::LogEvent(const QByteArray& source, const QByteArray& text, bool force)
{
    SilentStep([&] {
        const QDateTime now = rt::clock().Now();
        const EventLogEntry entry{rt::Format(now, "dd:mm:yy"), rt::Format(now, "hh:mm:ss"), source,
                                  text.left(MaxShownText)};
        entries_.prepend(entry);
        if (entries_.size() > MaxEntries)
            entries_.resize(MaxEntries);
        emit eventLogged(entry);
        if (!verbose_ && !force)
            return;
        const QString path = rt::ResolvePath(EventLogFile);
        rt::EnsureParentFolder(path);
        rt::KeepNewerPart(path, LogFileLimit);
        rt::AppendToFile(path, entry.date + ' ' + entry.time + " : " + oneLine(source) + " - " + oneLine(text) + "\r\n");
    });
}
