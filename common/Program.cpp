#include "common/Program.h"

#include "common/ErrorFile.h"
#include "common/ProgramStart.h"
#include "platform/runtime/DurabilityPoint.h"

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
    rt::Durability().SetReport([](const QByteArray& text) {
        SayOnStandardError(text);
        LogMessageToErrorFile(text);
    });
}

QByteArray VersionText(char separator)
{
    const ProgramProfile& p = Program();
    return QByteArray::number(p.major) + separator + QByteArray::number(p.minor) + separator
        + QByteArray::number(p.revision);
}
