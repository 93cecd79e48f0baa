#pragma once
// Maivel's state for its fuzz targets: fresh settings, queue and routing
// groups, with three groups that filter differently (on the event text and
// location, on must and must-not words with the node text, and none).
#include "FuzzProgram.h"

#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/Maivel.h"
#include "EML_NWM/clsEmailGroup.h"
#include "EML_NWM/clsEmailQ.h"
#include "common/HostLink.h"

inline constexpr qint16 FuzzGroups = 3;

inline const FuzzProgram& MaivelFuzzProgram()
{
    static const FuzzProgram program(MaivelProgram(false));
    return program;
}

// Empties the program folder and sets Maivel up as it starts.
inline void FreshMaivel()
{
    const FuzzProgram& program = MaivelFuzzProgram();
    program.Clear();
    HostLink() = HostLinkState{};
    EmailSettings() = EmailSettingsData{};
    EmailSettings().Debug = 1;
    EmailSettings().Multiple = 5;
    EmailSettings().Footer = "Sent <DATE>";
    ResetEmailQ();
    program.Write("EmailDat/Email.Dat", "[1]\r\nName=Fire\r\nEnabled=True\r\n[2]\r\nName=Plant\r\nEnabled=1\r\n"
                                        "[3]\r\nName=All\r\nEnabled=True\r\n");
    program.Write("EmailDat/Email.001", "[Options]\r\nFilter=FIRE,ALARM\r\nLocText=1\r\n[Email]\r\nADDR001=a@site.org\r\n");
    program.Write("EmailDat/Email.002", "[Options]\r\nFilter=+FAULT,-TEST\r\nNodeText=1\r\nHTML=1\r\n"
                                        "[Email]\r\nADDR001=b@site.org\r\nADDR002=c@site.org\r\n");
    program.Write("EmailDat/Email.003", "[Options]\r\nBCC=1\r\n[Email]\r\nADDR001=bad\r\nADDR002=d@site.org\r\n"
                                        "ADDR003=e@site.org\r\n");
    EmailGroups() = clsEmailGroup{};
    for (qint16 group = 1; group <= FuzzGroups; ++group)
        EmailGroups().LoadGroups(group);
}
