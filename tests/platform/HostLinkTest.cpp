/*
 * Tests a tab-separated, newline-ended line protocol that links a DdeClientLabel to a
 * HostLinkServer over a local socket. Codec tests check field escaping and the LineBuffer length
 * bound. ScriptedHost stands in for a host that answers only as a test tells it. The HostLinkTest
 * fixture wires the label to a server in a temporary program folder and records changes, faults
 * and SETs. Tests usually Listen first, then SetLinkMode(1), then pump the event loop until the
 * awaited state appears; a failed link surfaces as RuntimeError 282.
 */
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/hostlink/HostLinkCodec.h"
#include "platform/hostlink/HostLinkServer.h"
#include "platform/runtime/RuntimeError.h"
#include "support/DeadSocket.h"
#include "support/Pump.h"
#include "support/TempProgramFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The server's application name, and via socketPath the base name of the socket file under Temp;
// the label's LinkTopic is this plus "|frmDDE".
const QByteArray App = "ZEK1 Alarm Manager";
// The one item the fixture's label links to; other tests set neighbouring items to show they are
// not delivered to it.
const QByteArray Item = "labDDETXZEK1(2)";

// Each byte value 0..255 once, in order, so round trips cover tab, CR, LF, backslash, NUL and high
// bytes.
QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b += char(i);
    return b;
}

// ---- the line codec -------------------------------------------------------

struct FieldCase {
    QByteArray plain;
    QByteArray written;
};

// Each case is checked both ways: encoding gives the written form, and decoding it gives exactly
// one field equal to the plain text. Bytes above 0x7F pass unchanged, and an empty field decodes
// to one empty field, not to none.
TEST(HostLinkCodec, EscapesOnlyBackslashTabCrLf)
{
    const FieldCase cases[] = {
        {"plain", "plain"},
        {"a\tb", "a\\tb"},
        {"cr\rlf\n", "cr\\rlf\\n"},
        {"back\\slash", "back\\\\slash"},
        {"\\t", "\\\\t"},
        {"\xC7\xCA\x80\xFF", "\xC7\xCA\x80\xFF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostlink::EncodeField(c.plain), c.written) << c.plain.toStdString();
        QList<QByteArray> fields;
        QByteArray error;
        ASSERT_TRUE(hostlink::DecodeLine(c.written, fields, error)) << error.toStdString();
        EXPECT_EQ(fields, QList<QByteArray>{c.plain});
    }
    // After escaping, the only LF left is the terminator EncodeLine appends, so the line counts
    // exactly one.
    const QByteArray line = hostlink::EncodeLine({"DATA", "x", allBytes()});
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_TRUE(line.endsWith('\n'));
    QList<QByteArray> fields;
    QByteArray error;
    // DecodeLine takes a line without its terminator, hence chopped(1).
    ASSERT_TRUE(hostlink::DecodeLine(line.chopped(1), fields, error));
    EXPECT_EQ(fields, (QList<QByteArray>{"DATA", "x", allBytes()}));
}

TEST(HostLinkCodec, RejectsMalformedLines)
{
    // In order: a lone trailing backslash, an unknown escape, and a raw CR inside the line; each
    // must fail and give a reason.
    for (const QByteArray bad : {QByteArray("DATA\tx\tend\\"), QByteArray("DATA\tx\t\\q"), QByteArray("DATA\tx\r")}) {
        QList<QByteArray> fields;
        QByteArray error;
        EXPECT_FALSE(hostlink::DecodeLine(bad, fields, error)) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(HostLinkCodec, LineBufferHandsOutWholeLinesAndBoundsThem)
{
    hostlink::LineBuffer buffer;
    QByteArray line;
    buffer.Append("ACK\nDA");
    ASSERT_TRUE(buffer.TakeLine(line));
    EXPECT_EQ(line, "ACK");
    // "DA" stays buffered until "TA\n" completes it as "DATA".
    EXPECT_FALSE(buffer.TakeLine(line));
    buffer.Append("TA\n");
    ASSERT_TRUE(buffer.TakeLine(line));
    EXPECT_EQ(line, "DATA");
    // Exactly MaxLineLength pending bytes without a newline are still allowed; one more byte sets
    // Overflowed.
    buffer.Append(QByteArray(hostlink::MaxLineLength, 'x'));
    EXPECT_FALSE(buffer.Overflowed());
    buffer.Append("y");
    EXPECT_TRUE(buffer.Overflowed());
}

// ---- a host that does only what a test tells it ---------------------------

class ScriptedHost {
public:
    // Clearing a leftover socket file first lets listen succeed. Only the latest connection is
    // kept in socket, and every complete line is logged to lines before the optional answer
    // callback sees it.
    explicit ScriptedHost(const QString& path)
    {
        QLocalServer::removeServer(path);
        server.listen(path);
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            socket = server.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, [this] {
                buffer.Append(socket->readAll());
                QByteArray line;
                while (buffer.TakeLine(line)) {
                    lines.append(line);
                    if (answer)
                        answer(line);
                }
            });
        });
    }
    // socket is null until a client connects, so this needs a connection; flush pushes the bytes
    // without waiting for the event loop.
    void write(const QByteArray& bytes) { socket->write(bytes), socket->flush(); }

    QLocalServer server;
    QLocalSocket* socket = nullptr;
    hostlink::LineBuffer buffer;
    QList<QByteArray> lines;
    std::function<void(const QByteArray&)> answer;
};

// ---- the label against the host's server ----------------------------------

class HostLinkTest : public ::testing::Test {
protected:
    // Shared fixture: the label links to Item at App|frmDDE, and transmit is the label its
    // outgoing SETs come from and host pokes land in.
    HostLinkTest()
    {
        EnsureApplication();
        label.LinkTopic = App + "|frmDDE";
        label.LinkItem = Item;
        label.LinkTimeout = 20;
        label.SetTransmitLabel(&transmit);
        // Records the caption at every Change, so tests can count how many changes were raised.
        QObject::connect(&label, &Label::Change, [this] { changes.append(label.Caption()); });
        QObject::connect(&label, &DdeClientLabel::LinkFault, [this](const QByteArray& d) { faults.append(d); });
        // Each SET is kept as "item=value"; lastClient follows the conversation that last set or
        // advised, so tests address it.
        QObject::connect(&server, &HostLinkServer::ClientSet,
                         [this](int id, const QByteArray& item, const QByteArray& value) {
                             sets.append(item + '=' + value);
                             lastClient = id;
                         });
        QObject::connect(&server, &HostLinkServer::ClientAdvised, [this](int id, const QByteArray&) { lastClient = id; });
    }

    // Resolves to "<folder>/Temp/<App>.dde", the path the server must report and fake hosts listen
    // on.
    QString socketPath() const { return folder.file("Temp/" + QString::fromLatin1(App) + ".dde"); }

    // A failed ASSERT here only returns from this helper; the test records the failure but keeps
    // running.
    void listenAndLink()
    {
        ASSERT_TRUE(server.Listen(folder.path())) << server.ErrorString().toStdString();
        label.SetLinkMode(1);
        ASSERT_EQ(label.LinkMode(), 1);
    }

    // Returns the error number SetLinkMode(1) throws, checking its description each time, or 0
    // when linking succeeded.
    int linkError()
    {
        try {
            label.SetLinkMode(1);
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.description(), "No foreign application responded to a DDE initiate");
            return e.number();
        }
        return 0;
    }

    TempProgramFolder folder;
    HostLinkServer server{App, "frmDDE"};
    DdeClientLabel label;
    Label transmit;
    QList<QByteArray> changes, faults, sets;
    int lastClient = 0;
};

// The socket's permission bits must be exactly 0600: read and write for the owner, nothing for
// group or others.
TEST_F(HostLinkTest, SocketIsPrivateToItsUser)
{
    ASSERT_TRUE(server.Listen(folder.path()));
    EXPECT_EQ(server.SocketPath(), socketPath());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HostLinkTest, LinkTakesTheCurrentValueAsOneChange)
{
    // Set before linking, so the value is delivered during SetLinkMode itself.
    server.SetItem(Item, "?poll 1");
    listenAndLink();
    EXPECT_EQ(label.Caption(), "?poll 1") << "the value is there when SetLinkMode returns";
    EXPECT_EQ(changes, QList<QByteArray>{"?poll 1"});
    EXPECT_EQ(server.AdvisedItems(lastClient), QList<QByteArray>{Item});

    // Linking again to an unchanged value raises nothing.
    label.SetLinkMode(0);
    // The caption already equals the value, so relinking raises no Change.
    label.SetLinkMode(1);
    EXPECT_EQ(label.LinkMode(), 1);
    EXPECT_EQ(changes.size(), 1);
}

TEST_F(HostLinkTest, NoServerFailsWith282)
{
    // No socket file exists at all.
    EXPECT_EQ(linkError(), 282);
    EXPECT_EQ(label.LinkMode(), 0);

    // A socket file left behind by a host that is gone refuses the same way.
    ASSERT_TRUE(LeaveDeadSocket(socketPath()));
    EXPECT_EQ(linkError(), 282);

    // ...and the server clears it away when it starts.
    listenAndLink();
}

TEST_F(HostLinkTest, RefusedTopicOrItemFailsWith282)
{
    // A server for another topic refuses INITIATE for frmDDE.
    HostLinkServer other{App, "otherTopic"};
    ASSERT_TRUE(other.Listen(folder.path()));
    EXPECT_EQ(linkError(), 282);
    other.Close();

    // This host accepts the conversation but refuses the ADVISE, so failing at the item stage also
    // gives 282 and mode 0.
    ScriptedHost host(socketPath());
    host.answer = [&](const QByteArray& line) {
        host.write(line.startsWith("INITIATE") ? "ACK\n" : "NACK\tno such item\n");
    };
    EXPECT_EQ(linkError(), 282);
    EXPECT_EQ(label.LinkMode(), 0);
}

TEST_F(HostLinkTest, SilentHostFailsWithinTheLinkTimeout)
{
    ScriptedHost host(socketPath()); // accepts, never answers
    // With 3 the link must fail no sooner than 280 ms and well before 1500 ms; only INITIATE is
    // sent, as the label waits for its answer before advising.
    label.LinkTimeout = 3;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(linkError(), 282);
    EXPECT_GE(clock.elapsed(), 280);
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(host.lines, QList<QByteArray>{"INITIATE\tfrmDDE"});
}

TEST_F(HostLinkTest, ApplicationNameCannotLeaveTheTempFolder)
{
    // A "../" in the application part would lead the path out of Temp, and a topic without "|" has
    // no application part; both fail without linking.
    label.LinkTopic = "../ZEK1 Alarm Manager|frmDDE";
    EXPECT_EQ(linkError(), 282);
    label.LinkTopic = "no bar here";
    EXPECT_EQ(linkError(), 282);
}

TEST_F(HostLinkTest, EveryValueArrivesOnceEachInOrder)
{
    listenAndLink();
    server.SetItem(Item, "A");
    server.SetItem(Item, "B");
    server.SetItem(Item, "C");
    // An item this label never advised; it must not show up as a fourth change.
    server.SetItem("labDDETXZEK1(5)", "not ours");
    ASSERT_TRUE(PumpUntil([&] { return changes.size() >= 3; }));
    // Extra pumping after the third change gives duplicates or strays time to appear.
    PumpFor(30);
    EXPECT_EQ(changes, (QList<QByteArray>{"A", "B", "C"}));
}

// A change is raised only when the arriving text differs from the current caption, so a repeat
// counts again only once a handler has blanked the label.
TEST_F(HostLinkTest, SameTextTwiceChangesOnlyWhenTheLabelWasBlankedMeanwhile)
{
    server.SetItem(Item, "?1");
    listenAndLink();
    changes.clear();
    server.SetItem(Item, "?2");
    server.SetItem(Item, "?2");
    PumpFor(50);
    EXPECT_EQ(changes, QList<QByteArray>{"?2"}) << "an unchanged text is no change";

    // A handler that blanks the label after each text sees both.
    QList<QByteArray> handled;
    QObject::connect(&label, &Label::Change, [&] {
        if (!label.Caption().isEmpty()) {
            handled.append(label.Caption());
            // Blanking raises another Change; the isEmpty check keeps the handler from recording
            // or recursing on it.
            label.SetCaption("");
        }
    });
    server.SetItem(Item, "?3");
    server.SetItem(Item, "?3");
    ASSERT_TRUE(PumpUntil([&] { return handled.size() == 2; }));
    EXPECT_EQ(handled, (QList<QByteArray>{"?3", "?3"}));
}

TEST_F(HostLinkTest, TransmitLabelIsSetAtTheHostAndPokedByIt)
{
    listenAndLink();
    transmit.SetCaption("NAK:OPH:3");
    ASSERT_TRUE(PumpUntil([&] { return !sets.isEmpty(); }));
    // The host sees the transmit label under the item name "labDDETX", not under the linked item.
    EXPECT_EQ(sets, QList<QByteArray>{"labDDETX=NAK:OPH:3"});
    EXPECT_EQ(server.ClientItem(lastClient, "labDDETX"), "NAK:OPH:3");

    // The poke lands in the transmit label, whose change is sent back as a SET, so the host's copy
    // follows; an unknown client id makes Poke return false.
    ASSERT_TRUE(server.Poke(lastClient, "labDDETX", "NWM:INIT"));
    ASSERT_TRUE(PumpUntil([&] { return transmit.Caption() == "NWM:INIT"; }));
    ASSERT_TRUE(PumpUntil([&] { return server.ClientItem(lastClient, "labDDETX") == "NWM:INIT"; }));
    EXPECT_FALSE(server.Poke(lastClient + 100, "labDDETX", "x"));
}

TEST_F(HostLinkTest, EveryByteSurvivesBothWays)
{
    listenAndLink();
    // Holds every byte that needs escaping plus all 256 byte values; neither direction may raise a
    // fault.
    const QByteArray value = "tab\tcr\rlf\nback\\" + allBytes();
    server.SetItem(Item, value);
    ASSERT_TRUE(PumpUntil([&] { return label.Caption() == value; }));
    transmit.SetCaption(value);
    ASSERT_TRUE(PumpUntil([&] { return server.ClientItem(lastClient, "labDDETX") == value; }));
    EXPECT_TRUE(faults.isEmpty());
}

TEST_F(HostLinkTest, ServerClosingDropsTheLinkAfterItsLastValue)
{
    listenAndLink();
    // A value set right before Close must still arrive before the link drops to mode 0.
    server.SetItem(Item, "last words");
    server.Close();
    ASSERT_TRUE(PumpUntil([&] { return label.LinkMode() == 0; }));
    EXPECT_EQ(label.Caption(), "last words");

    // Back again: the link can be made anew.
    listenAndLink();
}

// The watchdog drops the link; the host must still be able to write
// "NWM:INIT" into the transmit label, whose handler links again.
TEST_F(HostLinkTest, HostReachesTheTransmitLabelAfterTheLinkWasDropped)
{
    listenAndLink();
    // Kept because later SETs move lastClient; unlinking clears the advise while the conversation
    // stays open for pokes.
    const int client = lastClient;
    label.SetLinkMode(0);
    ASSERT_TRUE(PumpUntil([&] { return server.AdvisedItems(client).isEmpty(); }));
    server.SetItem(Item, "?while unlinked");
    PumpFor(30);
    // Nothing set while unlinked reaches the label.
    EXPECT_NE(label.Caption(), "?while unlinked");

    // The program's handler runs before the label's own sender.
    label.SetTransmitLabel(nullptr);
    QObject::connect(&transmit, &Label::Change, [&] {
        if (transmit.Caption() != "NWM:INIT")
            return;
        transmit.SetCaption("");
        label.SetLinkMode(0);
        label.SetLinkMode(1);
    });
    label.SetTransmitLabel(&transmit);
    ASSERT_TRUE(server.Poke(client, "labDDETX", "NWM:INIT"));
    ASSERT_TRUE(PumpUntil([&] { return label.LinkMode() == 1; }));
    EXPECT_EQ(label.Caption(), "?while unlinked");
    EXPECT_EQ(transmit.Caption(), "");
    // Waits for the host to hold "" and at least one SET, then pumps again to check no later SET
    // overwrote it.
    ASSERT_TRUE(PumpUntil([&] { return server.ClientItem(client, "labDDETX") == "" && !sets.isEmpty(); }));
    PumpFor(30);
    EXPECT_EQ(server.ClientItem(client, "labDDETX"), "") << "the host is left with the label's last text";
}

// A host that has stopped reading would have the label's values pile up
// in the program: past the bound the link is dropped with a fault that
// names the host's socket.
TEST_F(HostLinkTest, AHostThatReadsNothingHasTheLinkDroppedWithAFault)
{
    // The host acks INITIATE and ADVISE, sending one value, and then stops reading: readyRead is
    // detached and the read buffer shrinks so unread data backs up.
    ScriptedHost host(socketPath());
    host.answer = [&](const QByteArray& line) {
        if (line.startsWith("INITIATE"))
            host.write(hostlink::EncodeLine({"ACK"}));
        else if (line.startsWith("ADVISE"))
            host.write(hostlink::EncodeLine({"ACK"}) + hostlink::EncodeLine({"DATA", Item, "linked"}));
    };
    label.SetLinkMode(1);
    ASSERT_EQ(label.LinkMode(), 1);
    QObject::disconnect(host.socket, &QLocalSocket::readyRead, nullptr, nullptr);
    host.socket->setReadBufferSize(1);

    // Each value starts with its index, so every SetCaption is a change and is sent; the 64 MiB
    // cap ends the loop if no fault ever comes.
    qint64 sent = 0;
    for (int i = 0; faults.isEmpty() && sent < 64 * 1024 * 1024; ++i) {
        const QByteArray value = QByteArray::number(i) + QByteArray(4096, 'v');
        transmit.SetCaption(value);
        sent += value.size();
    }
    ASSERT_EQ(faults.size(), 1) << sent << " bytes sent and the link still up";
    // Exactly one fault, naming the socket path, and the link is down.
    EXPECT_TRUE(faults[0].startsWith("The host at " + socketPath().toLocal8Bit() + " reads nothing sent to it"))
        << faults[0].constData();
    EXPECT_EQ(label.LinkMode(), 0);
}

// A host that starts anew has no connection to write "NWM:INIT" into; the
// label finds it again by itself, announces its item and waits to be asked.
struct AnnouncingHostLinkTest : HostLinkTest {
    // Adds announce recording and a transmit handler that answers NWM:INIT by blanking and
    // relinking.
    AnnouncingHostLinkTest()
    {
        QObject::connect(&server, &HostLinkServer::ClientAnnounced, [this](int id, const QByteArray& item) {
            announced.append(item);
            lastClient = id;
        });
        // The program's INIT handler: blank the label and link again.
        QObject::connect(&transmit, &Label::Change, [this] {
            if (transmit.Caption() != "NWM:INIT")
                return;
            transmit.SetCaption("");
            label.SetLinkMode(0);
            label.SetLinkMode(1);
        });
    }
    // One announce interval and some slack.
    bool waitForAnnouncement() { return PumpUntil([&] { return !announced.isEmpty(); }, 30000); }

    QList<QByteArray> announced;
};

// After a restart the label connects and announces its item but does not advise until the host
// pokes NWM:INIT and the handler relinks.
TEST_F(AnnouncingHostLinkTest, AfterTheHostRestartsTheLabelAnnouncesItselfAndLinksWhenAsked)
{
    listenAndLink();
    server.Close(); // the host ends...
    ASSERT_TRUE(PumpUntil([&] { return label.LinkMode() == 0; }));
    ASSERT_TRUE(server.Listen(folder.path())); // ...and starts again
    server.SetItem(Item, "?1");

    ASSERT_TRUE(waitForAnnouncement());
    EXPECT_EQ(announced, QList<QByteArray>{Item});
    EXPECT_EQ(server.AnnouncedItem(lastClient), Item);
    EXPECT_TRUE(server.AdvisedItems(lastClient).isEmpty()) << "it never advises on its own";
    EXPECT_EQ(label.LinkMode(), 0);

    ASSERT_TRUE(server.Poke(lastClient, "labDDETX", "NWM:INIT"));
    ASSERT_TRUE(PumpUntil([&] { return label.LinkMode() == 1; }));
    EXPECT_EQ(label.Caption(), "?1");
    // A single connection id shows the relink reused the announced conversation instead of opening
    // another.
    EXPECT_EQ(server.ConnectionIds(), QList<int>{lastClient}) << "the link uses the announced conversation";
    EXPECT_EQ(server.AdvisedItems(lastClient), QList<QByteArray>{Item});
}

// After a failed link the label keeps looking for the host; each gap between pump callbacks must
// stay under 200 ms, so no try blocks the loop.
TEST_F(AnnouncingHostLinkTest, AHostThatStartsAfterAFailedLinkIsFoundWithoutBlocking)
{
    EXPECT_EQ(linkError(), 282);
    ASSERT_TRUE(server.Listen(folder.path()));
    QElapsedTimer sinceLastLook;
    sinceLastLook.start();
    qint64 longest = 0;
    ASSERT_TRUE(PumpUntil([&] {
        longest = std::max(longest, sinceLastLook.restart());
        return !announced.isEmpty();
    }, 30000));
    EXPECT_LT(longest, 200) << "tries run from a timer and never hold the event loop";
    EXPECT_EQ(announced, QList<QByteArray>{Item});
}

// With no transmit label, 2500 ms after the restart no connection has been made.
TEST_F(AnnouncingHostLinkTest, WithoutTransmitLabelNothingIsTriedAgain)
{
    label.SetTransmitLabel(nullptr);
    listenAndLink();
    server.Close();
    ASSERT_TRUE(PumpUntil([&] { return label.LinkMode() == 0; }));
    ASSERT_TRUE(server.Listen(folder.path()));
    PumpFor(2500);
    EXPECT_TRUE(server.ConnectionIds().isEmpty());
}

// Both INITIATEs get ACK, but only the one carrying a third field, the item, is announced.
TEST_F(AnnouncingHostLinkTest, AnInitiateWithoutItemAnnouncesNothing)
{
    ASSERT_TRUE(server.Listen(folder.path()));
    QLocalSocket raw;
    raw.connectToServer(socketPath());
    ASSERT_TRUE(raw.waitForConnected(WaitMs(30000)));
    raw.write("INITIATE\tfrmDDE\nINITIATE\tfrmDDE\tlabDDETXZEK1(7)\n");
    raw.flush();
    QByteArray answers;
    ASSERT_TRUE(PumpUntil([&] {
        answers += raw.readAll();
        return answers.count('\n') == 2;
    }));
    EXPECT_EQ(answers, "ACK\nACK\n");
    EXPECT_EQ(announced, QList<QByteArray>{"labDDETXZEK1(7)"});
}

TEST_F(HostLinkTest, WithoutTransmitLabelUnlinkingClosesTheConversation)
{
    label.SetTransmitLabel(nullptr);
    listenAndLink();
    bool gone = false;
    QObject::connect(&server, &HostLinkServer::ClientDisconnected, [&](int) { gone = true; });
    label.SetLinkMode(0);
    EXPECT_TRUE(PumpUntil([&] { return gone; }));
}

// A bad escape and an unknown line each raise a fault yet the link stays and the next good value
// lands.
TEST_F(HostLinkTest, MalformedHostLinesAreReportedAndSkipped)
{
    ScriptedHost host(socketPath());
    host.answer = [&](const QByteArray& line) {
        if (line.startsWith("INITIATE"))
            host.write("ACK\n");
        if (line.startsWith("ADVISE"))
            host.write("ACK\nDATA\t" + Item + "\tfirst\n");
    };
    label.SetLinkMode(1);
    ASSERT_EQ(label.Caption(), "first");
    host.write("DATA\t" + Item + "\tbad\\q\nBOGUS\nDATA\t" + Item + "\tgood\n");
    ASSERT_TRUE(PumpUntil([&] { return label.Caption() == "good"; }));
    EXPECT_EQ(faults.size(), 2);
    EXPECT_EQ(label.LinkMode(), 1);

    // No newline and more than MaxLineLength bytes overflow the label's buffer, dropping the link
    // with a third fault.
    host.write(QByteArray(hostlink::MaxLineLength + 10, 'x'));
    ASSERT_TRUE(PumpUntil([&] { return label.LinkMode() == 0; }));
    EXPECT_EQ(faults.size(), 3);
}

// Five lines go out but only four answers come back, with three ProtocolError signals. The SET
// sent before any INITIATE must not reach ClientSet.
TEST_F(HostLinkTest, ServerAnswersOutOfOrderRequestsWithNack)
{
    ASSERT_TRUE(server.Listen(folder.path()));
    QList<QByteArray> errors;
    QObject::connect(&server, &HostLinkServer::ProtocolError, [&](int, const QByteArray& d) { errors.append(d); });
    QLocalSocket raw;
    raw.connectToServer(socketPath());
    ASSERT_TRUE(raw.waitForConnected(WaitMs(30000)));
    raw.write("ADVISE\tx\nSET\tlabDDETX\tv\nHELLO\nINITIATE\tfrmDDE\nDATA\\z\n");
    raw.flush();
    QByteArray answers;
    ASSERT_TRUE(PumpUntil([&] {
        answers += raw.readAll();
        return answers.count('\n') == 4;
    }));
    // The error text travels as an encoded field, so its backslash shows doubled on the wire.
    EXPECT_EQ(answers.toStdString(), "NACK\tno conversation: INITIATE first\n"
                                     "NACK\tunknown request\n"
                                     "ACK\n"
                                     "NACK\tmalformed line: unknown escape \\\\z at byte 5\n");
    EXPECT_EQ(errors.size(), 3);
    EXPECT_TRUE(sets.isEmpty());
}

// Two labels on two connections advising different items must each receive only their own value.
TEST_F(HostLinkTest, ValuesGoOnlyToClientsAdvisingTheItem)
{
    listenAndLink();
    DdeClientLabel other;
    other.LinkTopic = App + "|frmDDE";
    other.LinkItem = "labDDETXZEK1(3)";
    other.SetLinkMode(1);
    ASSERT_EQ(server.ConnectionIds().size(), 2);
    server.SetItem("labDDETXZEK1(3)", "for three");
    server.SetItem(Item, "for two");
    ASSERT_TRUE(PumpUntil([&] { return other.Caption() == "for three" && label.Caption() == "for two"; }));
}

// A second server must not take over a live socket; the first keeps serving. A regular file in the
// socket's place is refused and left as it was.
TEST_F(HostLinkTest, ListenRefusesALiveServerOrAForeignFile)
{
    ASSERT_TRUE(server.Listen(folder.path()));
    HostLinkServer second{App, "frmDDE"};
    EXPECT_FALSE(second.Listen(folder.path()));
    EXPECT_FALSE(second.ErrorString().isEmpty());
    listenAndLink(); // the first one still serves

    TempProgramFolder plain;
    plain.write("Temp/" + QString::fromLatin1(App) + ".dde", "not a socket");
    EXPECT_FALSE(second.Listen(plain.path()));
    EXPECT_EQ(plain.read("Temp/" + QString::fromLatin1(App) + ".dde"), "not a socket");
}

} // namespace
