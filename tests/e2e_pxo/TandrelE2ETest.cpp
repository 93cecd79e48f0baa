/*
 * End-to-end tests that run Tandrel between the host simulator and the node simulator, drive both
 * with scripted say lines, and check the lines each prints. Each test starts the host and Tandrel
 * through the fixture, then a node simulator for one or more addresses. Acknowledgements show up
 * as ACK lines on the node side, and events Tandrel passes on show up as RECORD or LOG lines on
 * the host side. The checks read lines that keep piling up, so indexOf with a start index and
 * countLines are used to tell repeated reports apart.
 */
#include "TandrelProcessFixture.h"

namespace {
using TandrelE2ETest = TandrelProcessFixture;

// "RECORD 0 EVENT kind=1 input=103-0-5/0 active=1 state=-1 ..."
QByteArray event(int node, int input, bool active)
{
    return "RECORD 0 EVENT kind=1 input=" + QByteArray::number(node) + "-0-" + QByteArray::number(input)
        + "/0 active=" + (active ? "1 state=-1" : "0 state=0");
}
} // namespace

TEST_F(TandrelE2ETest, NodeFramesSingleJoinedSplitAndInterleavedAreAcknowledgedAndReachTheHost)
{
    startHostAndTandrel();
    auto nodes = startNodes("127.0.0.2,127.0.0.3");
    ASSERT_TRUE(nodes->waitForLine("READY")) << nodes->lines().join('\n').constData();

    nodes->say("onz 127.0.0.2 133");
    // The reply frame carries the identifier of the frame it answers, 0000000001, followed by ACK.
    ASSERT_TRUE(nodes->waitForLine("ACK 127.0.0.2 \\x020000000001ACK\\x03")) << nodes->lines().join('\n').constData();
    ASSERT_TRUE(host->waitForLine(event(103, 5, true)));
    EXPECT_TRUE(host->lines()[host->indexOf(event(103, 5, true))].contains("text3=\"Lobby, floor 1\""));

    // Two frames in one text, one frame in two texts, and two nodes' halves
    // crossing: each frame is answered with its own identifier.
    nodes->say("raw 127.0.0.2 \\x020000000011ONZ000006000000000000 \\x03\\x020000000012POL \\x03");
    // Here frame 21 from .3 and frame 13 from .2 arrive in halves that cross. Frame 21 ends with
    // 135, and 135 is 128 + 7, so it gives input 7 active on 104; frame 13 ends with 007, input 7
    // inactive on 103.
    nodes->say("raw 127.0.0.3 \\x020000000021ONZ000");
    nodes->say("raw 127.0.0.2 \\x020000000013ONZ000");
    nodes->say("raw 127.0.0.3 135000000000000 \\x03");
    nodes->say("raw 127.0.0.2 007000000000000 \\x03");
    for (const char* ack : {"ACK 127.0.0.2 \\x020000000011ACK", "ACK 127.0.0.2 \\x020000000012ACK",
                            "ACK 127.0.0.3 \\x020000000021ACK", "ACK 127.0.0.2 \\x020000000013ACK"})
        EXPECT_TRUE(nodes->waitForLine(ack)) << ack << "\n" << nodes->lines().join('\n').constData();
    // Frame 11 carries 006, input 6 with no 128 added, so inactive; the POL frame 12 is
    // acknowledged but records nothing.
    EXPECT_TRUE(host->waitForLine(event(103, 6, false)));
    EXPECT_TRUE(host->waitForLine(event(104, 7, true)));
    EXPECT_TRUE(host->waitForLine(event(103, 7, false)));

    // A frame that names no input is not acknowledged; the node may send it again.
    nodes->say("raw 127.0.0.2 \\x020000000014ONZ000005000000000009 \\x03");
    nodes->say("pol 127.0.0.2");
    ASSERT_TRUE(PumpUntil([&] { return errors().contains("in its sixth field"); }, 30000)) << errors().constData();
    EXPECT_TRUE(nodes->waitForLine("ACK 127.0.0.2 \\x020000000002ACK"));
    // No ACK for identifier 14 may appear anywhere in the node output.
    EXPECT_EQ(nodes->indexOf("ACK 127.0.0.2 \\x020000000014"), -1);
}

// The fixture starts Tandrel with no display named: it runs offscreen and
// says so once.
TEST_F(TandrelE2ETest, WithoutADisplayItSaysOnceThatItRunsOffscreen)
{
    startHostAndTandrel();
    const QByteArray said = tandrel->process().readAllStandardError();
    // Counting the message in everything read from standard error shows it was said exactly once.
    EXPECT_EQ(said.count("Tandrel: no display; running without windows (offscreen)\n"), 1) << said.constData();
}

TEST_F(TandrelE2ETest, APeerThatIsNoNodeOfTheTableIsClosed)
{
    startHostAndTandrel();
    auto stranger = startNodes("127.0.0.9");
    EXPECT_TRUE(stranger->waitForLine("CLOSED 127.0.0.9")) << stranger->lines().join('\n').constData();
    EXPECT_TRUE(PumpUntil([&] { return errors().contains("connection from 127.0.0.9"); }, 30000));
    // The refused peer must not make the host print any record at all.
    EXPECT_EQ(host->indexOf("RECORD"), -1);
}

TEST_F(TandrelE2ETest, NodeStatusIsReportedOnceAtEachChange)
{
    folder.write("TCPv2.nod", "Node,IP Address,IP Address,IP Address,IP Address,Location,Status,Messages\r\n"
                              "3,127,0,0,2,Hall,,\r\n");
    startHostAndTandrel();
    auto nodes = startNodes("127.0.0.2");
    ASSERT_TRUE(nodes->waitForLine("READY"));
    keepPolling(*nodes, "127.0.0.2", 7);
    const QByteArray cleared = "LOG 0 kind=1 input=103-0-0/0 active=0 op=0";
    const QByteArray raised = "LOG 0 kind=1 input=103-0-0/0 active=1 op=0";
    ASSERT_TRUE(host->waitForLine(cleared, 30000)) << host->lines().join('\n').constData();
    // The raise comes only after polling stops and the node stays silent past its time-out.
    ASSERT_TRUE(host->waitForLine(raised, 60000)) << "silent past its 3 s time-out";
    const qsizetype raisedAt = host->indexOf(raised);
    keepPolling(*nodes, "127.0.0.2", 10);
    // The search for the second clear starts at raisedAt, so the first clear does not count.
    ASSERT_TRUE(PumpUntil([&] { return host->indexOf(cleared, raisedAt) >= 0; }, 30000))
        << "a frame from an OFFLINE node turns it ONLINE at once";
    PumpFor(6000); // another status pass while the node keeps polling
    EXPECT_EQ(countLines(*host, raised), 1);
    // One loss and two returns: first ONLINE, then lost, then ONLINE again; the later status pass
    // adds nothing.
    EXPECT_EQ(countLines(*host, cleared), 2);
    EXPECT_TRUE(host->lines()[raisedAt].endsWith("\"\\xFFTCP node communications lost\""));
}

TEST_F(TandrelE2ETest, HostCommandsGetTandrelsReplies)
{
    startHostAndTandrel();
    auto nodes = startNodes("127.0.0.2");
    ASSERT_TRUE(nodes->waitForLine("READY"));
    keepPolling(*nodes, "127.0.0.2", 30); // ONLINE for the whole test
    ASSERT_TRUE(host->waitForLine("LOG 0 kind=1 input=103-0-0/0 active=0", 30000)) << "node 3 is ONLINE";

    struct Case {
        const char* text;
        bool logged; // an unrecognised-text log line for the host
    } cases[] = {{"PXO:TCPNODESTATUS", false}, {"PXO:SETUPSHOW", false}, {"PXO:SETUPHIDE", false},
                 {"pxo:tcpnodestatus", true},   {"PXO:OTHER", true},    {"NWM:DEVANALOGREQ|4|1|1|0|", true},
                 {"NWM:INIT ", true},           {"NWM:TBSHOW", false},  {"NWM:TBHIDE", false},
                 {"NWM:SHOWABOUT", false},      {"NWM:CLOSEALLWINDOWS", false}, {"NWM:ECHO", false},
                 {"OPH:7", false},              {"TMO:5", false},       {"labDxyz", false}, {"XYZ:1", true}};
    for (const Case& c : cases) {
        host->say(QByteArray("send 0 ") + c.text);
        // The host simulator shows a blank at the end of a text as \x20.
        const QByteArray shown = QByteArray(c.text).endsWith(' ') ? QByteArray(c.text).chopped(1) + "\\x20" : QByteArray(c.text);
        EXPECT_TRUE(host->waitForLine("REPLY 0 NAK:" + shown)) << c.text;
    }
    PumpFor(1000);
    const QByteArray all = host->lines().join('\n');
    for (const Case& c : cases)
        EXPECT_EQ(all.contains("] From ZEK1: " + QByteArray(c.text) + "\""), c.logged) << c.text;
    EXPECT_TRUE(host->lines().join('\n').contains("LOG 0 kind=10 op=7 \"??[TCP v2 NWM] From ZEK1: XYZ:1\""))
        << "the operator handle set by OPH: goes with host lines";

    // Three actions in one command file: an output on 103, sub-action 3006 on 103, and an output
    // on the offline 104.
    host->say("mtx 0 action=4 switch=1 p1=5 node=103 ; action=11 sub=3006 p1=5 node=103 ; action=4 p1=5 node=104");
    ASSERT_TRUE(host->waitForLine("REPLY 0 NAK:MTX:"));
    EXPECT_TRUE(PumpUntil([&] { return debugLog().contains("CmdQAdd ONS1330000000000000000000000003"); }, 30000));
    EXPECT_EQ(debugLog().count("CmdQAdd"), 1) << "sub-action 3006 and the offline node 4 queue nothing";

    host->say("send 0 NWM:END");
    EXPECT_TRUE(tandrel->waitForEnd(30000));
    // NWM:END ends Tandrel, and Tandrel sends no reply to it.
    EXPECT_EQ(host->indexOf("REPLY 0 NAK:NWM:END"), -1);
}

TEST_F(TandrelE2ETest, ASecondTandrelEndsAtOnceAndChangesNothing)
{
    startHostAndTandrel();
    const QByteArray identity = folder.read("Temp/Current.Nwm");
    auto second = start("/PXO_NWM/Tandrel", {});
    EXPECT_TRUE(second->waitForEnd(30000));
    EXPECT_EQ(second->process().exitCode(), 0);
    // The running instance's identity file must be byte for byte what it was before the second
    // start.
    EXPECT_EQ(folder.read("Temp/Current.Nwm"), identity);
    EXPECT_TRUE(folder.read("Temp/Current.Nwm").contains("Name=TCP v2 NWM"));
}
