// Brennor started as a program beside the host simulator: the start-up as
// the host sees it, the listeners, the single instance, a start without a
// host, and the two ways of ending.
#include "BrennorProcessFixture.h"

#include "KVN_NWM/protocol/KVNFrame.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

using BrennorStartupE2E = BrennorProcessFixture;

// The two started lines differ only in their program name; the second marks the end of start-up,
// and the tests wait for it before reading anything else.
const QByteArray FirstStartedLine = R"(LOG 0 kind=9 op=3 "KVNNWM NWM started [v3.2.41]")";
const QByteArray SecondStartedLine = R"(LOG 0 kind=9 op=3 "KVN NWM started [v3.2.41]")";

// A fresh socket on each call, closed again when it goes out of scope; true only if the connection
// is accepted within the wait.
bool canConnect(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(WaitMs(30000));
}

TEST_F(BrennorStartupE2E, StartupReachesTheHostInOrderAndLeavesItsTraces)
{
    // The host is started and has said READY before Brennor starts, so the link and both started
    // lines reach it.
    TestProcess& zek1 = startHost();
    auto brennor = startBrennor();
    ASSERT_TRUE(zek1.waitForLine(SecondStartedLine)) << zek1.lines().join('\n').constData();

    // indexOf gives -1 for a line not seen, so the strict chain below also proves all four are
    // present: if the offset entry were missing, first < offset would fail.
    const qsizetype link = zek1.indexOf("LINK 0 up");
    const qsizetype first = zek1.indexOf(FirstStartedLine);
    const qsizetype offset = zek1.indexOf("ENTRY 0 VQ7:NWMOFFSET");
    const qsizetype second = zek1.indexOf(SecondStartedLine);
    EXPECT_TRUE(link >= 0 && link < first && first < offset && offset < second) << zek1.lines().join('\n').constData();
    // Each acknowledged transfer file is deleted.
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();

    // The build number 41 is the last part of the version shown in the started lines.
    EXPECT_EQ(ini("KVNMan.ini", "Main", "Build"), "41");
    const char* current = "\\Temp\\Current.Nwm";
    // Section "0" is the channel the host was started with, as startHost passes "0=702" by
    // default.
    EXPECT_EQ(ini(current, "0", "ProgName"), "Brennor");
    EXPECT_EQ(ini(current, "0", "Name"), "KVNNWM");
    EXPECT_EQ(ini(current, "0", "Version"), "3.2.41");
    EXPECT_EQ(ini(current, "0", "Offset"), "0");
    EXPECT_EQ(ini(current, "0", "LastNode"), "255");
    EXPECT_NE(ini(current, "0", "Startup"), "<missing>");
    EXPECT_EQ(ini(current, "0", "1A"), "NWM DLL File Date");
    // 1B must be the program file's modification time as dd/MM/yyyy hh:mm:ss, read from the same
    // path the fixture starts.
    const QDateTime built = QFileInfo(buildDir() + "/KVN_NWM/Brennor").lastModified();
    EXPECT_EQ(ini(current, "0", "1B"), built.toString("dd/MM/yyyy hh:mm:ss").toLatin1());
    const char* intercom = "\\Temp\\Intercom.Zek";
    EXPECT_NE(ini(intercom, "0", "Started"), "<missing>");
    EXPECT_EQ(ini(intercom, "0", "RunName"), "Brennor");
    // endsWith demands that the started banner is the last thing in the error file, including its
    // CRLF.
    EXPECT_TRUE(errorFile().endsWith("-------------------- KVN NWM started -------------------- - 3.2.41\r\n"))
        << errorFile().constData();

    // The fixture reserved two free ports from BasePort, so both listeners must accept: port and
    // port + 1.
    EXPECT_TRUE(canConnect(port));
    EXPECT_TRUE(canConnect(port + 1));

    // The program's own row answers the host: an unknown verb is logged to
    // the host, counted and answered.
    zek1.say("send 0 NWM:HELLO");
    // The NAK repeats the whole unknown text after its prefix.
    EXPECT_TRUE(zek1.waitForLine("REPLY 0 NAK:NWM:HELLO"));
    EXPECT_TRUE(zek1.waitForLine(R"(LOG 0 kind=10 op=0 "??[KVNNWM] From ZEK1: NWM:HELLO")"));
}

TEST_F(BrennorStartupE2E, WithoutADisplayItRunsOffscreenAndServesTheHostAndModules)
{
    TestProcess& zek1 = startHost();
    auto brennor = std::make_unique<TestProcess>(buildDir() + "/KVN_NWM/Brennor");
    QProcessEnvironment env = environment();
    // With every display variable removed, Brennor has to choose the offscreen platform itself and
    // report it.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    brennor->process().setProcessEnvironment(env);
    brennor->process().start();
    ASSERT_TRUE(brennor->process().waitForStarted(WaitMs(30000)));
    ASSERT_TRUE(zek1.waitForLine(SecondStartedLine)) << zek1.lines().join('\n').constData();
    const QByteArray said = brennor->process().readAllStandardError();
    // Only what has reached the pipe by now is read; the notice must be there exactly once.
    EXPECT_EQ(said.count("no display"), 1) << said.constData();

    // A module's poll is answered on its connection.
    QTcpSocket module;
    module.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(module.waitForConnected(WaitMs(30000)));
    module.write(FrameBody(QByteArrayList{"POL", "7", "1", "SER1", "HV"}.join(kvn::Separator)));
    QByteArray reply;
    // A reply can arrive in pieces, so bytes are added up across pumps until the frame's ETX ends
    // them.
    ASSERT_TRUE(PumpUntil([&] {
        reply += module.readAll();
        return reply.endsWith(kvn::ETX);
    }, 30000));
    EXPECT_TRUE(DecodeFramedText(reply).startsWith("PAK" + QByteArray(1, kvn::Separator) + "1")) << reply.toHex().constData();

    // The host's texts are answered.
    zek1.say("send 0 NWM:HELLO");
    EXPECT_TRUE(zek1.waitForLine("REPLY 0 NAK:NWM:HELLO"));
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
}

TEST_F(BrennorStartupE2E, ASecondBrennorEndsAtOnceWithoutTouchingFilesPortsOrTheHost)
{
    TestProcess& zek1 = startHost();
    auto first = startBrennor();
    ASSERT_TRUE(zek1.waitForLine(SecondStartedLine));
    // The snapshot is taken only after the transfer files are drained, so the first instance's own
    // deletions cannot show up as a change.
    ASSERT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000));
    const QMap<QString, QByteArray> before = snapshot();
    // Later searches start from this count, so only lines the host writes after the second start
    // are looked at.
    const qsizetype linesBefore = zek1.lines().size();

    auto second = startBrennor();
    ASSERT_TRUE(second->waitForEnd(30000));
    EXPECT_EQ(second->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->process().exitCode(), 0);
    // Half a second for any late writes before the folder is compared.
    PumpFor(500);

    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(zek1.indexOf("LINK", linesBefore), -1);
    EXPECT_EQ(zek1.indexOf("ENTRY", linesBefore), -1);
    EXPECT_EQ(first->process().state(), QProcess::Running);
    // The first instance still holds its listener.
    EXPECT_TRUE(canConnect(port));
}

TEST_F(BrennorStartupE2E, WithoutAHostStartupStillCompletes)
{
    // The host assigned a channel but is not running: the link tries fail.
    folder.write("Temp/Current.Nwm", "[DDEChannel]\r\n702=0\r\n");
    QElapsedTimer started;
    started.start();
    auto brennor = startBrennor();

    ASSERT_TRUE(PumpUntil([&] { return startupComplete(); }, 30000)) << errorFile().constData();
    // The failing link tries must not hold start-up back by more than ten seconds.
    EXPECT_LT(started.elapsed(), 10000);
    // The status file takes its new bytes once they are synced.
    EXPECT_TRUE(PumpUntil([&] { return ini("\\Temp\\Current.Nwm", "0", "ProgName") == "Brennor"; }, 30000))
        << folder.read("Temp/Current.Nwm").constData();
    EXPECT_TRUE(canConnect(port));
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
    // Its start-up lines wait for the host in their transfer files.
    EXPECT_EQ(transferFiles().size(), 2);
}

// A new site whose units were enabled at once: Brennor starts before the
// host has ever written Temp/Current.Nwm. It waits for its channel, and
// once the host assigns one it links, and a module's fire reaches the host.
TEST_F(BrennorStartupE2E, StartedBeforeTheHostItLinksWhenTheHostAssignsItsChannel)
{
    // Node 1 in the node file; the host later records its fire under that node.
    folder.write("Data/00000.kvn", "[1]\r\nUse=1\r\nNodeName=North Wing\r\nType=HV\r\n");
    auto brennor = startBrennor();
    ASSERT_TRUE(PumpUntil([&] { return startupComplete(); }, 30000)) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("gives this program no channel ([DDEChannel] 702); it waits for the host"))
        << errorFile().constData();

    TestProcess& zek1 = startHost("3=702");
    // Up to 60 s, since Brennor only notices the channel after the host has written Current.Nwm.
    ASSERT_TRUE(zek1.waitForLine("LINK 3 up", 60000)) << zek1.lines().join('\n').constData();
    ASSERT_TRUE(zek1.waitForLine("ENTRY 3 VQ7:NWMOFFSET")) << zek1.lines().join('\n').constData();
    EXPECT_EQ(ini("\\Temp\\Current.Nwm", "3", "ProgName"), "Brennor");
    EXPECT_EQ(ini("\\Temp\\Current.Nwm", "3", "1A"), "NWM DLL File Date");
    EXPECT_EQ(ini("\\Temp\\Intercom.Zek", "3", "RunName"), "Brennor");

    QTcpSocket module;
    module.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(module.waitForConnected(WaitMs(30000)));
    // Field 2 is the node (1), field 1 the event identifier (5000), and field 13 the text the host
    // records as text1.
    module.write(FrameBody(QByteArrayList{"EVT", "5000", "1", "SN1", "HV", "0", "2", "17", "0", "1", "0", "6", "0",
                                          "SMOKE IN HALL", "0"}
                               .join(kvn::Separator)));
    EXPECT_TRUE(zek1.waitForLine(R"(RECORD 3 EVENT kind=1 input=1-2-17/0 active=1 state=-1 text1="SMOKE IN HALL")"))
        << zek1.lines().join('\n').constData();
    const QByteArray said = brennor->process().readAllStandardError();
    // Each notice appears once: waiting and taking the channel are not reported again.
    EXPECT_EQ(said.count("it waits for the host to assign one"), 1) << said.constData();
    EXPECT_EQ(said.count("gives this program channel 3 ([DDEChannel] 702) now; it takes it"), 1) << said.constData();
}

TEST_F(BrennorStartupE2E, TheEndVerbEndsAtOnceWithoutShutdownStatisticsButKeepsNodeChanges)
{
    folder.write("Data/00000.kvn", "[1]\r\nUse=1\r\nNodeName=North Wing\r\nType=HV\r\n");
    // Node 1's online event, as the load reports it and as a poll brings it back.
    const QByteArray online = R"(RECORD 0 EVENT kind=1 input=1-0-0/0 active=0 state=-1 text1="North Wing" text2="Online")";
    TestProcess& zek1 = startHost();
    auto brennor = startBrennor();
    ASSERT_TRUE(zek1.waitForLine(SecondStartedLine));
    // The load reported the node online once, ahead of the started lines.
    const qsizetype loaded = zek1.indexOf(online);
    // The online record is present and comes before the first started line.
    EXPECT_TRUE(loaded >= 0 && loaded < zek1.indexOf(FirstStartedLine)) << zek1.lines().join('\n').constData();
    // A module's poll: the node learns its address, a change for its file,
    // and comes online again from not evaluated.
    QTcpSocket module;
    module.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(module.waitForConnected(WaitMs(30000)));
    const QByteArray poll = QByteArrayList{"POL", "1", "1", "SERIAL1", "HV"}.join(kvn::Separator);
    // The frame is built by hand here: STX, the scrambled fields, then ETX.
    module.write(kvn::STX + ScrambleMessage(poll) + kvn::ETX);
    // A second online record, searched for after the first, shows that the poll was handled.
    ASSERT_TRUE(PumpUntil([&] { return zek1.indexOf(online, loaded + 1) >= 0; }, 30000))
        << zek1.lines().join('\n').constData();
    // The learned address is not yet in the node file while the program runs.
    EXPECT_FALSE(folder.read("Data/00000.kvn").contains("LastKnownIP=127.0.0.1"));

    zek1.say("send 0 NWM:END");
    ASSERT_TRUE(brennor->waitForEnd(30000));
    PumpFor(300);

    // END is taken as a verb, so the host gets no NAK for it.
    EXPECT_EQ(zek1.indexOf("REPLY 0 NAK:NWM:END"), -1);
    EXPECT_FALSE(folder.read("System/KvnStats.log").contains("PROGRAM SHUT-DOWN STATS"));
    // The address appears in the node file only after END, so ending by the verb still writes node
    // changes.
    EXPECT_TRUE(folder.read("Data/00000.kvn").contains("LastKnownIP=127.0.0.1"));
}

TEST_F(BrennorStartupE2E, TerminationClosesTheMainWindowAndWritesOneShutdownBlock)
{
    auto brennor = startBrennor();
    ASSERT_TRUE(PumpUntil([&] { return startupComplete(); }, 30000));

    // A termination request rather than a kill; the process must still end normally with exactly
    // one statistics block.
    brennor->process().terminate();
    ASSERT_TRUE(brennor->waitForEnd(30000));

    EXPECT_EQ(brennor->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(folder.read("System/KvnStats.log").count("PROGRAM SHUT-DOWN STATS"), 1);
}

} // namespace
