// A FIFO or a folder put at the name of a file that a program reads or
// writes: each program names the file and what it is in one line of its
// error file (not one per look: the request files and the settings are
// looked at again and again), and goes on running.
#include "support/LoopbackPorts.h"
#include "support/Pump.h"
#include "support/TempProgramFolder.h"
#include "support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

enum class Put { Fifo, Folder };

struct Row {
    const char* program; // below the build folder
    const char* errorFile;
    const char* name;    // below the program folder
    Put put;
    const char* said;    // after the file's full path
    // Files that bring the program to the road, besides what every row has.
    QList<std::pair<const char*, QByteArray>> files;
};

// A countdown that keeps Tickvane running while its requests are looked at.
const std::pair<const char*, QByteArray> TickvaneCounting[] = {
    {"Data/Eventtyp.qev", "[3]\r\nTickvaneTime=60\r\n"},
    {"Temp/Tickvane.tickvane", "[Alarm]\r\nEventNumber=11\r\nEventTypeHandle=3\r\nAlarm=True\r\nEventText=Zone 1\r\n"},
};

const Row Rows[] = {
    {"PXO_NWM/Tandrel", "PXONWM.Err", "TCPv2.nod", Put::Fifo, " is a FIFO, not a regular file: not read", {}},
    {"PXO_NWM/Tandrel", "PXONWM.Err", "TCPv2.nod", Put::Folder, " is a folder, not a regular file: not read", {}},
    {"KVN_NWM/Brennor", "KVNNWM.Err", "Temp/5.KVN", Put::Fifo,
     " is a FIFO, not a regular file: not offered to the host", {}},
    {"PXO_NWM/Tandrel", "PXONWM.Err", "Temp/5.PXO", Put::Folder,
     " is a folder, not a regular file: not offered to the host", {}},
    {"PXO_NWM/Tandrel", "PXONWM.Err", "Temp/PXOCmdQ.dat", Put::Fifo,
     " is a FIFO, not a regular file: no queued command is read from it", {}},
    {"EML_NWM/Maivel", "EMLNWM.Err", "EmailDat/Email.001", Put::Fifo, " is a FIFO, not a regular file: not read",
     {{"EmailDat/Email.Dat", "[1]\r\nName=Fire\r\nEnabled=True\r\n"}}},
    {"EML_NWM/Maivel", "EMLNWM.Err", "EmailDat/Email.Dat", Put::Fifo, " is a FIFO, not a regular file: not written",
     {}},
    {"countdown/Tickvane", "Tickvane.err", "Temp/5.tickvane", Put::Fifo, " is a FIFO, not a regular file: not read",
     {std::begin(TickvaneCounting), std::end(TickvaneCounting)}},
    {"countdown/Tickvane", "Tickvane.err", "Temp/6.tickvane", Put::Folder, " is a folder, not a regular file: not read",
     {std::begin(TickvaneCounting), std::end(TickvaneCounting)}},
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.program << ' ' << row.name << (row.put == Put::Fifo ? " FIFO" : " folder");
}

class IrregularProgramFilesE2E : public ::testing::TestWithParam<Row> {
protected:
    IrregularProgramFilesE2E() { EnsureApplication(); }

    QByteArray errorFile() const { return folder.read(QString("System/") + GetParam().errorFile); }

    void prepare() const
    {
        for (const char* sub : {"Temp", "Data", "System", "EmailDat"})
            QDir(folder.path()).mkpath(sub);
        // Listeners off the ports of other tests.
        folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(FreeLoopbackPorts(2)) + "\r\n");
        folder.write("PXOMan.ini", "[SetUp]\r\nPort=" + QByteArray::number(FreeLoopbackPort()) + "\r\n");
        for (const auto& [name, bytes] : GetParam().files)
            folder.write(name, bytes);
        const QString path = folder.file(GetParam().name);
        if (GetParam().put == Put::Fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
        else
            ASSERT_TRUE(QDir().mkpath(path));
    }

    TempProgramFolder folder;
};

TEST_P(IrregularProgramFilesE2E, TheFileIsNamedAsWhatItIsOnceAndTheProgramGoesOn)
{
    const Row& row = GetParam();
    prepare();
    TestProcess program(TestBuildDir() + '/' + row.program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEK1_HOME", folder.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.process().setProcessEnvironment(env);
    program.process().start();
    ASSERT_TRUE(program.process().waitForStarted(WaitMs(30000)));

    const QByteArray line = QFile::encodeName(folder.file(row.name)) + row.said;
    EXPECT_TRUE(PumpUntil([&] { return errorFile().contains(line); }, 30000)) << errorFile().constData();
    // Several looks later (polls, a settings file read key by key): still
    // the one line, and the program runs.
    PumpFor(4000);
    EXPECT_EQ(errorFile().count(QFile::encodeName(folder.file(row.name)) + " is a"), 1) << errorFile().constData();
    ASSERT_EQ(program.process().state(), QProcess::Running) << errorFile().constData();
    ::kill(pid_t(program.process().processId()), SIGTERM);
    EXPECT_TRUE(program.waitForEnd(15000)) << "did not end on SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Files, IrregularProgramFilesE2E, ::testing::ValuesIn(Rows));

} // namespace
