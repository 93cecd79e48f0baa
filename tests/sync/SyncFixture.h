#pragma once
// A fresh program folder with Orlaine's profile, a still clock, silent
// sounds, a machine key of the test's own and a sync.ini whose FTP server
// listens on a free loopback port.
#include "common/Program.h"
#include "common/Settings.h"
#include "support/FtpPeers.h"
#include "support/FakeClock.h"
#include "support/Pump.h"
#include "support/RecordingSound.h"
#include "support/TempProgramFolder.h"
#include "sync/Orlaine.h"

#include <QDir>
#include <gtest/gtest.h>

class SyncFixture : public ::testing::Test {
protected:
    SyncFixture()
    {
        // The sync threads hand their results to a loop that is there.
        EnsureApplication();
        qputenv("ZEK1_MACHINE_KEY", QFile::encodeName(folder.file("machine.key")));
        SetProgram(OrlaineProgram(false));
        writeSyncIni("");
    }

    // sync.ini with these lines and the test's own server port.
    void writeSyncIni(const QByteArray& lines)
    {
        folder.write("sync.ini", lines);
        WriteToIniFile("FTP", "Port", QByteArray::number(port), "sync.ini");
        WriteToIniFile("FTP", "ServerAddress", "127.0.0.1", "sync.ini");
    }
    ~SyncFixture() override { qunsetenv("ZEK1_MACHINE_KEY"); }

    // A file of the program folder, made with some content.
    QByteArray makeFile(const QString& relative)
    {
        folder.write(relative, "content of " + relative.toLatin1());
        return folder.file(relative).toLatin1();
    }
    QByteArray eventLog() const { return folder.read("System/Orlaine.log"); }
    QByteArray errorLog() const { return folder.read("System/Orlaine.err"); }

    TempProgramFolder folder;
    quint16 port = FreeLoopbackPort();
    FakeClock clock;
    RecordingSound sound;
};
