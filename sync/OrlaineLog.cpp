#include "sync/OrlaineLog.h"

#include "common/ErrorHandling.h"
#include "common/RepeatedLines.h"
#include "common/WaitingLines.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"

namespace {
QByteArray lineOf(const EventLogEntry& entry)
{
    // Names, addresses and replies in a line come from files and peers: a
    // line break in them must not start a forged line, nor ESC reach a
    // terminal.
    return entry.date + ' ' + entry.time + " : " + rt::EscapeControls(entry.source) + " - "
        + rt::EscapeControls(entry.text) + "\r\n";
}

// A line the file cannot take (System full) waits for room, and standard
// error has it at once (WaitingLines.h).
WaitingLines& waiting()
{
    static WaitingLines lines([](const QByteArray& text) {
        const QDateTime now = rt::clock().Now();
        return lineOf({rt::Format(now, "dd:mm:yy"), rt::Format(now, "hh:mm:ss"), "Orlaine.log", text});
    });
    return lines;
}

void appendLine(const EventLogEntry& entry)
{
    const QString path = rt::ResolvePath(EventLogFile);
    waiting().Append(path, lineOf(entry), [path] { rt::KeepNewerPart(path, OrlaineLog::LogFileLimit); });
}

// The lines a peer can cause without end are written a few a minute, with
// the count of the rest.
RepeatedLines<EventLogEntry>& repeated()
{
    static RepeatedLines<EventLogEntry> lines;
    static QString file;
    const QString path = rt::ResolvePath(EventLogFile);
    if (path != file) {
        lines = {};
        file = path;
    }
    return lines;
}

void writeHeldBack(QList<RepeatedLines<EventLogEntry>::Held> held)
{
    for (auto& [last, count] : held) {
        last.text += ' ' + HeldBackNote(count);
        appendLine(last);
    }
}
} // namespace

OrlaineLog::OrlaineLog(QObject* parent)
    : QObject(parent), heldBack_([] {
          SilentStep([] { writeHeldBack(repeated().TakeEnded(rt::clock().Now())); });
          return repeated().AnyHeld();
      })
{
}

// The program ends: what is held back would otherwise never be written.
OrlaineLog::~OrlaineLog()
{
    SilentStep([] { writeHeldBack(repeated().TakeAll()); });
    waiting().TryAgain();
}

void OrlaineLog::LogEvent(const QByteArray& source, const QByteArray& text, bool force)
{
    logEvent(source, text, force, false);
}

void OrlaineLog::LogFromOutside(const QByteArray& source, const QByteArray& text)
{
    logEvent(source, text, true, true);
}

void OrlaineLog::logEvent(const QByteArray& source, const QByteArray& text, bool force, bool limited)
{
    SilentStep([&] {
        const QDateTime now = rt::clock().Now();
        EventLogEntry entry{rt::Format(now, "dd:mm:yy"), rt::Format(now, "hh:mm:ss"), source, text.left(MaxShownText)};
        entries_.prepend(entry);
        if (entries_.size() > MaxEntries)
            entries_.resize(MaxEntries);
        emit eventLogged(entry);
        if (!verbose_ && !force)
            return;
        entry.text = text;
        writeHeldBack(repeated().TakeEnded(now));
        // Verbose logging asks for every line.
        if (!limited || verbose_ || repeated().Admit(LineKind(0, text), 0, entry, now))
            appendLine(entry);
        else
            heldBack_.Arm(this);
    });
}
