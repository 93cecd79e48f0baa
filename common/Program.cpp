#include "common/Program.h"

#include "common/ErrorFile.h"
#include "platform/runtime/DurabilityPoint.h"

ProgramProfile& Program()
{
    static ProgramProfile profile;
    return profile;
}

void SetProgram(const ProgramProfile& profile)
{
    Program() = profile;
    // Records that cannot be made safe on disk are said in the error file.
    rt::Durability().SetReport([](const QByteArray& text) { LogMessageToErrorFile(text); });
}

QByteArray VersionText(char separator)
{
    const ProgramProfile& p = Program();
    return QByteArray::number(p.major) + separator + QByteArray::number(p.minor) + separator
        + QByteArray::number(p.revision);
}
