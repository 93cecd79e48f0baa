#include "common/Program.h"

#include "common/ErrorFile.h"
#include "common/ProgramStart.h"
#include "platform/runtime/Clock.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/Format.h"
#include "platform/durability/Replacements.h"

ProgramProfile& Program()
{
    static ProgramProfile profile;
    return profile;
}

void SetProgram(const ProgramProfile& profile)
{
    Program() = profile;
    // Records that cannot be made safe on disk stop the alarms: said in the
    // journal first, since a full folder may not take the error file's line.
    // A line the error file could not take (no descriptor left, its folder
    // read-only) goes into it before the next one, so the file tells the
    // episode whole.
    rt::Durability().SetReport([held = QByteArray()](const QByteArray& text) mutable {
        SayOnStandardError(text);
        if (!held.isEmpty() && LogMessageToErrorFile(held))
            held.clear();
        if (!LogMessageToErrorFile(text) && held.isEmpty())
            held = text + " (said on standard error at " + rt::Format(rt::clock().Now(), "hh:mm:ss")
                + ", when this file could not be written)";
    });
    // A file rewritten in the background that did not take its new bytes.
    rt::InFlightReplacements().SetReport([](const QByteArray& text) {
        if (!LogMessageToErrorFile(text, LineLimit::None))
            SayOnStandardError(text);
    });
}

QByteArray VersionText(char separator) { return VersionText(Program(), separator); }

QByteArray VersionText(const ProgramProfile& p, char separator)
{
    return QByteArray::number(p.major) + separator + QByteArray::number(p.minor) + separator
        + QByteArray::number(p.revision);
}
