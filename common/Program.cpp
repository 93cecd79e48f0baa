#include "common/Program.h"

ProgramProfile& Program()
{
    static ProgramProfile profile;
    return profile;
}

void SetProgram(const ProgramProfile& profile) { Program() = profile; }

QByteArray VersionText(char separator)
{
    const ProgramProfile& p = Program();
    return QByteArray::number(p.major) + separator + QByteArray::number(p.minor) + separator
        + QByteArray::number(p.revision);
}
