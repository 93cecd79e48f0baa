#include "common/ErrorFile.h"

#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "common/RepeatedLines.h"
#include "common/SystemSound.h"
#include "common/WaitingLines.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/sound/Sound.h"

#include <QCoreApplication>

namespace {
// Texts in an error line often come from outside (a host's record, a
// server's reply): a control byte among them must not break the line, or
// reach a terminal that shows the file, so each one becomes '?'. A tab stays.
QByteArray oneLine(QByteArray text)
{
    for (char& c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F')
            c = '?';
    return text;
}

QByteArray plainLine(const QByteArray& text)
{
    return rt::Format(rt::clock().Now(), "hh:mm:ss dd:mm:yy") + " : " + text + " - " + VersionText('.');
}

// The error file itself may be unwritable (no \System, a full disk, a
// read-only folder): its lines wait then (WaitingLines.h).
WaitingLines& waiting()
{
    static WaitingLines lines([](const QByteArray& text) { return oneLine(plainLine(text)) + "\r\n"; });
    return lines;
}

void tryWaiting() { waiting().TryAgain(); }

void watchTheEnd();

// Appends the line behind those waiting; trim: the file is cut to its
// limit first (Program.h). `said`: on standard error already.
bool appendLine(const QByteArray& line, bool trim = true, bool said = false)
{
    watchTheEnd();
    return waiting().Append(
        rt::ResolvePath(Program().errorFile), oneLine(line) + "\r\n",
        [trim] {
            if (trim && Program().errorFileLimit > 0)
                rt::KeepNewerPart(rt::ResolvePath(Program().errorFile), Program().errorFileLimit);
        },
        said);
}

// What a line says, kept so that a line held back can be summed up later.
struct ErrorLine {
    bool plain = false;
    int number = 0;
    QByteArray description;
    QByteArray text;
};

QByteArray formatted(const ErrorLine& line)
{
    const QDateTime now = rt::clock().Now();
    if (line.plain)
        return plainLine(line.text);
    return rt::Format(now, Program().errorTimeFormat.constData()) + " : " + QByteArray::number(line.number) + " "
        + line.description + " - " + line.text + " - " + VersionText('/');
}

// Counted per error file: another program folder starts with none held.
RepeatedLines<ErrorLine>& repeated()
{
    static RepeatedLines<ErrorLine> lines;
    static QString file;
    const QString path = rt::ResolvePath(Program().errorFile);
    if (path != file) {
        lines = {};
        file = path;
    }
    return lines;
}

void writeHeldBack(QList<RepeatedLines<ErrorLine>::Held> held)
{
    for (auto& [last, count] : held) {
        last.text += ' ' + HeldBackNote(count);
        appendLine(formatted(last));
    }
}

void writeEnded() { writeHeldBack(repeated().TakeEnded(rt::clock().Now())); }

// At the end of the program, before the application goes: whatever is
// held or waits then would otherwise be lost; one last try.
void writeAllHeldBack()
{
    writeHeldBack(repeated().TakeAll());
    tryWaiting();
}

void watchTheEnd()
{
    QCoreApplication* app = QCoreApplication::instance();
    static QCoreApplication* endWatched = nullptr;
    if (app && endWatched != app) {
        endWatched = app;
        qAddPostRoutine(writeAllHeldBack);
    }
}

// The count of a flood that has stopped is written once its minute is
// over, or when the program ends, even when no other line comes to write it.
void writeHeldBackLater()
{
    static HeldBackTimer timer([] {
        writeEnded();
        return repeated().AnyHeld();
    });
    watchTheEnd();
    timer.Arm(QCoreApplication::instance());
}

// Whether the line is written: not when too many of its kind came in the
// last minute.
bool admitted(const ErrorLine& line)
{
    writeEnded();
    if (repeated().Admit(LineKind(line.number, line.text), line.number, line, rt::clock().Now()))
        return true;
    writeHeldBackLater();
    return false;
}
} // namespace

void LogError(const QByteArray& text, bool quiet)
{
    const rt::HandledError& e = rt::Err();
    const ErrorLine line{false, e.number, e.description, text};
    const bool written = admitted(line);
    if (written)
        appendLine(formatted(line));
    if (Program().onErrorLogged)
        SilentStep([&] { Program().onErrorLogged(text); });
    // A line held back makes no sound either: a flood would beep without end.
    if (quiet || !written)
        return;
    if (Program().errorSound)
        PlaySystemSound(Program().errorSound);
    else
        SilentStep([] { sound::output().Beep(); });
}

bool LogMessageToErrorFile(const QByteArray& text, LineLimit limit)
{
    if (limit == LineLimit::PerKind && !admitted({true, 0, {}, text}))
        return true;
    return appendLine(plainLine(text), false);
}

void SayEverywhere(const QByteArray& text, LineLimit limit)
{
    SayOnStandardError(text);
    if (limit == LineLimit::None || admitted({true, 0, {}, text}))
        appendLine(plainLine(text), false, true);
}
