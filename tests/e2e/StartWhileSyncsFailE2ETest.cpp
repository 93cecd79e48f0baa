// Each program started after a kill (its lock file left behind) while
// every sync of its disk fails with EIO, as a unit restarts it in a fault:
// a start needs no sync to succeed. It runs, links the host and carries
// its main job's event to where it goes; what it cannot make safe waits
// meanwhile.
#include "../sync/OrlainePc.h"
#include "SmtpPeer.h"
#include "support/LoopbackPorts.h"
#include "support/Pump.h"
#include "support/QtPrint.h"
#include "support/SlowDisk.h"
#include "support/TempProgramFolder.h"
#include "support/TestProcess.h"

#include <QDir>

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

class StartWhileSyncsFailE2E;

struct ProgramCase {
    const char* title;
    const char* binary; // below the build folder
    const char* lock;   // below the program folder
    // Sets the folder and the peers up, starts the program and carries
    // one event of its main job.
    void (StartWhileSyncsFailE2E::*carry)();
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.title; }

// A program folder, the programs and peers started in it, and the slow
// disk preloaded into the program.
class ProgramAndPeers : public ::testing::Test {
public:
    ProgramAndPeers() { EnsureApplication(); }

protected:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", folder.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ZEK1_MACHINE_KEY", folder.file("keys/machine.key"));
        return env;
    }

    std::unique_ptr<TestProcess> peer(const QString& binary, const QStringList& arguments) const
    {
        auto process = std::make_unique<TestProcess>(binary);
        process->process().setArguments(arguments);
        process->process().setProcessEnvironment(environment());
        process->process().start();
        EXPECT_TRUE(process->process().waitForStarted(WaitMs(30000)));
        return process;
    }

    // The program (below the build folder), on the slow disk.
    void startProgram(const char* binary)
    {
        program = std::make_unique<TestProcess>(TestBuildDir() + '/' + binary);
        QProcessEnvironment env = environment();
        disk.Preload(env, TestBuildDir());
        program->process().setProcessEnvironment(env);
        program->process().start();
        ASSERT_TRUE(program->process().waitForStarted(WaitMs(30000)));
    }

    std::string hostLines() const { return host->lines().join('\n').toStdString(); }
    QByteArray stderrText()
    {
        said += program->process().readAllStandardError();
        return said;
    }

    TempProgramFolder folder;
    SlowDisk disk;
    std::unique_ptr<TestProcess> host, program;
    QByteArray said;
};

class StartWhileSyncsFailE2E : public ProgramAndPeers, public ::testing::WithParamInterface<ProgramCase> {
public:

    // Brennor: a module's fire reaches the host, and the module has its ACK.
    void brennorFire()
    {
        const int port = FreeLoopbackPorts(2, QHostAddress::Any);
        folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\n");
        folder.write("Data/00000.kvn", "[1]\r\nUse=1\r\nType=HV\r\n");
        startHostAndProgram("0=702", R"(LOG 0 kind=9 op=3 "KVN NWM started)");
        auto module = peer(TestBuildDir() + "/tools/kvnmodule/kvnmodule",
                           {"--port", QString::number(port), "--modules", "1", "--script", "-", "--stay"});
        ASSERT_TRUE(module->waitForLine("CONNECTED")) << module->lines().join('\n').constData();
        module->say("send 1 EVT 0 1 12 0 1 0 8 4 FIRE-IN-THE-FAULT 0");
        EXPECT_TRUE(PumpUntil([&] { return hostLines().find(R"(text1="FIRE-IN-THE-FAULT")") != std::string::npos; }, 30000))
            << hostLines();
        const auto acknowledged = [&] {
            const QByteArrayList lines = module->lines();
            return std::any_of(lines.begin(), lines.end(),
                               [](const QByteArray& line) { return line.startsWith("RX ") && line.contains(" ACK|"); });
        };
        EXPECT_TRUE(PumpUntil(acknowledged, 30000)) << module->lines().join('\n').constData();
    }

    // Tandrel: a node's input reaches the host, and the node has its ACK.
    void tandrelInput()
    {
        const int port = FreeLoopbackPorts(1, QHostAddress::Any);
        folder.write("PXOMan.ini", "[SetUp]\r\nZekAddress=100\r\nPort=" + QByteArray::number(port) + "\r\n");
        folder.write("TCPv2.nod", "Node,IP Address,IP Address,IP Address,IP Address,Location,Status,Messages\r\n"
                                  "3,127,0,0,2,Lobby,,\r\n");
        startHostAndProgram("0=701", "ACK 0 MAK:VQ7:NWMOFFSET");
        auto node = peer(TestBuildDir() + "/tools/pxonode/pxonode", {"--port", QString::number(port), "--nodes", "127.0.0.2"});
        ASSERT_TRUE(node->waitForLine("READY")) << node->lines().join('\n').constData();
        node->say("onz 127.0.0.2 133");
        EXPECT_TRUE(node->waitForLine("ACK 127.0.0.2 \\x020000000001ACK\\x03", 30000))
            << node->lines().join('\n').constData();
        EXPECT_TRUE(host->waitForLine("RECORD 0 EVENT kind=1 input=103-0-5/0 active=1", 30000)) << hostLines();
    }

    // Maivel: the host's event is mailed.
    void maivelMail()
    {
        SmtpPeer server;
        ASSERT_GT(server.port(), 0);
        folder.write("DAVUdi.ini", "[SetUp]\r\nZekAddress=40\r\n[Email]\r\nSMTPServer=127.0.0.1\r\nSMTPPort="
                                       + QByteArray::number(server.port())
                                       + "\r\nFrom=maivel@site.org\r\nSMTPAuthorisation=0\r\nTLSPrivacy=0\r\n");
        folder.write("EmailDat/Email.Dat", "[3]\r\nName=Fire team\r\nEnabled=True\r\n");
        folder.write("EmailDat/Email.003", "[Options]\r\nFilter=+FIRE\r\n[Email]\r\nADDR001=chief@site.org\r\n");
        startHostAndProgram("0=507", R"(LOG 0 kind=9 op=3 "EML NWM started)");
        const QByteArrayList fields = {"05/11/2012", "09:12", "DEVICE IN FIRE", "16777215", "255", "Main Hall",
                                       "1-3-6/0", "", "North Wing", "", "", "", "", "", "", ""};
        host->say("send 0 EMX:" + fields.join("\\xCA") + "\\xCA");
        ASSERT_TRUE(server.waitForMails(1)) << folder.read("System/EMLNWM.Err").constData();
        EXPECT_EQ(server.mails()[0].header("Subject"), "ZEK1 Event: DEVICE IN FIRE");
    }

    // Tickvane: the host's requests are taken and counted down; the
    // operator's acceptance ends the countdown and with it the program.
    void tickvaneCountdown()
    {
        folder.write("Data/Eventtyp.qev", "[3]\r\nTickvaneTime=600\r\n");
        folder.write("Temp/Tickvane.tickvane", "[Alarm]\r\nEventNumber=11\r\nEventTypeHandle=3\r\nAlarm=True\r\n");
        startProgram();
        ASSERT_TRUE(PumpUntil([&] { return !QFile::exists(folder.file("Temp/Tickvane.tickvane")); }, 30000))
            << stderrText().constData();
        folder.write("Temp/1.tickvane", "[Alarm]\r\nAccept=YES\r\nEventNumber=11\r\n");
        ASSERT_TRUE(program->waitForEnd(30000)) << stderrText().constData();
        EXPECT_EQ(program->process().exitCode(), 0) << stderrText().constData();
        EXPECT_FALSE(QFile::exists(folder.file("Temp/1.tickvane")));
    }

    // Orlaine: the file the host's control file names reaches the other
    // PC, whose disk is healthy, and the marker that says so after it.
    void orlaineTransfer()
    {
        OrlainePc other;
        other.address = "127.0.0.3";
        const quint16 port = FreeLoopbackPorts(1, QHostAddress::Any);
        ASSERT_NE(port, 0);
        other.setUp(port);
        other.startServing();
        folder.write("sync.ini", "[FTP]\r\nFtpUser=" + QByteArray(OrlainePc::User) + "\r\nFtpPassword="
                                     + OrlainePc::Password + "\r\nPort=" + QByteArray::number(port)
                                     + "\r\nServerAddress=127.0.0.2\r\n");
        folder.write("Data/Points.dat", "points");
        startProgram();
        ASSERT_TRUE(PumpUntil([&] { return QFile::exists(folder.file("Sync/Ctrl")); }, 30000)) << stderrText().constData();
        folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\Points.dat\r\nDestination=127.0.0.3\r\n");
        EXPECT_TRUE(PumpUntil(
            [&] { return other.read("Sync/In/Points.dat") == "points" && other.read("Sync/In/Data.ctx") == "ZEK\r\n"; },
            60000))
            << folder.read("System/Orlaine.log").constData() << folder.read("System/Orlaine.err").constData();
    }

protected:
    // The program, with every sync failing.
    void startProgram() { ProgramAndPeers::startProgram(GetParam().binary); }

    // The host simulator giving the program its channel, then the
    // program, until the host has the line that it runs and is linked.
    void startHostAndProgram(const QString& channel, const QByteArray& linked)
    {
        host = peer(TestBuildDir() + "/tools/zek1host/zek1host",
                    {"--home", folder.path(), "--channel", channel, "--poll-ms", "100", "--quiet-polls"});
        ASSERT_TRUE(host->waitForLine("READY")) << hostLines();
        startProgram();
        ASSERT_TRUE(PumpUntil([&] { return host->indexOf(linked) >= 0; }, 30000))
            << hostLines() << "\n" << stderrText().constData();
    }
};

const ProgramCase Programs[] = {
    {"Brennor", "KVN_NWM/Brennor", "Temp/Brennor.lck", &StartWhileSyncsFailE2E::brennorFire},
    {"Tandrel", "PXO_NWM/Tandrel", "Temp/Tandrel.lck", &StartWhileSyncsFailE2E::tandrelInput},
    {"Maivel", "EML_NWM/Maivel", "Temp/Maivel.lck", &StartWhileSyncsFailE2E::maivelMail},
    {"Tickvane", "countdown/Tickvane", "Temp/Tickvane.lck", &StartWhileSyncsFailE2E::tickvaneCountdown},
    {"Orlaine", "sync/Orlaine", "Temp/Orlaine.lck", &StartWhileSyncsFailE2E::orlaineTransfer},
};

TEST_P(StartWhileSyncsFailE2E, ItRunsLinksTheHostAndCarriesItsEvent)
{
    // Left by a copy that was killed; its process is gone.
    folder.write(GetParam().lock, "999999999\n" + QByteArray(GetParam().title) + "\nsomewhere\n");
    ASSERT_TRUE(disk.FailSyncs());
    (this->*GetParam().carry)();
    EXPECT_TRUE(stderrText().contains("took over the lock file")) << said.constData();
    EXPECT_FALSE(said.contains("cannot make the lock file")) << said.constData();
}

INSTANTIATE_TEST_SUITE_P(Programs, StartWhileSyncsFailE2E, ::testing::ValuesIn(Programs),
                         [](const auto& info) { return std::string(info.param.title); });

// A network manager started before the host while every sync fails, or
// hangs: its own rewrite of the host's status file waits for the disk,
// and the channel the host writes into that file meanwhile is read all the
// same. It links soon after the host gives the channel, not once the disk
// is healthy again.
struct BeforeHostCase {
    const char* title;
    const char* binary; // below the build folder
    const char* channel;
    const char* linked; // the host's line once it is linked
    const char* settingsFile;
    const char* settings; // after the port
    bool hang;            // else every sync fails
};

void PrintTo(const BeforeHostCase& c, std::ostream* os) { *os << c.title; }

class StartBeforeTheHostE2E : public ProgramAndPeers, public ::testing::WithParamInterface<BeforeHostCase> {};

TEST_P(StartBeforeTheHostE2E, ItLinksSoonAfterTheHostGivesItsChannel)
{
    const BeforeHostCase& c = GetParam();
    const int port = FreeLoopbackPorts(2, QHostAddress::Any);
    folder.write(c.settingsFile, QByteArray(c.settings).replace("%PORT%", QByteArray::number(port)));
    ASSERT_TRUE(c.hang ? disk.Hold() : disk.FailSyncs());
    startProgram(c.binary);
    // Its own section of the status file is written and waits for the disk.
    const auto waiting = [&] {
        return !QDir(folder.file("Temp")).entryList({"Current.Nwm.zek1-unfinished.*"}, QDir::Files).isEmpty();
    };
    ASSERT_TRUE(PumpUntil(waiting, 30000)) << stderrText().constData();

    host = peer(TestBuildDir() + "/tools/zek1host/zek1host",
                {"--home", folder.path(), "--channel", c.channel, "--poll-ms", "100", "--quiet-polls"});
    ASSERT_TRUE(host->waitForLine("READY")) << hostLines();
    EXPECT_TRUE(PumpUntil([&] { return host->indexOf(c.linked) >= 0; }, 10000))
        << hostLines() << "\n" << stderrText().constData();
    // Let go before the program is ended, so that its end waits for nothing.
    disk.End();
    disk.MendSyncs();
}

const BeforeHostCase BeforeHost[] = {
    {"BrennorSyncsFail", "KVN_NWM/Brennor", "0=702", R"(LOG 0 kind=9 op=3 "KVN NWM started)", "KVNMan.ini",
     "[SetUp]\r\nBasePort=%PORT%\r\n", false},
    {"BrennorSyncsHang", "KVN_NWM/Brennor", "0=702", R"(LOG 0 kind=9 op=3 "KVN NWM started)", "KVNMan.ini",
     "[SetUp]\r\nBasePort=%PORT%\r\n", true},
    {"TandrelSyncsFail", "PXO_NWM/Tandrel", "0=701", "ACK 0 MAK:VQ7:NWMOFFSET", "PXOMan.ini",
     "[SetUp]\r\nZekAddress=100\r\nPort=%PORT%\r\n", false},
    {"TandrelSyncsHang", "PXO_NWM/Tandrel", "0=701", "ACK 0 MAK:VQ7:NWMOFFSET", "PXOMan.ini",
     "[SetUp]\r\nZekAddress=100\r\nPort=%PORT%\r\n", true},
    {"MaivelSyncsFail", "EML_NWM/Maivel", "0=507", R"(LOG 0 kind=9 op=3 "EML NWM started)", "DAVUdi.ini",
     "[SetUp]\r\nZekAddress=40\r\n", false},
    {"MaivelSyncsHang", "EML_NWM/Maivel", "0=507", R"(LOG 0 kind=9 op=3 "EML NWM started)", "DAVUdi.ini",
     "[SetUp]\r\nZekAddress=40\r\n", true},
};

INSTANTIATE_TEST_SUITE_P(Programs, StartBeforeTheHostE2E, ::testing::ValuesIn(BeforeHost),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
