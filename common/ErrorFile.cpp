#include "common/ErrorFile.h"

#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "common/RepeatedLines.h"
#include "common/SystemSound.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/sound/Sound.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>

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

// The error file itself may be unwritable (no \System, a full disk, a
// read-only folder): a line it cannot take goes to standard error at once,
// and waits here to be appended, in order, before the next line or at a
// try on a timer, whichever comes first. Past MostWaiting the newer lines
// are given up (standard error had them), and the file says how many.
constexpr qsizetype MostWaiting = 1000;
// The pause before the next try: a second, then twice as long each time,
// at most eight.
constexpr std::chrono::milliseconds FirstPause{1000};
constexpr int MostDoublings = 3;

struct WaitingLines {
    QString file;         // the error file they wait for
    QByteArrayList lines; // as they go into it, oldest first
    qint64 givenUp = 0;
    int failures = 0; // tries in a row, for the pause
    bool armed = false;
    bool isEmpty() const { return lines.isEmpty() && givenUp == 0; }
    void written()
    {
        lines.clear();
        givenUp = 0;
        failures = 0;
    }
};

// Kept per error file: another program folder starts with none waiting.
WaitingLines& waiting()
{
    static WaitingLines lines;
    const QString path = rt::ResolvePath(Program().errorFile);
    if (path != lines.file) {
        lines = {};
        lines.file = path;
    }
    return lines;
}

QByteArray plainLine(const QByteArray& text)
{
    return rt::Format(rt::clock().Now(), "hh:mm:ss dd:mm:yy") + " : " + text + " - " + VersionText('.');
}

// What the file takes next, in one append: all of it or nothing.
QByteArray waitingBytes(const WaitingLines& w)
{
    QByteArray bytes = w.lines.join();
    if (w.givenUp > 0)
        bytes += oneLine(plainLine(QByteArray::number(w.givenUp)
                                   + " lines of this file were given up while it could not be written; they went to "
                                     "standard error only"))
            + "\r\n";
    return bytes;
}

bool append(const QString& path, const QByteArray& bytes, bool trim)
{
    return SilentStep([&] {
        rt::EnsureParentFolder(path);
        if (trim && Program().errorFileLimit > 0)
            rt::KeepNewerPart(path, Program().errorFileLimit);
        rt::AppendToFile(path, bytes);
    });
}

void retryLater();
void watchTheEnd();

// The lines waiting go in now, unless the file still cannot take them.
void tryWaiting()
{
    WaitingLines& w = waiting();
    if (w.isEmpty())
        return;
    if (append(w.file, waitingBytes(w), false))
        w.written();
    else
        retryLater();
}

void retryLater()
{
    WaitingLines& w = waiting();
    // A timer started where no event loop runs would never fire.
    QCoreApplication* app = QCoreApplication::instance();
    if (w.armed || !app || !QAbstractEventDispatcher::instance(app->thread()))
        return;
    w.armed = true;
    watchTheEnd();
    const auto pause = FirstPause * (1 << std::min(w.failures++, MostDoublings));
    QTimer::singleShot(pause, app, [] {
        waiting().armed = false;
        tryWaiting();
    });
}

// Appends the line behind those waiting, or keeps it waiting when the file
// cannot take it now; trim: the file is cut to its limit first (Program.h).
bool appendOrKeep(const QByteArray& line, bool trim)
{
    WaitingLines& w = waiting();
    if (append(w.file, waitingBytes(w) + oneLine(line) + "\r\n", trim)) {
        w.written();
        return true;
    }
    if (w.lines.size() < MostWaiting)
        w.lines.append(oneLine(line) + "\r\n");
    else
        ++w.givenUp;
    retryLater();
    return false;
}

// As appendOrKeep, and a line the file cannot take now is said on standard
// error at once.
bool appendLine(const QByteArray& line, bool trim = true)
{
    if (appendOrKeep(line, trim))
        return true;
    std::fprintf(stderr, "%s\n", line.constData());
    return false;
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
        appendOrKeep(plainLine(text), false);
}
