#include "common/Program.h"

#include "common/ErrorFile.h"
#include "platform/durability/DurabilityPoint.h"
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
    // journal first, whatever the error file takes.
    rt::Durability().SetReport([](const QByteArray& text) { SayEverywhere(text); });
    rt::Durability().SetFilesOnly(profile.filesOnly);
    // A file rewritten in the background that did not take its new bytes.
    rt::InFlightReplacements().SetReport([](const QByteArray& text) { LogMessageToErrorFile(text, LineLimit::None); });
}

QByteArray VersionText(char separator) { return VersionText(Program(), separator); }

QByteArray VersionText(const ProgramProfile& p, char separator)
{
    return QByteArray::number(p.major) + separator + QByteArray::number(p.minor) + separator
        + QByteArray::number(p.revision);
}
