#pragma once
// Maivel's rules in the test process: a fresh program folder, Maivel's
// program profile, a still clock, silent sounds, the debug log on, and a
// fresh queue and fresh routing groups for every case.
#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/Maivel.h"
#include "EML_NWM/clsEmailGroup.h"
#include "EML_NWM/clsEmailQ.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "support/FakeClock.h"
#include "support/QtApp.h"
#include "support/QtPrint.h"
#include "support/RecordingSound.h"
#include "support/TempProgramFolder.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

struct EMLFixture : ::testing::Test {
    EMLFixture()
    {
        SetProgram(MaivelProgram(false));
        SetHostProfile(MaivelHostProfile());
        resetGlobals();
        EmailSettings().Debug = 1;
        qputenv("ZEK1_MACHINE_KEY", QFile::encodeName(folder.file("keys/machine.key")));
    }
    ~EMLFixture() override
    {
        qunsetenv("ZEK1_MACHINE_KEY");
        resetGlobals();
        SetHostProfile(BrennorHostProfile());
        SetProgram(ProgramProfile{});
    }

    static void resetGlobals()
    {
        HostLink() = HostLinkState{};
        EmailSettings() = EmailSettingsData{};
        EmailGroups() = clsEmailGroup{};
        ResetEmailQ();
    }

    // A named, enabled group with the given options and addresses, loaded.
    void group(qint16 number, const QByteArray& options, const QByteArrayList& addresses)
    {
        QByteArray list = folder.read("EmailDat/Email.Dat");
        list += "[" + QByteArray::number(number) + "]\r\nName=Group " + QByteArray::number(number) + "\r\nEnabled=True\r\n";
        folder.write("EmailDat/Email.Dat", list);
        QByteArray file = "[Options]\r\n" + options + "\r\n[Email]\r\n";
        for (int row = 0; row < addresses.size(); ++row)
            file += MakeIndexedKey("ADDR", qint16(row + 1)) + "=" + addresses[row] + "\r\n";
        folder.write("EmailDat/" + QString::fromLatin1(GroupFileName(number).mid(10)), file);
        EmailGroups().LoadGroups(number);
    }

    // An event record of 16 fields with the event text, location and node text.
    static QByteArray record(const QByteArray& text, const QByteArray& location = "Loc", const QByteArray& node = "Node")
    {
        const QByteArrayList fields = {"05/11/2012", "09:00", text, "16777215", "65535", location, "1-3-6/0", "",
                                       node, "", "", "", "", "", "", ""};
        QByteArray r;
        for (const QByteArray& f : fields)
            r += f + EventFieldSeparator;
        return r;
    }

    QByteArray debugLog() const { return folder.read("System/EML.log"); }
    QByteArray errorFile() const { return folder.read("System/EMLNWM.Err"); }

    QApplication& app = QtApp();
    TempProgramFolder folder;
    FakeClock clock;
    RecordingSound sound;
};
