// The host simulator as a program: started in a program folder, linked to
// by a network manager's receive label, read through its event lines.
#include "Zek1HostProcess.h"
#include "common/HostStatusFiles.h"
#include "common/Settings.h"
#include "platform/halvex/Halvex.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/runtime/Paths.h"
#include "support/Pump.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <vector>

using ::testing::ElementsAre;

namespace {

// A network manager's end of the conversation, reduced to the host ring:
// polls show the head entry (blank on a repeat), an acknowledgement of the
// head removes it and deletes its transfer file, other texts get "NAK:".
class NetworkManagerPeer {
public:
    // Pairs rx with tx, the label whose caption carries the peer's answers. Every caption change
    // of rx goes to onHostText, so each text the host writes is handled as it arrives.
    NetworkManagerPeer()
    {
        rx.SetTransmitLabel(&tx);
        QObject::connect(&rx, &Label::Change, [this] { onHostText(rx.Caption()); });
    }
    // The topic and item are set before the link mode, which starts the link with them. Channel 3,
    // for example, gives the item "labDDETXZEK1(3)".
    void Link(int channel)
    {
        rx.LinkTopic = "ZEK1 Alarm Manager|frmDDE";
        rx.LinkItem = "labDDETXZEK1(" + QByteArray::number(channel) + ')';
        rx.SetLinkMode(1);
    }
    // Counts every poll the host wrote, repeats included, whether or not the peer answered it.
    int PollsSeen() const
    {
        return static_cast<int>(std::count_if(received.begin(), received.end(),
                                              [](const QByteArray& t) { return t.startsWith('?'); }));
    }

    DdeClientLabel rx;
    Label tx;
    // Entries shown to the host on polls, head first. An "NTX:" entry carries a transfer file's
    // path after its four characters.
    QByteArrayList ring;
    // Every text the host wrote, in order, kept even when the peer does not answer.
    QByteArrayList received;
    // Acknowledgements that arrive while the peer is "busy" are missed, as
    // when polls queue up behind a network manager's long handler.
    int acknowledgementsMissed = 0;
    // False: the peer takes the host's texts and answers none.
    bool answering = true;

private:
    // A poll on an empty ring is echoed with '+', so "?2" is answered "+?2". With entries, the
    // head is shown, and a poll that finds the head already in tx gets a blank instead, so the
    // head and a blank alternate. An acknowledgement counts only for the head: "MAK:" plus its
    // exact text. Empty texts are recorded but not answered.
    void onHostText(const QByteArray& text)
    {
        // Recorded before the answering check, so a peer that answers nothing still sees what the
        // host sends.
        received.append(text);
        if (!answering)
            return;
        if (text.startsWith('?')) {
            if (ring.isEmpty())
                tx.SetCaption('+' + text);
            else
                tx.SetCaption(tx.Caption() == ring.first() ? QByteArray() : ring.first());
        } else if (text.startsWith("MAK")) {
            // Each missed acknowledgement leaves the head on the ring, so the host is shown the
            // same entry again.
            if (acknowledgementsMissed > 0) {
                --acknowledgementsMissed;
                return;
            }
            // mid(4) drops "MAK:". An acknowledgement of anything but the head leaves the ring as
            // it is.
            if (!ring.isEmpty() && text.mid(4) == ring.first()) {
                const QByteArray entry = ring.takeFirst();
                // The transfer file is deleted only once its entry is acknowledged.
                if (entry.startsWith("NTX:"))
                    QFile::remove(QString::fromLocal8Bit(entry.mid(4)));
            }
        } else if (!text.isEmpty()) {
            // Any other text is echoed back with "NAK:", as "X" gives "NAK:X". This lets a
            // scripted send be seen answered.
            tx.SetCaption("NAK:" + text);
        }
    }
};

// Each test runs a host in a fresh program folder with channel 0 registered for type 702.
class Zek1HostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.Start({"--channel", "0=702"})) << "zek1host did not start"; }

    // Waiting for "LINK 0 up" keeps a test from acting before the host has the link.
    void LinkPeer()
    {
        peer.Link(0);
        ASSERT_TRUE(host.WaitFor("LINK 0 up"));
    }

    // An absolute path under the folder's Temp, as bytes in the form ring entries and the halvex
    // calls take.
    QByteArray TransferFile(const QString& name) const { return folder.file("Temp/" + name).toLocal8Bit(); }

    // Declared before host, so host is constructed with its path. Members are destroyed in
    // reverse: peer, then host, then the folder.
    TempProgramFolder folder;
    HostProcess host{folder.path()};
    NetworkManagerPeer peer;
};

TEST_F(Zek1HostTest, WritesTheHostFilesAndServesTheLinkInTemp)
{
    // Keys are types and values are channels: type 702 on channel 0 reads back "0".
    EXPECT_EQ(ReadFromIniFile("DDEChannel", "702", "", CurrentNwmFile), "0");
    EXPECT_EQ(ReadFromIniFile("ZEK1", "RunName", "", IntercomFile), "ZEK1 Alarm Manager");
    EXPECT_EQ(ReadFromIniFile("Main", "OEMHandle", "", "\\Oem.inf"), "0");
    // The link's socket file is there while the host runs.
    EXPECT_TRUE(QFile::exists(folder.file("Temp/ZEK1 Alarm Manager.dde")));
}

TEST(Zek1HostOptions, ChannelsOemAndRunNameGoIntoTheHostFiles)
{
    TempProgramFolder folder;
    HostProcess host(folder.path());
    // One --channel value can hold a comma list: "1=701,2=507" registers channel 1 for type 701
    // and channel 2 for type 507.
    ASSERT_TRUE(host.Start({"--channel", "0=702", "--channel", "1=701,2=507", "--oem", "4", "--run-name", "Other"}));
    EXPECT_EQ(ReadFromIniFile("DDEChannel", "702", "", CurrentNwmFile), "0");
    EXPECT_EQ(ReadFromIniFile("DDEChannel", "701", "", CurrentNwmFile), "1");
    EXPECT_EQ(ReadFromIniFile("DDEChannel", "507", "", CurrentNwmFile), "2");
    EXPECT_EQ(ReadFromIniFile("ZEK1", "RunName", "", IntercomFile), "Other");
    EXPECT_EQ(ReadFromIniFile("Main", "OEMHandle", "", "\\Oem.inf"), "4");
    EXPECT_GE(host.IndexOf("CHANNEL 2 type=507"), 0);
}

TEST_F(Zek1HostTest, PollsALinkedChannelWithANewTextEachTime)
{
    LinkPeer();
    ASSERT_TRUE(PumpUntil([&] { return peer.PollsSeen() >= 3; }));
    // Each poll carries a new number, so the text after "?1" is "?2".
    EXPECT_EQ(peer.received.at(peer.received.indexOf("?1") + 1), "?2");
    // With an empty ring the peer answers "+?2". The host prints the poll before its reply.
    ASSERT_TRUE(host.WaitFor("REPLY 0 +?2"));
    EXPECT_LT(host.IndexOf("POLL 0 ?2"), host.IndexOf("REPLY 0 +?2"));
}

TEST(Zek1HostQuietPolls, LeavesOutPollsAndEmptyRingRepliesButStillPolls)
{
    TempProgramFolder folder;
    HostProcess host(folder.path());
    NetworkManagerPeer peer;
    ASSERT_TRUE(host.Start({"--quiet-polls"}));
    peer.Link(0);
    ASSERT_TRUE(PumpUntil([&] { return peer.PollsSeen() >= 3; }));
    // The send's reply shows output still flows, so the zero counts below are not merely output
    // not yet read.
    host.Script("send 0 X");
    ASSERT_TRUE(host.WaitFor("REPLY 0 NAK:X"));
    EXPECT_EQ(host.Count("POLL "), 0);
    EXPECT_EQ(host.Count("REPLY 0 +"), 0);
}

TEST_F(Zek1HostTest, StopsPollingWhenTheLinkIsDropped)
{
    LinkPeer();
    ASSERT_TRUE(PumpUntil([&] { return peer.PollsSeen() >= 1; }));
    // Link mode 0 drops the link.
    peer.rx.SetLinkMode(0);
    ASSERT_TRUE(host.WaitFor("LINK 0 down"));
    PumpFor(100); // a poll already on its way may still arrive
    // Once the stray poll has had time to land, the count must stay the same over the next 300 ms.
    const int polls = host.Count("POLL 0 ");
    PumpFor(300);
    EXPECT_EQ(host.Count("POLL 0 "), polls);
}

TEST_F(Zek1HostTest, PrintsTheRecordsOfATransferFileThenAcknowledgesItsEntry)
{
    const QByteArray file = TransferFile("123.KVN");
    // All 33 slots zero. Record 1 is printed with no data field, and record 2 shows only its one
    // set slot, "data=3:7".
    std::array<qint32, 33> data{};
    // ActiveBit on the input prints active=1. The byte 0xC7 and the quotes in the text come out
    // escaped as \xC7 and \".
    halvex::WriteNWMData(file, 1, static_cast<qint32>(halvex::MakeInputNumber(33, 2, 17, 4) | halvex::ActiveBit),
                         data.data(), 25, "Smoke \xC7 \"A\"", "Detector\\1", "", -1);
    data[3] = 7;
    halvex::WriteNWMData(file, 2, halvex::MakeInputNumber(1, 0, 100, 15), data.data(), 33, "", "", "Zone 1|2", 0);
    // Log and attribute records are appended after the two events and are printed in that order.
    halvex::LogMessageToZEK1(9, 0, "KVNNWM NWM started [v1.0.0]", file, 3);
    halvex::NwmForceEvmAttribute(file, halvex::MakeInputNumber(1, 0, 100, 15), 13, 1);
    // The file entry first, then a plain entry whose acknowledgement marks the end of the run.
    peer.ring = {"NTX:" + file, "VQ7:NWMOFFSET"};
    LinkPeer();

    ASSERT_TRUE(host.WaitFor("ACK 0 MAK:VQ7:NWMOFFSET"));
    // "+?" shows the ring is empty.
    ASSERT_TRUE(host.WaitFor("REPLY 0 +?"));
    EXPECT_THAT(host.From("ENTRY 0"),
                ElementsAre("ENTRY 0 NTX:" + file,
                            "RECORD 0 EVENT kind=1 input=33-2-17/4 active=1 state=-1 text1=\"Smoke \\xC7 \\\"A\\\"\" "
                            "text2=\"Detector\\\\1\" text3=\"\" slots=25",
                            "RECORD 0 EVENT kind=2 input=1-0-100/15 active=0 state=0 text1=\"\" text2=\"\" "
                            "text3=\"Zone 1|2\" slots=33 data=3:7",
                            "LOG 0 kind=9 op=3 \"KVNNWM NWM started [v1.0.0]\"",
                            "RECORD 0 ATTRIBUTE input=1-0-100/15 active=0 attribute=13 value=1",
                            "ACK 0 MAK:NTX:" + file, "ENTRY 0 VQ7:NWMOFFSET", "ACK 0 MAK:VQ7:NWMOFFSET"));
    // Gone because the peer deletes the file on the acknowledgement.
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(file)));
    // Exactly one acknowledgement reached the peer while answering was on.
    EXPECT_EQ(peer.received.count("MAK:NTX:" + file), 1);
}

TEST_F(Zek1HostTest, AnEntryShownAgainBeforeItsAcknowledgementLandsIsNotReadTwice)
{
    const QByteArray file = TransferFile("124.KVN");
    halvex::LogMessageToZEK1(9, 0, "once", file, 3);
    peer.ring = {"NTX:" + file};
    // The first acknowledgement is lost, so the entry is shown again. The host acknowledges it
    // twice but prints its log record once.
    peer.acknowledgementsMissed = 1;
    LinkPeer();

    ASSERT_TRUE(PumpUntil([&] { return peer.ring.isEmpty(); }));
    EXPECT_EQ(host.Count("ACK 0 MAK:NTX:" + file), 2);
    EXPECT_EQ(host.Count("LOG 0 kind=9 op=3 \"once\""), 1);
}

// A transfer file the host cannot read whole is reported once and left
// with the network manager, unacknowledged, however often it is shown.
struct UnreadableCase {
    const char* name;
    QByteArray contents; // empty: the file is missing
    const char* error;
};

// The fixture's running host, with one UnreadableCase per instance.
class Zek1HostUnreadable : public Zek1HostTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(Zek1HostUnreadable, ReportsOnceAndHoldsTheEntry)
{
    const QByteArray file = TransferFile("77.KVN");
    // Empty contents leave the file unwritten, which makes it missing.
    if (!GetParam().contents.isEmpty())
        folder.write("Temp/77.KVN", GetParam().contents);
    peer.ring = {"NTX:" + file};
    LinkPeer();

    ASSERT_TRUE(host.WaitFor("HELD 0 NTX:" + file));
    // Three showings prove the entry is held, not dropped, while the single ERROR proves it is
    // reported only once.
    ASSERT_TRUE(PumpUntil([&] { return host.Count("ENTRY 0 ") >= 3; })) << "the entry is shown again";
    EXPECT_EQ(host.Count("ERROR 0 "), 1);
    EXPECT_THAT(host.From("ERROR 0 ").first().toStdString(), ::testing::HasSubstr(GetParam().error));
    EXPECT_EQ(host.Count("ACK "), 0);
    EXPECT_EQ(peer.ring.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Zek1HostUnreadable,
    ::testing::Values(UnreadableCase{"Missing", {}, "File not found"},
                      UnreadableCase{"BadRecord", "LOG|9|0|3|fine\r\nLOG|9|zero|3|bad\r\n", "line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The host takes none of a file it cannot read whole, so the good records
// of such a file are printed once: when the mended file is acknowledged.
TEST_F(Zek1HostTest, TakesTheGoodRecordsOfAFileWithABadOneOnlyOnceItIsMended)
{
    const QByteArray file = TransferFile("78.KVN");
    // The good LOG line comes before an EVENT line too short to be a record.
    folder.write("Temp/78.KVN", "LOG|9|0|3|first\r\nEVENT|1\r\n");
    peer.ring = {"NTX:" + file};
    LinkPeer();
    ASSERT_TRUE(host.WaitFor("HELD 0 "));
    // Right after the ENTRY line come ERROR and HELD, with no LOG line between. Nothing of the
    // file was taken.
    EXPECT_THAT(host.From("ENTRY 0 ").mid(1, 2),
                ElementsAre(::testing::Truly([](const QByteArray& l) { return l.startsWith("ERROR 0 "); }),
                            ::testing::Truly([](const QByteArray& l) { return l.startsWith("HELD 0 "); })));

    rt::WriteFileAtomically(folder.file("Temp/78.KVN"), "LOG|9|0|3|first\r\n"); // never seen half-written
    ASSERT_TRUE(host.WaitFor("ACK 0 MAK:NTX:" + file));
    // The good record is printed only by the read of the mended file.
    EXPECT_EQ(host.Count("LOG 0 kind=9 op=3 \"first\""), 1);
    EXPECT_TRUE(PumpUntil([&] { return peer.ring.isEmpty(); }));
}

TEST_F(Zek1HostTest, SendsAScriptTextAndPrintsTheAnswer)
{
    LinkPeer();
    host.Script("send 0 NWM:ECHO");
    host.Script("send 0 A\\x01 \\\"B\\\\");
    // The second send's reply is waited for; the first send's lines are then expected already
    // printed.
    ASSERT_TRUE(host.WaitFor("REPLY 0 NAK:A"));
    EXPECT_GE(host.IndexOf("SEND 0 NWM:ECHO"), 0);
    EXPECT_GE(host.IndexOf("REPLY 0 NAK:NWM:ECHO"), 0);
    EXPECT_GE(host.IndexOf("REPLY 0 NAK:A\\x01 \\\"B\\\\"), 0);
    EXPECT_TRUE(peer.received.contains(QByteArray("A\x01 \"B\\")));
}

TEST_F(Zek1HostTest, WritesACommandFileThatTheLibraryReadsAndSendsItsName)
{
    LinkPeer();
    // " ; " splits the line into two records, while the ';' inside the quoted text1 stays text. In
    // record 2, "\x7C" in text3 is unescaped and reads back as "x|y".
    host.Script("mtx 0 action=15 input=1-0-100/15 p1=1 p6=6 sub=101 node=33 text1=\"Zone 1; hall\" ; "
                "s0=-7 switch=1 text3=\"x\\x7Cy\"");
    ASSERT_TRUE(host.WaitFor("REPLY 0 NAK:MTX:"));
    // mid(7) drops "SEND 0 ", leaving "MTX:" and the path. mid(4) below drops "MTX:".
    const QByteArray sent = host.From("SEND 0 MTX:").first().mid(7);
    ASSERT_TRUE(peer.received.contains(sent));
    const QByteArray path = sent.mid(4);
    EXPECT_GE(host.IndexOf("MTXFILE 0 " + path + " records=2"), 0);

    ASSERT_EQ(halvex::GetNWMNumber(path), 2);
    halvex::DatArray dat{};
    QByteArray text64, text40a, text40b;
    halvex::GetNWMData(path, 1, dat, text64, text40a, text40b);
    // Record 1 maps action to slot 8, input to slot 9 (525903 for 1-0-100/15), p1 to 13, p6 to 18,
    // sub to 20 and node to 21.
    EXPECT_EQ(dat[8], 15);
    EXPECT_EQ(dat[9], 525903);
    EXPECT_EQ(dat[13], 1);
    EXPECT_EQ(dat[18], 6);
    EXPECT_EQ(dat[20], 101);
    EXPECT_EQ(dat[21], 33);
    // Texts are compared trimmed of surrounding whitespace.
    EXPECT_EQ(text64.trimmed(), "Zone 1; hall");
    halvex::GetNWMData(path, 2, dat, text64, text40a, text40b);
    EXPECT_EQ(dat[0], -7);
    // Record 2 sets no action, so slot 8 reads 0. s0 goes to slot 0 and switch to slot 12.
    EXPECT_EQ(dat[8], 0);
    EXPECT_EQ(dat[12], 1);
    EXPECT_EQ(text64.trimmed(), "");
    EXPECT_EQ(text40b.trimmed(), "x|y");
}

TEST_F(Zek1HostTest, RejectsAMalformedMtxLineAndSendsNothing)
{
    // Among the refused lines: p1=2147483648 is one past the largest qint32, and text2 is 41
    // characters long.
    const char* lines[] = {
        "mtx 0 bogus=1",
        "mtx 0 action=1 s8=2",
        "mtx 0 input=4096-0-0/0",
        "mtx 0 p1=2147483648",
        "mtx 0 p1=12x",
        "mtx 0 text2=\"12345678901234567890123456789012345678901\"",
        "mtx 0 text1=\"open",
        "mtx 0 action",
        "mtx x action=1",
    };
    for (const char* line : lines)
        host.Script(line);
    // Script lines are handled in order. Once "SEND 0 after" shows, every line before it has been
    // handled, each with exactly one error and no file.
    host.Script("send 0 after");
    ASSERT_TRUE(host.WaitFor("SEND 0 after"));
    EXPECT_EQ(host.Count("ERROR - script line "), static_cast<int>(std::size(lines)));
    EXPECT_EQ(host.Count("MTXFILE"), 0);
}

TEST_F(Zek1HostTest, WritesInitIntoTheTransmitLabelOfTheChannelsClient)
{
    // Every text the label takes: the answer to a poll still on its way
    // may replace the INIT before the test looks.
    QByteArrayList taken;
    // Declared after taken, so the connection ends with watch before taken is destroyed.
    QObject watch;
    QObject::connect(&peer.tx, &Label::Change, &watch, [&] { taken << peer.tx.Caption(); });
    LinkPeer();
    host.Script("init 0");
    ASSERT_TRUE(PumpUntil([&] { return taken.contains("NWM:INIT"); })) << taken.join(' ').constData();
    EXPECT_TRUE(host.WaitFor("INIT 0"));

    peer.rx.SetLinkMode(0); // as after a lost contact: the conversation stays
    ASSERT_TRUE(host.WaitFor("LINK 0 down"));
    // The caption and the list are cleared so a second INIT is seen afresh. It is written even
    // though the link is down.
    peer.tx.SetCaption("");
    taken.clear();
    host.Script("init 0");
    ASSERT_TRUE(PumpUntil([&] { return taken.contains("NWM:INIT"); })) << taken.join(' ').constData();

    // Channel 5 was never registered.
    host.Script("init 5");
    ASSERT_TRUE(host.WaitFor("ERROR 5 "));
}

// A network manager drops the link when the host falls silent past its
// time-out, and links again only when the host asks. The host asks every
// network manager that leaves its polls unanswered, whether it dropped the
// link or answers nothing, and only those.
TEST_F(Zek1HostTest, AsksANetworkManagerThatLeavesItsPollsUnansweredToLinkAgain)
{
    struct Case {
        const char* what;
        std::function<void(NetworkManagerPeer&)> arrange;
        bool asked;
    };
    const Case cases[] = {
        {"answers every poll", [](NetworkManagerPeer&) {}, false},
        {"dropped the link", [](NetworkManagerPeer& p) { p.rx.SetLinkMode(0); }, true},
        {"answers nothing", [](NetworkManagerPeer& p) { p.answering = false; }, true},
    };
    // Held by pointer: each peer's labels are QObjects, and the connection below reads peers[i].
    std::vector<std::unique_ptr<NetworkManagerPeer>> peers;
    std::vector<QByteArrayList> taken(std::size(cases));
    QObject watch;
    for (size_t i = 0; i < std::size(cases); ++i) {
        peers.push_back(std::make_unique<NetworkManagerPeer>());
        NetworkManagerPeer& p = *peers.back();
        // watch is declared after peers and taken, so these connections end first.
        QObject::connect(&p.tx, &Label::Change, &watch, [&, i] { taken[i] << peers[i]->tx.Caption(); });
        const QByteArray channel = QByteArray::number(qsizetype(i));
        p.Link(int(i));
        ASSERT_TRUE(host.WaitFor("LINK " + channel + " up")) << cases[i].what;
        // Arranged only after the link is up: case 1 then drops it, and case 2 stops answering.
        cases[i].arrange(p);
    }
    // Up to 60000 ms, because the host asks only once polls go unanswered past its time-out. On
    // failure, the last 300 characters of each list are shown.
    ASSERT_TRUE(PumpUntil([&] { return taken[1].contains("NWM:INIT") && taken[2].contains("NWM:INIT"); }, 60000))
        << taken[1].join(' ').right(300).constData() << " | " << taken[2].join(' ').right(300).constData();
    // The host's own line of an INIT comes on its output, which a busy
    // machine may deliver after the label's change: waited for.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QByteArray said = "INIT " + QByteArray::number(qsizetype(i));
        // The peer that answers every poll must never get an INIT, nor may the host print one for
        // it.
        EXPECT_EQ(taken[i].contains("NWM:INIT"), cases[i].asked) << cases[i].what;
        if (cases[i].asked)
            EXPECT_TRUE(host.WaitFor(said)) << cases[i].what;
        else
            EXPECT_LT(host.IndexOf(said), 0) << cases[i].what;
    }
}

TEST_F(Zek1HostTest, FallsSilentForTheGivenTime)
{
    LinkPeer();
    ASSERT_TRUE(PumpUntil([&] { return peer.PollsSeen() >= 1; }));
    host.Script("silent 0.5");
    ASSERT_TRUE(host.WaitFor("SILENT 0.5"));
    PumpFor(60); // a poll already on its way may still arrive
    const int texts = static_cast<int>(peer.received.size());
    QElapsedTimer silence;
    silence.start();
    ASSERT_TRUE(host.WaitFor("RESUME"));
    // The timer starts only after SILENT was read and 60 ms pumped, so less than the full 0.5 s is
    // measured. 350 ms leaves room for that.
    EXPECT_GE(silence.elapsed(), 350);
    EXPECT_EQ(peer.received.size(), texts);
    const int resumed = host.IndexOf("RESUME");
    // The first poll after the SILENT line must be absent or come after RESUME.
    const int pollAfterSilent = host.IndexOf("POLL 0 ", host.IndexOf("SILENT"));
    EXPECT_TRUE(pollAfterSilent < 0 || pollAfterSilent > resumed) << "polled while silent";
    // Polling starts again after RESUME.
    ASSERT_TRUE(host.WaitFor("POLL 0 ", resumed));
}

TEST(Zek1HostRun, EndsAfterTheGivenTimeAndRemovesTheSocket)
{
    TempProgramFolder folder;
    HostProcess host(folder.path());
    // After 0.3 s the host ends on its own with status 0, prints "QUIT time" and removes its
    // socket file.
    ASSERT_TRUE(host.Start({"--quit-after", "0.3"}));
    ASSERT_TRUE(PumpUntil([&] { return host.Process().state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(host.Process().exitCode(), 0);
    EXPECT_GE(host.IndexOf("QUIT time"), 0);
    EXPECT_FALSE(QFile::exists(folder.file("Temp/ZEK1 Alarm Manager.dde")));
}

// A site's first run names a folder that is not there yet: it is made,
// and the channels are registered on that very run.
TEST(Zek1HostRun, ANewProgramFolderIsMadeAndItsChannelsRegisteredOnTheFirstRun)
{
    TempProgramFolder parent;
    // A folder two levels below the parent, which does not exist yet.
    const QString home = parent.file("site/zek1");
    HostProcess host(home);
    ASSERT_TRUE(host.Start({"--channel", "3=702"}));
    EXPECT_GE(host.IndexOf("CHANNEL 3 type=702"), 0) << host.From("").join('\n').constData();
    EXPECT_LT(host.IndexOf("ERROR"), 0) << host.From("").join('\n').constData();
    QFile current(home + "/Temp/Current.Nwm");
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    // The raw bytes show the section and key written with CRLF line ends.
    EXPECT_TRUE(current.readAll().contains("[DDEChannel]\r\n702=3\r\n"));
    EXPECT_TRUE(QFile::exists(home + "/Temp/ZEK1 Alarm Manager.dde"));
}

TEST(Zek1HostRun, AHostFileThatCannotBeWrittenIsReportedAndTheLinkStillServed)
{
    TempProgramFolder folder;
    // A directory where the file should be makes Current.Nwm unwritable.
    QDir(folder.path()).mkpath("Temp/Current.Nwm");
    HostProcess host(folder.path());
    ASSERT_TRUE(host.Start({"--channel", "4=701"}));
    EXPECT_GE(host.IndexOf("ERROR - cannot write Temp/Current.Nwm [DDEChannel] 701: "), 0);
    // The failed channel is not announced, while the Intercom file is still written.
    EXPECT_LT(host.IndexOf("CHANNEL 4"), 0);
    EXPECT_EQ(ReadFromIniFile("ZEK1", "RunName", "", IntercomFile), "ZEK1 Alarm Manager");
}

// A second host started on a folder that another serves ends at once,
// saying why, and leaves the running site's host files as they were: the
// same bytes, the same file (a rewrite replaces it), the same time.
TEST(Zek1HostRun, ASecondHostOnAServedFolderEndsAndChangesNothing)
{
    TempProgramFolder folder;
    HostProcess first(folder.path());
    ASSERT_TRUE(first.Start({"--channel", "0=702", "--oem", "3"}));
    struct Kept {
        QByteArray bytes;
        ino_t inode;
        timespec modified;
    };
    // fstat on the open handle gives the inode and time of the very file whose bytes were read.
    const auto keep = [&](const char* name) {
        QFile file(folder.file(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        struct stat info {};
        EXPECT_EQ(::fstat(file.handle(), &info), 0) << name;
        return Kept{file.readAll(), info.st_ino, info.st_mtim};
    };
    const char* const files[] = {"Temp/Current.Nwm", "Temp/Intercom.Zek", "Oem.inf"};
    std::vector<Kept> before;
    for (const char* name : files)
        before.push_back(keep(name));

    QProcess second;
    // Started directly rather than through HostProcess, so its exit status and standard error can
    // be read.
    second.start(HostBinary(), {"--home", folder.path(), "--channel", "1=701", "--oem", "5", "--run-name", "Other"});
    ASSERT_TRUE(second.waitForFinished(WaitMs(30000)));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // Status 1, where a refused command line gives 2.
    EXPECT_EQ(second.exitCode(), 1);
    const QByteArray error = second.readAllStandardError();
    EXPECT_TRUE(error.contains("zek1host: Another host link server is listening on "
                               + QFile::encodeName(folder.file("Temp/ZEK1 Alarm Manager.dde"))
                               + ": not started, the host files are left as they were\n"))
        << error.constData();

    for (size_t i = 0; i < std::size(files); ++i) {
        const Kept after = keep(files[i]);
        EXPECT_EQ(after.bytes, before[i].bytes) << files[i];
        EXPECT_EQ(after.inode, before[i].inode) << files[i];
        EXPECT_EQ(after.modified.tv_sec, before[i].modified.tv_sec) << files[i];
        EXPECT_EQ(after.modified.tv_nsec, before[i].modified.tv_nsec) << files[i];
    }
    EXPECT_EQ(first.Process().state(), QProcess::Running) << "the running host still serves";
    EXPECT_TRUE(QFileInfo(folder.file("Temp/ZEK1 Alarm Manager.dde")).exists());
}

// Each refusal says what is wrong, followed by the usage.
TEST(Zek1HostRun, RefusesBadOptions)
{
    TempProgramFolder folder;
    const struct {
        QStringList arguments;
        const char* says;
    } cases[] = {
        {{"--home", folder.path(), "--channel", "0:702"}, "--channel wants CHANNEL=TYPE"},
        {{"--home", folder.path(), "--poll-ms", "0"}, "--poll-ms wants"},
        {{"--home", folder.path(), "--quit-after", "soon"}, "--quit-after wants"},
        {{"--home", folder.path(), "extra"}, "unexpected argument \"extra\""},
        {{"--home", folder.path(), "--x"}, "Unknown option 'x'"},
        {{"--home"}, "Missing value after '--home'"},
        {{}, "no program folder"},
    };
    EnsureApplication();
    for (const auto& c : cases) {
        const std::string name = c.arguments.join(' ').toStdString();
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removing ZEK1_HOME leaves the cases without a --home value to depend on their arguments
        // alone.
        environment.remove("ZEK1_HOME");
        process.setProcessEnvironment(environment);
        process.start(HostBinary(), c.arguments);
        ASSERT_TRUE(process.waitForFinished(WaitMs(30000))) << name;
        // Status 2, the "zek1host: " prefix and the usage after a blank line match
        // RefuseCommandLine's output.
        EXPECT_EQ(process.exitCode(), 2) << name;
        const QByteArray error = process.readAllStandardError();
        EXPECT_TRUE(error.contains(c.says)) << name << '\n' << error.constData();
        EXPECT_TRUE(error.startsWith("zek1host: ")) << name << '\n' << error.constData();
        EXPECT_TRUE(error.contains("\n\nUsage: zek1host [options]\n")) << name << '\n' << error.constData();
    }
}

} // namespace

// A person trying the simulator finds the script's commands in --help, and
// nothing is started or made.
TEST(Zek1HostOptions, HelpListsTheScriptCommandsAndStartsNothing)
{
    TempProgramFolder folder;
    // The folder is removed first, so the check below shows --help made nothing.
    QDir(folder.path()).removeRecursively();
    QProcess host;
    host.start(HostBinary(), {"--help", "--home", folder.path()});
    ASSERT_TRUE(host.waitForFinished(WaitMs(30000)));
    EXPECT_EQ(host.exitCode(), 0);
    const QByteArray help = host.readAllStandardOutput();
    for (const char* command : {"--home", "send <ch> <text>", "mtx <ch> <records>", "init <ch>", "silent <seconds>",
                                "wait <seconds>", "quit "})
        EXPECT_TRUE(help.contains(command)) << command << '\n' << help.constData();
    EXPECT_FALSE(QFileInfo::exists(folder.path()));
}
