#include "common/ErrorFile.h"

#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "common/SystemSound.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/sound/Sound.h"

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

// The error file itself may be unwritable (no \System, a full disk); the
// line then goes to standard error so it is not lost without a trace.
void appendLine(const QByteArray& line)
{
    const bool written = SilentStep([&] {
        const QString path = rt::ResolvePath(Program().errorFile);
        rt::EnsureParentFolder(path);
        if (Program().errorFileLimit > 0)
            rt::KeepNewerPart(path, Program().errorFileLimit);
        rt::AppendToFile(path, oneLine(line) + "\r\n");
    });
    if (!written)
        std::fprintf(stderr, "%s\n", line.constData());
}
} // namespace

void LogError(const QByteArray& text, bool quiet)
{
    const rt::HandledError& e = rt::Err();
    appendLine(rt::Format(rt::clock().Now(), Program().errorTimeFormat.constData()) + " : " + QByteArray::number(e.number)
               + " " + e.description + " - " + text + " - " + VersionText('/'));
    if (Program().onErrorLogged)
        SilentStep([&] { Program().onErrorLogged(text); });
    if (quiet)
        return;
    if (Program().errorSound)
        PlaySystemSound(Program().errorSound);
    else
        SilentStep([] { sound::output().Beep(); });
}

void LogMessageToErrorFile(const QByteArray& text)
{
    const ReportingGuard guard("LogMessageToErrorFile", Container::Module, Program().subsModule.constData());
    guard([&] {
        const QString path = rt::ResolvePath(Program().errorFile);
        rt::EnsureParentFolder(path);
        rt::AppendToFile(path, rt::Format(rt::clock().Now(), "hh:mm:ss dd:mm:yy") + " : " + oneLine(text) + " - "
                                   + VersionText('.') + "\r\n");
    });
}
