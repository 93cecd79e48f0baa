/*
 * Exercises ParseKVNMessages, which turns one text frame from a module into a reply and into
 * updates of the node registry, statistics, error log and host records that the fixture supplies.
 * The constructor swaps the module queue's callbacks for recorders, so each check can compare, in
 * order, the Remove, SendNextCommand and ModuleCalledIn calls the parser made. Frames are built by
 * joining fields with C: field 1 is the type, field 2 a number the reply echoes and Remove uses,
 * and field 3 the node. parse() writes a sentinel into nodeOut before each call, so a check can
 * tell whether the parser named a node at all.
 */
#include "NodeStatusFixture.h"

#include "KVN_NWM/KVNNetManager.h"
#include "KVN_NWM/protocol/KVNModuleOptions.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/windows/BrennorWindows.h"
#include "support/QtPrint.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// The field separator body() joins on. Replies are built the same way, so expected and actual
// bytes compare exactly.
constexpr char C = char(199);
// Node 7 is named in the fixture constructor. Node 9 is never named and serves later as a free
// node.
constexpr qint32 Node = 7;
const QByteArray Host = "10.0.0.7";
constexpr qint32 Port = 40123;

// For {"PAK", "7", "14", "1"} this gives the four fields separated by C. A single field gets no
// separator, so body({"POL"}) equals the plain "POL" used in the one-field case.
QByteArray body(const QList<QByteArray>& fields) { return fields.join(C); }

struct KVNNetManagerTest : NodeStatusFixture {
    KVNNetManagerTest()
    {
        KVN().NodeName(Node, "Node Seven");
        // Each callback appends one text line to calls. For example, an acknowledgement numbered
        // 21 from node 7 records "Remove 7 21".
        ModuleAnswers().Remove = [this](qint32 node, qint32 id) { calls << "Remove " + num(node) + " " + num(id); };
        ModuleAnswers().SendNextCommand = [this](qint32 node) { calls << "SendNextCommand " + num(node); };
        ModuleAnswers().ModuleCalledIn = [this](const QByteArray& address) { calls << "ModuleCalledIn " + address; };
    }
    static QByteArray num(qint64 n) { return QByteArray::number(n); }

    // An empty connectionNode stands for a connection that has learnt no node yet. A non-empty one
    // makes the parser drop frames for any other node.
    QByteArray parse(const QByteArray& text, const QByteArray& connectionNode = {})
    {
        nodeOut = "unchanged";
        return ParseKVNMessages(text, Host, nodeOut, Port, connectionNode);
    }

    // The node number the parser reports for the connection. It still reads "unchanged" when no
    // node was named.
    QByteArray nodeOut;
    QByteArrayList calls;
};

// A counter of -1 means no statistic is checked for that case.
struct ReplyCase {
    const char* name;
    QByteArray text;
    QByteArray reply;
    QByteArray nodeOut;
    qint16 counter; // the statistic it counts
    QByteArrayList calls;
};

TEST_F(KVNNetManagerTest, EveryTypeGetsItsReplyAndItsCount)
{
    // Numbers are read as numbers, so "0015" and "007" give the reply PAK,7,15,1 and nodeOut "7".
    // Type matching is case-sensitive, so "pol" is treated as unknown and answered "False". Frames
    // with fewer than three fields name no node and get "NAK".
    const QList<ReplyCase> cases = {
        {"poll", body({"POL", "14", "7", "SER7", "HV"}), body({"PAK", "7", "14", "1"}), "7", 0,
         {"ModuleCalledIn 10.0.0.7", "SendNextCommand 7"}},
        {"poll, node with zeros", body({"POL", "0015", "007", "SER7", "HV"}), body({"PAK", "7", "15", "1"}), "7", 0,
         {"ModuleCalledIn 10.0.0.7", "SendNextCommand 7"}},
        {"command acknowledged", body({"CAK", "21", "7", "", "HV"}), "", "7", 25, {"Remove 7 21"}},
        {"frame acknowledged", body({"ACK", "22", "7", "", "HV"}), "", "7", 13, {"Remove 7 22"}},
        {"frame refused", body({"NAK", "23", "7", "", "HV"}), "", "7", -1, {}},
        {"option read", body({"GAK", "24", "7", "", "HV", "1", "x"}), "", "7", 5, {"Remove 7 24"}},
        {"option set", body({"SAK", "25", "7", "", "HV", "3", "0"}), "", "7", 4, {"Remove 7 25"}},
        {"unknown type", body({"XYZ", "26", "7", "", "HV"}), "False", "7", 19, {}},
        {"lower-case poll", body({"pol", "27", "7", "", "HV"}), "False", "7", 19, {}},
        {"analogue value", body({"ANA", "28", "7", "", "HV"}), body({"ACK", "7", "28"}), "7", -1, {}},
        {"two fields", body({"EVT", "5"}), "NAK", "unchanged", 19, {}},
        {"one field", "POL", "NAK", "unchanged", 19, {}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Statistics are reset so that a count of 1 can only come from this case.
        Stats() = clsStats{};
        calls.clear();
        // The flag is set before every case, so the check at the end shows whether the parser
        // cleared it.
        KVN().WaitingAck(Node, true);
        EXPECT_EQ(parse(c.text), c.reply);
        EXPECT_EQ(nodeOut, c.nodeOut);
        EXPECT_EQ(calls, c.calls);
        if (c.counter >= 0) {
            EXPECT_EQ(Stats().StatCount(c.counter), 1);
        }
        // Every answer and poll clears it; data messages and malformed ones do not.
        const bool clears = c.nodeOut != "unchanged" && !c.text.startsWith("ANA");
        EXPECT_EQ(KVN().WaitingAck(Node), !clears);
    }
}

TEST_F(KVNNetManagerTest, MessagesThatCannotBeTakenGetAnErrorLine)
{
    // A frame too short to name a node is quoted in the error line with its fields joined by
    // commas.
    parse(body({"EVT", "5"}));
    parse(body({"XYZ", "6", "7", "", "HV"}));
    EXPECT_TRUE(errors().contains("message of 2 field(s) from 10.0.0.7:40123 names no node; answered NAK: EVT,5"))
        << errors().constData();
    EXPECT_TRUE(errors().contains("unknown message type XYZ from node 7 at 10.0.0.7:40123; answered False"))
        << errors().constData();
}

TEST_F(KVNNetManagerTest, EveryTakenMessageRecordsWhereAndWhenTheNodeWasHeard)
{
    // Node 7 is named, so one ACK is enough to put it online and write exactly one host record.
    // Contrast the unnamed node 9 below.
    parse(body({"ACK", "1", "7", "", "HV"}));
    EXPECT_EQ(KVN().LastRXTime(Node), clock.Now());
    EXPECT_EQ(KVN().ReportedAddress(Node), Host);
    EXPECT_EQ(KVN().LastKnownIP(Node), Host);
    EXPECT_EQ(KVN().RXmessages(Node), 1);
    EXPECT_EQ(KVN().RequestPort(Node), Port);
    EXPECT_EQ(KVN().NodeStatus(Node), StatusOnline);
    EXPECT_EQ(hostRecords().size(), 1);
}

TEST_F(KVNNetManagerTest, APollStoresTheModuleType)
{
    // The fifth field of a poll is stored as the module type.
    parse(body({"POL", "14", "7", "SER7", "ZI"}));
    EXPECT_EQ(KVN().ModuleType(Node), "ZI");
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

// A line break or NUL in a stored value would make the node record
// unwritable, and every save pass would fail on it again.
TEST_F(KVNNetManagerTest, TextsFromTheModuleAreCleanedSoTheRecordSaves)
{
    // The carriage return is dropped, so "Z\rI" is stored as "ZI".
    parse(body({"POL", "14", "7", "SER7", "Z\rI"}));
    // The length of 14 is given so that QByteArray keeps the embedded NUL. CR, LF and NUL are
    // removed, which leaves "kvn[7]plant".
    parse(body({"GAK", "31", "7", "", "HV", "2", QByteArray("kvn\r\n[7]\0plant", 14)}));
    EXPECT_EQ(KVN().ModuleType(Node), "ZI");
    EXPECT_EQ(KVN().DHCPName(Node), "kvn[7]plant");
    // The save runs twice, and the error log must stay empty after both passes.
    KVN().SaveChangedNodes();
    KVN().SaveChangedNodes();
    EXPECT_TRUE(folder.read("Data/00000.kvn").contains("Type=ZI\r\n")) << folder.read("Data/00000.kvn").constData();
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(KVNNetManagerTest, AFreeNodeComesIntoUseWithItsFirstFrameAndOnlineWithItsSecond)
{
    const QByteArray poll = body({"POL", "1", "9", "SER9", "HV"});
    parse(poll);
    EXPECT_TRUE(KVN().InUse(9));
    EXPECT_EQ(KVN().HighestNodeNumber(), 9) << "the command pump reaches it at once";
    EXPECT_EQ(KVN().NodeStatus(9), StatusNotEvaluated);
    EXPECT_TRUE(hostRecords().isEmpty());
    parse(poll);
    EXPECT_EQ(KVN().NodeStatus(9), StatusOnline);
    EXPECT_EQ(hostRecords().size(), 1);
}

TEST_F(KVNNetManagerTest, AnOptionReadIsStoredInTheNodeRecord)
{
    struct OptionCase {
        QByteArray option;
        QByteArray value;
        std::function<QByteArray()> stored;
    };
    clsKVN& kvn = KVN();
    // Each option number is paired with the getter that should now return the value. Numeric
    // options are turned back into text, so "5001" is stored as port 5001 and reads back as
    // "5001".
    const QList<OptionCase> cases = {
        {"2", "kvn-plant", [&] { return kvn.DHCPName(Node); }},
        {"3", "10.0.0.70", [&] { return kvn.Address(Node); }},
        {"4", "255.255.255.0", [&] { return kvn.SubnetMask(Node); }},
        {"5", "10.0.0.1", [&] { return kvn.Gateway(Node); }},
        {"6", "10.0.0.2", [&] { return kvn.ReportsTo1(Node); }},
        {"7", "10.0.0.3", [&] { return kvn.ReportsTo2(Node); }},
        {"13", "0101000000000000", [&] { return kvn.ReverseInputs(Node); }},
        {"15", "5001", [&] { return QByteArray::number(kvn.RequestPort(Node)); }},
        {"19", "12", [&] { return QByteArray::number(kvn.MasterPanelID(Node)); }},
        {"26", "V2.31", [&] { return kvn.SoftwareVersion(Node); }},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.option.constData());
        calls.clear();
        parse(body({"GAK", "31", "7", "", "HV", c.option, c.value}));
        EXPECT_EQ(c.stored(), c.value);
        // Every option read answers the queue with Remove for its number, here 31.
        EXPECT_EQ(calls, QByteArrayList{"Remove 7 31"});
    }
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}

TEST_F(KVNNetManagerTest, AnOptionReadThatCannotBeStoredStillAnswersTheQueue)
{
    parse(body({"GAK", "32", "7", "", "HV", "19", "99999"})); // does not fit 16 bits
    parse(body({"GAK", "33", "7", "", "HV", "2"}));           // no value
    // Neither value is stored, so both keep their defaults: 0 and an empty text.
    EXPECT_EQ(KVN().MasterPanelID(Node), 0);
    EXPECT_EQ(KVN().DHCPName(Node), "");
    EXPECT_EQ(calls, (QByteArrayList{"Remove 7 32", "Remove 7 33"}));
    // Each value that cannot be stored adds one error line. The queue is still answered and the
    // waiting flag is still cleared.
    EXPECT_EQ(errors().count("in procedure ParseKVNMessages of Module KVNNetManager"), 2) << errors().constData();
    EXPECT_FALSE(KVN().WaitingAck(Node));
}

TEST_F(KVNNetManagerTest, AnOptionSetAnswerTellsWhichOptionOfWhichNodeAndWhetherTaken)
{
    QStringList answers;
    QObject receiver; // the subscription ends with the test
    QObject::connect(&KVN(), &clsKVN::moduleOptionSet, &receiver, [&](qint32 node, qint32 option, bool accepted) {
        // The bool is formatted as 1 or 0, so "7/3/1" means node 7, option 3, accepted.
        answers << QString("%1/%2/%3").arg(node).arg(option).arg(accepted);
    });
    struct SetCase {
        const char* name;
        QList<QByteArray> tail; // fields 6 and 7
        QString answer;
    };
    // A result counts as accepted only when it is exactly "0", so a missing result and "00" both
    // read as refused. The option field gives 0 for "x" and -1 for "3.5"; acceptance is judged on
    // the result alone.
    const QList<SetCase> cases = {
        {"taken", {"3", "0"}, "7/3/1"},
        {"refused", {"3", "1"}, "7/3/0"},
        {"no result", {"3"}, "7/3/0"},
        {"result not exactly 0", {"3", "00"}, "7/3/0"},
        {"no option number", {"x", "0"}, "7/0/1"},
        {"option not whole", {"3.5", "0"}, "7/-1/1"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        parse(body(QList<QByteArray>{"SAK", "40", "7", "", "HV"} + c.tail));
        EXPECT_EQ(answers, QStringList{c.answer});
    }
}

TEST_F(KVNNetManagerTest, AnOptionSetIsLoggedToTheHostByName)
{
    KVN().NodeName(12, "Twelve");
    QByteArray node;
    // The calls go straight to ParseKVNMessages with a local node out-parameter, so the fixture's
    // sentinel is not involved.
    ParseKVNMessages(body({"SAK", "50", "12", "", "HV", "3", "0"}), Host, node, Port);
    ParseKVNMessages(body({"SAK", "51", "12", "", "HV", "4", "0"}), Host, node, Port);
    ParseKVNMessages(body({"SAK", "52", "12", "", "HV", "15", "1"}), Host, node, Port);
    QByteArrayList lines;
    for (const halvex::LogRecord& r : hostLogLines())
        lines << r.text;
    // Options 3 and 15 are logged by their own names, while option 4 falls back to "Option 4", as
    // Name(18) does below.
    EXPECT_EQ(lines, (QByteArrayList{"KVN: IP address changed [12]", "KVN: Option 4 changed [12]",
                                     "KVN: Listening port changed [12]"}));
    EXPECT_EQ(KVNModuleOptions::Name(22), "ZEK poll interval");
    EXPECT_EQ(KVNModuleOptions::Name(18), "Option 18");
    // Name takes a fractional number and prints it unchanged in the fallback text.
    EXPECT_EQ(KVNModuleOptions::Name(3.5), "Option 3.5");
}

TEST_F(KVNNetManagerTest, AConnectionSpeaksOnlyForItsOwnNode)
{
    KVN().NodeName(5, "Five");
    KVN().WaitingAck(5, true);
    // The connection belongs to node 7 but the frame names node 5. There is no reply, no callback
    // and no registry update, only the error line checked below.
    EXPECT_EQ(parse(body({"POL", "60", "5", "", "HV"}), "7"), "");
    EXPECT_EQ(parse(body({"CAK", "61", "5", "", "HV"}), "7"), "");
    EXPECT_EQ(nodeOut, "unchanged");
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(KVN().WaitingAck(5));
    EXPECT_EQ(KVN().RXmessages(5), 0);
    EXPECT_EQ(KVN().LastKnownIP(5), "");
    EXPECT_TRUE(errors().contains("POL for node 5 from 10.0.0.7:40123 dropped: that connection belongs to node 7"))
        << errors().constData();

    // Its own node, however written, and a connection that has learnt no node yet.
    EXPECT_EQ(parse(body({"POL", "62", "007", "", "HV"}), "7"), body({"PAK", "7", "62", "1"}));
    // With no node learnt for the connection, node 5 is accepted, and its acknowledgement clears
    // the waiting flag.
    EXPECT_EQ(parse(body({"CAK", "63", "5", "", "HV"}), ""), "");
    EXPECT_FALSE(KVN().WaitingAck(5));
}

// The module keeps an event it was not acknowledged for and sends it
// again; an "ACK" for an event the host never got would lose it.
TEST_F(KVNNetManagerTest, AnEventIsAcknowledgedOnlyWhenItsHostRecordWasBuilt)
{
    const QByteArray event = body({"EVT", "31", "7", "SER7", "NO", "0", "1", "9", "0", "1", "0", "8", "3", "FIRE", "0"});
    Settings().NodeBase = 4090; // node 7 would be host node 4097, beyond the host's 4095
    // No host record could be built, so there is no ACK and the module keeps the event.
    EXPECT_EQ(parse(event), "");
    EXPECT_TRUE(errors().contains("the host numbers no input for node 7 (host node 4097 with NodeBase 4090)"))
        << errors().constData();
    Settings().NodeBase = 0;
    // With NodeBase 0 node 7 maps to a host input, so the record is built and the event
    // acknowledged with ACK,7,31.
    EXPECT_EQ(parse(event), body({"ACK", "7", "31"}));
}

TEST_F(KVNNetManagerTest, ANumberTooLargeForItsFieldIsReportedAndReadsZero)
{
    // The oversized number overflows its field and reads as 0, which the PAK then echoes. Error 6
    // is logged for it.
    EXPECT_EQ(parse(body({"POL", "99999999999", "7", "", "HV"})), body({"PAK", "7", "0", "1"}));
    EXPECT_TRUE(errors().contains("Error 6 (Overflow) in procedure ParseKVNMessages of Module KVNNetManager"))
        << errors().constData();
}

} // namespace
