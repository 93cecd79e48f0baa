/*
 * Tests how host command records become queued module frames, and what the host is told about
 * them: the node chosen from slot 21 or the input number, panel and output-module sub-actions, the
 * echo of isolations once a module has the command, and reports of commands that expire
 * undelivered. HostCommandsFixture fills a halvex::DatArray, runs OnCommandRecord and reads back
 * only the frames that call added to CommandQueue, decoded and split. Transfer files in Temp, the
 * debug log and the error file show what was reported. HostConversationTest drives the same code
 * by setting the receive label's caption and reads the answer from the transmit label. The last
 * test carries one command over local sockets, from a host command file to a module called through
 * its attention port.
 */
#include "CommandQueueFixture.h"

#include "KVN_NWM/AttentionConnections.h"
#include "KVN_NWM/KVNEvents.h"
#include "KVN_NWM/KVNHostCommands.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/ModuleConnections.h"
#include "KVN_NWM/SupervisionTimers.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/windows/BrennorWindows.h"
#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/frmKVNNodes.h"
#include "common/HostLink.h"
#include "common/UndeliveredCommands.h"
#include "platform/halvex/HostFiles.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/sockets/ClientSocket.h"
#include "support/HostRing.h"

#include <QDir>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <map>
#include <variant>

namespace {

using halvex::MakeInputNumber;

// One frame the translation queued: its node and its data fields.
struct Queued {
    // The destination node of a queued entry.
    qint32 node;
    // The fields DataFields reads from the entry's decoded frame.
    QList<QByteArray> data;
    // The defaulted equality compares node and fields, so whole lists of Queued can be compared
    // with EXPECT_EQ.
    bool operator==(const Queued&) const = default;
};
// Lets gtest print a Queued value in its failure messages.
void PrintTo(const Queued& q, std::ostream* os)
{
    *os << "node " << q.node << " [" << q.data.join(',').toStdString() << "]";
}

// Turns numbers into the decimal text fields that frames carry.
QList<QByteArray> texts(const QList<qint64>& values)
{
    QList<QByteArray> out;
    for (const qint64 v : values)
        out << QByteArray::number(v);
    return out;
}

struct HostCommandsFixture : CommandQueueFixture {
    HostCommandsFixture()
    {
        linkRecordingAttention();
        HostLink() = HostLinkState{};
        ProgramProfile p = Program();
        // Transfer files are written with this extension, which transferRecords looks for as
        // "*.KVN".
        p.transferExtension = "KVN";
        SetProgram(p);
        // Debug is on for every test; the debugLog checks read System/KVN.log.
        Settings().Debug = 1;
    }
    // KVNFixture's destructor resets only settings, stats, the host link and the program. The host
    // profile, window hooks and event state are reset here so that nothing reaches the next test.
    ~HostCommandsFixture() override
    {
        HostLink() = HostLinkState{};
        SetHostProfile(BrennorHostProfile());
        WindowHooks() = KVNWindowHooks{};
        KVNEvents() = KVNEventState{};
    }

    // A command record: action, host input number, slots 13 to 18 and others.
    static halvex::DatArray record(qint32 action, qint32 input, const QList<qint32>& pars = {1, 2, 3, 4, 5, 6},
                                   const std::map<int, qint32>& more = {})
    {
        halvex::DatArray dat{};
        dat[8] = action;
        dat[9] = input;
        for (int i = 0; i < pars.size(); ++i)
            dat[size_t(13 + i)] = pars[i];
        for (const auto& [slot, value] : more)
            dat[size_t(slot)] = value;
        return dat;
    }

    // Translates one record and answers what it queued.
    QList<Queued> translate(halvex::DatArray dat)
    {
        // Counts the entries before the call, so entries a test queued earlier are left out of the
        // answer.
        const qsizetype before = CommandQueue().Entries().size();
        // OnCommandRecord takes three text buffers, of 64, 40 and 40 spaces.
        QByteArray t64(64, ' '), t40a(40, ' '), t40b(40, ' ');
        OnCommandRecord(context, dat, t64, t40a, t40b);
        QList<Queued> queued;
        for (const clsCommandData& e : CommandQueue().Entries().mid(before))
            queued << Queued{e.DestinationNode, DataFields(DecodeFramedText(e.Data))};
        return queued;
    }

    QByteArray debugLog() const { return folder.read("System/KVN.log"); }

    // The records of every transfer file.
    QList<halvex::TransferRecord> transferRecords() const
    {
        // Reads every matching file in Temp, so the records of all transfers made so far in the
        // test add up.
        QList<halvex::TransferRecord> records;
        QDir temp(folder.file("Temp"));
        for (const QString& f : temp.entryList({"*.KVN"}, QDir::Files))
            records += halvex::ReadTransferFile(temp.filePath(f));
        return records;
    }

    QByteArrayList hostLogTexts() const
    {
        QByteArrayList lines;
        for (const halvex::TransferRecord& r : transferRecords())
            if (const auto* line = std::get_if<halvex::LogRecord>(&r))
                lines << line->text;
        return lines;
    }
    QList<halvex::EventRecord> eventRecords() const
    {
        QList<halvex::EventRecord> events;
        for (const halvex::TransferRecord& r : transferRecords())
            if (const auto* e = std::get_if<halvex::EventRecord>(&r))
                events << *e;
        return events;
    }
    // The id of the newest entry, used to answer or refuse the command just translated. The queue
    // must not be empty.
    static qint32 lastQueuedId() { return CommandQueue().Entries().last().MessageID; }

    // One context serves every translate call of a test.
    HostCommandContext context;
};

// ---- host command translation ---------------------------------------------

struct HostCommandTranslationTest : HostCommandsFixture {};

TEST_F(HostCommandTranslationTest, EveryGeneralActionBecomesItsModuleCommand)
{
    // With base 100, slot 21 of 105 selects node 5.
    Settings().NodeBase = 100;
    // Node 5 by slot 21; the input number names host node 107, zone 19
    // (panel 2, loop 3), input 7.
    const qint32 input = MakeInputNumber(107, 19, 7, 0);
    // The action, the data fields expected, and extra slots. For actions 110 to 113 the second
    // field is the host node 107 from the input number. For action 3, slot 12 of 1 gives code 5
    // and 0 gives code 6, with loop 19 and device 7 taken from the input number.
    struct Case {
        qint32 action;
        QList<qint64> data;
        std::map<int, qint32> more = {};
    };
    const Case cases[] = {
        {12, {1, 1, 2, 3, 4, 5, 6}},
        {14, {2, 1, 2, 3, 4, 5, 6}},
        {15, {3, 1, 2, 3, 4, 5, 6}},
        {16, {0, 1, 2, 3, 4, 5, 6}},
        {110, {7, 107, 2, 3, 4, 5, 6}},
        {111, {8, 107, 2, 3, 4, 5, 6}},
        {112, {32, 107, 2, 3, 4, 5, 6}},
        {113, {33, 107, 2, 3, 4, 5, 6}},
        {119, {36, 1, 2, 3, 4, 5, 6}},
        {120, {37, 1, 2, 3, 4, 5, 6}},
        {121, {25, 1, 2, 3, 4, 5, 6}},
        {122, {26, 1, 2, 3, 4, 5, 6}},
        {123, {28, 1, 2, 3, 4, 5, 6}},
        {124, {27, 1, 2, 3, 4, 5, 6}},
        {125, {29, 1, 2, 3, 4, 5, 6}},
        {3, {5, 1, 19, 7, 4, 5, 6}, {{12, 1}}},
        {3, {6, 1, 19, 7, 4, 5, 6}, {{12, 0}}},
    };
    for (const Case& c : cases) {
        std::map<int, qint32> more = c.more;
        more[21] = 105;
        EXPECT_EQ(translate(record(c.action, input, {1, 2, 3, 4, 5, 6}, more)), (QList<Queued>{{5, texts(c.data)}}))
            << "action " << c.action;
    }
    // Each host command expires 120 seconds after the fixed clock's now.
    for (const clsCommandData& e : CommandQueue().Entries())
        EXPECT_EQ(e.ExpiryTime, clock.Now().addSecs(120));
    // StatCount(26) counts every record translated; StatCount(27) stays 0 because every action
    // here is known.
    EXPECT_EQ(Stats().StatCount(26), int(std::size(cases)));
    EXPECT_EQ(Stats().StatCount(27), 0);
}

TEST_F(HostCommandTranslationTest, CommandsQueueBehindWaitingFramesAndLeaveAtOnce)
{
    online(5);
    auto module = connectModule(5);
    // A frame for node 9 is already waiting at the head of the queue.
    CommandQueue().Add("CMD", "0", 9, 120, false, false);
    translate(record(15, MakeInputNumber(5, 1, 1, 0), {1, 2, 3, 4, 5, 6}, {{21, 5}}));
    EXPECT_EQ(CommandQueue().Entries().last().DestinationNode, 5);
    // Module 5 still gets its frame even though it is queued behind node 9's.
    ASSERT_TRUE(module->waitForFrames(1));
    EXPECT_EQ(DataFields(module->frames().first()), texts({3, 1, 2, 3, 4, 5, 6}));
}

TEST_F(HostCommandTranslationTest, TheNodeComesFromSlot21OrTheInputNumber)
{
    struct Case {
        qint16 base;
        qint32 slot21;
        qint32 hostNode; // node part of slot 9
        qint32 node;
    };
    // With base 100, a slot 21 above the base gives slot 21 minus the base (105 gives 5), and 50
    // is used as it is. A slot 21 of 100 or 0 falls back to the input's host node less the base
    // (107 gives 7). With base 0, 9 is used directly and 0 falls back to host node 3.
    const Case cases[] = {
        {100, 105, 107, 5}, {100, 50, 107, 50}, {100, 100, 107, 7}, {100, 0, 107, 7},
        {0, 9, 3, 9},       {0, 0, 3, 3},
    };
    for (const Case& c : cases) {
        Settings().NodeBase = c.base;
        const QList<Queued> q = translate(record(15, MakeInputNumber(c.hostNode, 1, 1, 0), {}, {{21, c.slot21}}));
        ASSERT_EQ(q.size(), 1);
        EXPECT_EQ(q[0].node, c.node) << "base " << c.base << ", slot 21 " << c.slot21 << ", host node " << c.hostNode;
    }
}

TEST_F(HostCommandTranslationTest, PanelCommandsFollowTheSubAction)
{
    // Panel 2, loop 3, device 7, sub-address 9.
    struct Case {
        qint32 subAction;
        QList<qint64> data;
        int frames = 1;
    };
    // Parameters 2, 3, 7, 9 are panel 2, loop 3, device 7 and sub-address 9. Sub-actions 108 and
    // 109 send 1 and loop 19 like action 3 does; 110 and 111 send 3 as the second field; 201 and
    // 202 queue the same frame twice; 999 queues nothing.
    const Case cases[] = {
        {101, {3, 0, 3, 7, 9}},  {102, {3, 2, 3, 7, 9}},  {103, {1, 0, 3, 7, 9}},  {104, {30, 2, 3, 7, 9}},
        {105, {2, 0, 3, 7, 9}},  {106, {0, 0, 3, 7, 9}},  {107, {31, 2, 3, 7, 9}}, {108, {5, 1, 19, 7, 9}},
        {109, {6, 1, 19, 7, 9}}, {110, {7, 3, 3, 7, 9}},  {111, {8, 3, 3, 7, 9}},  {112, {32, 2, 3, 7, 9}},
        {113, {33, 2, 3, 7, 9}}, {114, {1, 2, 3, 7, 9}},  {115, {34, 2, 3, 7, 9}}, {116, {2, 2, 3, 7, 9}},
        {117, {0, 2, 3, 7, 9}},  {118, {35, 2, 3, 7, 9}}, {119, {36, 2, 3, 7, 9}}, {120, {37, 2, 3, 7, 9}},
        {121, {25, 2, 3, 7, 9}}, {122, {26, 2, 3, 7, 9}}, {123, {28, 2, 3, 7, 9}}, {124, {27, 2, 3, 7, 9}},
        {125, {29, 2, 3, 7, 9}}, {201, {9, 2, 3, 7, 9}, 2}, {202, {10, 2, 3, 7, 9}, 2}, {203, {11, 2, 3, 7, 9}},
        {204, {12, 2, 3, 7, 9}}, {301, {13, 2, 3, 7, 9}}, {302, {14, 2, 3, 7, 9}}, {303, {15, 2, 3, 7, 9}},
        {304, {16, 2, 3, 7, 9}}, {999, {}, 0},
    };
    KVN().ModuleType(5, "HV");
    for (const Case& c : cases) {
        const QList<Queued> q = translate(record(11, 0, {2, 3, 7, 9, 5, 6}, {{20, c.subAction}, {21, 5}}));
        EXPECT_EQ(q, QList<Queued>(c.frames, Queued{5, texts(c.data)})) << "sub-action " << c.subAction;
    }
    // An unknown sub-action only writes a debug line; it is not counted with the unknown actions.
    EXPECT_EQ(Stats().StatCount(27), 0) << "an unknown sub-action is not an unknown command";
    EXPECT_TRUE(debugLog().contains("CMD:Un-recognised Action [11] 999"));
}

TEST_F(HostCommandTranslationTest, EveryPanelTypeTakesPanelCommands)
{
    // Each listed type, the empty type included, takes panel commands; "XX" below queues nothing
    // and is noted in the debug log.
    for (const QByteArray type : {"HW", "CV", "BY", "HV", "GE", "NO", "DN", "PE", "ZI", ""}) {
        KVN().ModuleType(5, type);
        EXPECT_EQ(translate(record(11, 0, {2, 3, 7, 9}, {{20, 102}, {21, 5}})),
                  (QList<Queued>{{5, texts({3, 2, 3, 7, 9})}}))
            << type.constData();
    }
    KVN().ModuleType(5, "XX");
    EXPECT_TRUE(translate(record(11, 0, {2, 3, 7, 9}, {{20, 102}, {21, 5}})).isEmpty());
    EXPECT_TRUE(debugLog().contains("CMD:Unknown module type-XX"));
}

TEST_F(HostCommandTranslationTest, OutputModulesSwitchTheirOutputs)
{
    struct Case {
        qint32 subAction;
        QList<qint64> data;
    };
    // On output modules, sub-action 64 sends code 17, and 196 and 3001 to 3007 send code 18 with
    // their own values in fields 3 to 6.
    const Case cases[] = {
        {64, {17, 1, 0, 0, 0, 0, 6}},    {196, {18, 1, 0, 0, 0, 0, 6}},   {3001, {18, 1, 0, 2, 0, 0, 6}},
        {3002, {18, 1, 0, 4, 0, 0, 6}},  {3003, {18, 1, 0, 10, 0, 0, 6}}, {3004, {18, 1, 0, 0, 1, 1, 6}},
        {3005, {18, 1, 0, 0, 2, 2, 6}},  {3006, {18, 1, 0, 0, 10, 10, 6}}, {3007, {18, 1, 2, 3, 4, 5, 6}},
    };
    for (const QByteArray type : {"4I", "IO"}) {
        KVN().ModuleType(5, type);
        for (const Case& c : cases) {
            EXPECT_EQ(translate(record(11, 0, {1, 2, 3, 4, 5, 6}, {{20, c.subAction}, {21, 5}})),
                      (QList<Queued>{{5, texts(c.data)}}))
                << type.constData() << " sub-action " << c.subAction;
        }
        // A panel sub-action such as 102 queues nothing for an output module.
        EXPECT_TRUE(translate(record(11, 0, {}, {{20, 102}, {21, 5}})).isEmpty());
    }
}

TEST_F(HostCommandTranslationTest, AnUnknownActionSendsNothingAndIsCounted)
{
    // An unknown action queues nothing and is counted under both statistics 26 and 27.
    EXPECT_TRUE(translate(record(99, MakeInputNumber(5, 1, 1, 0), {}, {{21, 5}})).isEmpty());
    EXPECT_EQ(Stats().StatCount(27), 1);
    EXPECT_EQ(Stats().StatCount(26), 1);
    EXPECT_TRUE(debugLog().contains("CMD:Un-recognised Action 99"));
}

// The host is told a device is isolated, or back in service, only once the
// module has the command: its "CAK" or "ACK" for that frame.
TEST_F(HostCommandTranslationTest, AnIsolationIsEchoedOnceTheModuleHasTheCommand)
{
    KVN().ModuleType(5, "HW");
    KVN().EnableEchoBack(5, true);
    // The echoed device number has 4 in its last part where the command's input number has 0.
    const qint32 isolated = MakeInputNumber(5, 19, 7, 4);
    translate(record(3, MakeInputNumber(5, 19, 7, 0), {}, {{12, 1}, {21, 5}}));
    const qint32 disable = lastQueuedId();
    EXPECT_TRUE(transferRecords().isEmpty()) << "nothing before the module has it";
    EXPECT_EQ(Stats().StatCount(20), 0);

    // Only node 5's answer to this id releases the echo; the same id answered by node 6 writes
    // nothing.
    CommandQueue().RemoveAnswered(disable, 6); // another node's answer
    EXPECT_TRUE(transferRecords().isEmpty());
    CommandQueue().RemoveAnswered(disable, 5);
    // The first event is kind 1, with ActiveBit set and state -1; the second is kind 2 with the
    // plain number. Statistic 20 counts the isolation echoed.
    QList<halvex::EventRecord> events = eventRecords();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].kind, 1);
    EXPECT_EQ(events[0].inputNumber, qint32(quint32(isolated) | halvex::ActiveBit));
    EXPECT_EQ(events[0].state, -1);
    EXPECT_EQ(events[1].kind, 2);
    EXPECT_EQ(events[1].inputNumber, isolated);
    EXPECT_EQ(Stats().StatCount(20), 1);
    // A second answer for the same id adds no events.
    CommandQueue().RemoveAnswered(disable, 5); // a repeated answer
    EXPECT_EQ(eventRecords().size(), 2);

    // Enabling echoes too, counts nothing, and the panel's report of it is
    // expected; a node without echo-back echoes nothing.
    translate(record(3, MakeInputNumber(5, 19, 7, 0), {}, {{12, 0}, {21, 5}}));
    CommandQueue().RemoveAnswered(lastQueuedId(), 5);
    events = eventRecords();
    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(events[2].inputNumber, isolated);
    EXPECT_EQ(events[2].state, 0);
    // The enable is remembered by node, loop and device, so the panel's later report of it is
    // expected.
    EXPECT_TRUE(KVNEvents().ExpectedEnables.contains({5, 19, 7}));
    // Node 6 has no echo-back, so its isolation echoes nothing and statistic 20 stays at 1.
    translate(record(3, MakeInputNumber(6, 19, 7, 0), {}, {{12, 1}, {21, 6}}));
    CommandQueue().RemoveAnswered(lastQueuedId(), 6);
    EXPECT_EQ(eventRecords().size(), 4);
    EXPECT_EQ(Stats().StatCount(20), 1);
}

TEST_F(HostCommandTranslationTest, PanelDeviceIsolationsEchoTheDeviceOfTheNode)
{
    KVN().ModuleType(5, "HW");
    KVN().EnableEchoBack(5, true);
    Settings().NodeBase = 100;
    // Slot 21 of 105 with base 100 is node 5, and sub-action 108 isolates the device on loop 19.
    translate(record(11, 0, {2, 3, 7, 0}, {{20, 108}, {21, 105}}));
    EXPECT_TRUE(transferRecords().isEmpty());
    CommandQueue().RemoveAnswered(lastQueuedId(), 5);
    const QList<halvex::EventRecord> events = eventRecords();
    ASSERT_EQ(events.size(), 2);
    // Numbered as the host numbers node 5, like every other record about it.
    EXPECT_EQ(events[1].inputNumber, MakeInputNumber(105, 19, 7, 4));
    // An isolation made by panel sub-action is echoed but not counted in statistic 20.
    EXPECT_EQ(Stats().StatCount(20), 0);
}

// ---- commands that never reach their module ---------------------------------

struct UndeliveredCommandTest : HostCommandsFixture {
    // The host's log lines about commands not delivered.
    QByteArrayList undelivered() const
    {
        QByteArrayList lines;
        for (const QByteArray& line : hostLogTexts())
            if (line.contains("not delivered"))
                lines << line;
        return lines;
    }
    // Moves the clock past the host command lifetime and prunes the queue, so every unanswered
    // host command expires.
    void expireAll()
    {
        clock.advance(HostCommandExpirySeconds * 1000);
        CommandQueue().PruneCommandQueue();
    }
    // Keeps the module's connection open across a case's steps; each case resets it.
    std::unique_ptr<FakeModule> module;
};

// The host answered its command file long before ("NAK:"): whatever kept a
// command from its module, the host's log says so when it is dropped.
TEST_F(UndeliveredCommandTest, ACommandDroppedUndeliveredIsToldToTheHostWithWhy)
{
    struct Case {
        const char* name;
        std::function<void(UndeliveredCommandTest&)> setUp;
        std::function<void(UndeliveredCommandTest&)> afterSend;
        QByteArray why;
        bool connected = true; // the node's module has its connection to us
    };
    using T = UndeliveredCommandTest;
    const auto none = [](T&) {};
    // Each case stops node 5's command in one way and expects its reason at the end of the host
    // line.
    const Case cases[] = {
        {"refused until it expired", none, [](T&) { CommandQueue().Refused(lastQueuedId(), 5); },
         "refused by the module"},
        {"sent and never answered", none, none, "no answer from the module"},
        {"node not in use", [](T&) { KVN().InUse(5, false); }, none, "node not in use"},
        {"node offline", [](T&) { KVN().Status(5, 2); }, none, "node offline"},
        {"node ignored", [](T&) { KVN().Status(5, 3); }, none, "node ignored"},
        {"node not yet heard from", [](T&) { KVN().Status(5, 0); }, none, "node not yet heard from"},
        {"discovery window open", [](T&) { WindowFlags().DiscoveryWindowOpen = true; }, none,
         "the discovery window was open"},
        {"module never connected", none, none, "the module did not connect", false},
        {"no address", [](T&) { KVN().ReportedAddress(5, ""); }, none, "no address known for the node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Queue, attention, window flags, registry, host link and error file are reset so that
        // each case starts alone.
        CommandQueue() = clsCommandQueue{};
        linkRecordingAttention();
        WindowFlags() = KVNWindowFlags{};
        freshRegistry();
        HostLink() = HostLinkState{};
        folder.write("System/KVNNWM.Err", "");
        online(5);
        KVN().ModuleType(5, "HV");
        if (c.connected)
            module = connectModule(5);
        else // the connections of the cases before are gone
            ASSERT_TRUE(PumpUntil([&] {
                for (const ServerConnection* sc : server0.Connections())
                    if (sc->State() == 2)
                        return false;
                return true;
            }));
        c.setUp(*this);
        // Lines from earlier cases are counted here so only this case's line is compared.
        const qsizetype before = undelivered().size();
        translate(record(15, 0, {}, {{21, 5}}));
        // Gives the command time to be sent before afterSend answers or refuses it.
        PumpFor(50);
        c.afterSend(*this);
        expireAll();
        EXPECT_TRUE(CommandQueue().Entries().isEmpty());
        EXPECT_EQ(undelivered().mid(before), QByteArrayList{"KVN: Command reset for node 5 not delivered: " + c.why});
        EXPECT_TRUE(errors().contains("for node 5 expired unanswered and was dropped")) << "the error file keeps its line";
        module.reset();
    }
}

TEST_F(UndeliveredCommandTest, CommandsDroppedTogetherMakeOneLineForEachNodeAndReason)
{
    for (const qint32 node : {5, 6}) {
        online(node);
        KVN().ModuleType(node, "HV");
        // Both nodes are offline, so every command below expires undelivered.
        KVN().Status(node, 2);
    }
    translate(record(15, 0, {}, {{21, 5}}));
    translate(record(14, 0, {}, {{21, 5}}));
    // Reset (15), silence (14) and a device disable (3) for node 5 become one line that names all
    // three; node 6's general evacuation (12) gets its own line.
    translate(record(3, MakeInputNumber(5, 19, 7, 0), {}, {{12, 1}, {21, 5}}));
    translate(record(12, 0, {}, {{21, 6}}));
    // Commands queued this way are dropped without a host line but still get an error line, which
    // makes five.
    CommandQueue().Add("CMD", "0", 5, 120, true, false); // Brennor's own kick-start: no line
    expireAll();
    EXPECT_EQ(undelivered(),
              (QByteArrayList{"KVN: 3 commands for node 5 not delivered: node offline (reset, silence, disable "
                              "device (loop 19, device 7))",
                              "KVN: Command general evacuation for node 6 not delivered: node offline"}));
    EXPECT_EQ(errors().count("expired unanswered and was dropped"), 5);

    // A command answered in time is delivered: nothing more is said.
    KVN().Status(5, 1);
    module = connectModule(5);
    translate(record(16, 0, {}, {{21, 5}}));
    ASSERT_TRUE(module->waitForFrames(1));
    CommandQueue().RemoveAnswered(lastQueuedId(), 5);
    expireAll();
    // The answered command adds no line; the two from before remain.
    EXPECT_EQ(undelivered().size(), 2);
}

TEST_F(UndeliveredCommandTest, ALongListNamesItsFirstCommands)
{
    // Up to five commands are named, and the rest are counted: seven give a to e and "2 more".
    EXPECT_EQ(CommandNotDeliveredLine({"a", "b", "c", "d", "e", "f", "g"}, 3, "why"),
              "7 commands for node 3 not delivered: why (a, b, c, d, e, and 2 more)");
    EXPECT_EQ(CommandNotDeliveredLine({"a", "b"}, 3, "why"), "2 commands for node 3 not delivered: why (a, b)");
}

TEST_F(UndeliveredCommandTest, ACommandThatCannotBeQueuedIsToldToTheHostAtOnce)
{
    online(5);
    KVN().ModuleType(5, "HV");
    CommandQueue().Add("CMD", "0", 9, 120, false, false); // identifier 1
    // The next identifier is 1 again, which the queued entry already holds.
    NwmSubs().messageCounter = 0;                         // the identifiers have come round to 1 again
    translate(record(12, 0, {}, {{21, 5}}));
    // The host hears at once, without waiting for an expiry.
    EXPECT_EQ(undelivered(),
              QByteArrayList{"KVN: Command general evacuation for node 5 not delivered: it could not be queued"});
}

// A command that never arrived is not echoed: the host keeps the device as
// it was, and hears the command was not delivered.
TEST_F(UndeliveredCommandTest, AnIsolationThatNeverArrivesIsNotEchoed)
{
    online(5);
    KVN().ModuleType(5, "HW");
    KVN().EnableEchoBack(5, true);
    module = connectModule(5);
    translate(record(3, MakeInputNumber(5, 19, 7, 0), {}, {{12, 0}, {21, 5}}));
    ASSERT_TRUE(module->waitForFrames(1));
    // The command is an enable (slot 12 is 0); refused and then expired, it leaves no events and
    // no expected enable.
    CommandQueue().Refused(lastQueuedId(), 5);
    expireAll();
    EXPECT_TRUE(eventRecords().isEmpty());
    EXPECT_TRUE(KVNEvents().ExpectedEnables.empty());
    EXPECT_EQ(undelivered(), QByteArrayList{"KVN: Command enable device (loop 19, device 7) for node 5 not "
                                            "delivered: refused by the module"});
}

TEST_F(HostCommandTranslationTest, ARecordWhoseValuesDoNotFitIsSkippedWhole)
{
    KVN().ModuleType(5, "HV");
    struct Case {
        const char* name;
        halvex::DatArray dat;
        const char* error;
    };
    // Each value that does not fit its field skips the whole record, with an error line marked
    // "DDERX~999~" that names the slot.
    const Case cases[] = {
        {"node", record(15, MakeInputNumber(5, 1, 1, 0), {}, {{21, 40000}}), "node number (slot 21) 40000"},
        {"device", record(11, 0, {2, 3, 70000, 9}, {{20, 102}, {21, 5}}), "device (slot 15) 70000"},
        {"sub-address", record(11, 0, {2, 3, 7, -40000}, {{20, 102}, {21, 5}}), "sub-address (slot 16) -40000"},
        {"loop on a far panel", record(11, 0, {3000, 5, 7, 9}, {{20, 108}, {21, 5}}), "loop on panel 3000 47989"},
    };
    for (const Case& c : cases) {
        // The record before it names node 5 and device 7: nothing of it may carry over.
        ASSERT_EQ(translate(record(11, 0, {2, 3, 7, 9}, {{20, 102}, {21, 5}})).size(), 1);
        EXPECT_TRUE(translate(c.dat).isEmpty()) << c.name;
        EXPECT_TRUE(errors().contains("DDERX~999~")) << c.name;
        EXPECT_TRUE(errors().contains(c.error)) << c.name << "\n" << errors().toStdString();
    }
}

// ---- through the dispatcher ------------------------------------------------

struct HostConversationTest : HostCommandsFixture {
    HostConversationTest()
    {
        // The dispatcher's handlers for command records, program commands, analogue requests and
        // timeouts are pointed at the translation code, and both labels are attached.
        HostDispatchProfile p = BrennorDispatchProfile();
        p.OnCommandRecord = OnCommandRecord;
        p.OnProgramCommand = OnProgramCommand;
        p.OnAnalogueRequest = OnAnalogueRequest;
        p.OnTimeoutSet = OnTimeoutSet;
        SetHostProfile(p);
        AttachHostLabels(nullptr, &rx, &tx);
    }
    // Setting the receive caption delivers the text as if the host sent it.
    void host(const QByteArray& text) { rx.SetCaption(text); }
    // Writes the records to Temp/cmd.nwm and returns its path as local 8-bit text, the form "MTX:"
    // takes.
    QByteArray commandFile(const QList<halvex::DatArray>& records)
    {
        QList<halvex::CommandRecord> file;
        for (const halvex::DatArray& dat : records)
            file << halvex::CommandRecord{dat, {}, {}, {}};
        const QString path = folder.file("Temp/cmd.nwm");
        halvex::WriteCommandFile(path, file);
        return path.toLocal8Bit();
    }
    QByteArrayList ring() const { return HostRingTexts(); }
    int errorLines(const QByteArray& text) const { return int(errors().count(text)); }

    DdeClientLabel rx;
    Label tx;
};

TEST_F(HostConversationTest, ACommandFileQueuesEveryRecordAndRepeatsOnlyThoseThatAskForIt)
{
    KVN().ModuleType(5, "HV");
    const QByteArray file = commandFile({
        record(11, 0, {1, 2, 3, 0}, {{20, 201}, {21, 5}}),
        record(11, 0, {1, 2, 3, 0}, {{20, 102}, {21, 5}}),
        record(15, MakeInputNumber(5, 1, 1, 0), {}, {{21, 5}}),
    });
    host("MTX:" + file);
    EXPECT_EQ(tx.Caption(), "NAK:MTX:" + file);
    QList<QByteArray> codes;
    for (const clsCommandData& e : CommandQueue().Entries())
        codes << DataFields(DecodeFramedText(e.Data)).first();
    // Sub-action 201 queues two frames of code 9, 102 one of code 3, and action 15 one of code 3,
    // so three records queue four frames while statistic 26 counts three.
    EXPECT_EQ(codes, (QList<QByteArray>{"9", "9", "3", "3"}));
    EXPECT_EQ(Stats().StatCount(26), 3);
}

TEST_F(HostConversationTest, AnAnalogueRequestGoesToTheModuleAheadOfEverything)
{
    // With base 100, host node 105 is node 5.
    HostLink().AppliedNodeBase = 100;
    CommandQueue().Add("CMD", "0", 9, 120, false, false);
    host("NWM:DEVANALOGREQ|105|3|17|2");
    // The receive caption is cleared once the text is handled.
    EXPECT_EQ(tx.Caption(), "NAK:NWM:DEVANALOGREQ|105|3|17|2");
    EXPECT_EQ(rx.Caption(), "");
    // The request goes first in the queue, ahead of node 9's entry, and expires after 40 seconds
    // instead of 120.
    const clsCommandData& first = CommandQueue().Entries().first();
    EXPECT_EQ(first.DestinationNode, 5);
    EXPECT_EQ(DataFields(DecodeFramedText(first.Data)), texts({46, 1, 3, 17, 0}));
    EXPECT_EQ(first.ExpiryTime, clock.Now().addSecs(40));
    EXPECT_TRUE(ring().isEmpty());
    EXPECT_EQ(errors(), "");
    EXPECT_TRUE(debugLog().contains("=== Device Analogue Data Request : 105-3-17"));
}

TEST_F(HostConversationTest, WithTheAnalogueTestOnTheHostGetsARandomValueAtOnce)
{
    HostLink().AppliedNodeBase = 100;
    Settings().AnalogTest = 1;
    // The random value is fixed, so the value on the host ring is known.
    clock.queueRnd(0.999);
    host("NWM:DEVANALOGREQ|105|3|17|2");
    ASSERT_EQ(ring().size(), 1);
    EXPECT_EQ(ring().first(), "VQ7:DEVANALOG|105|3|17|2|126||||||");
    // The request is still queued as well.
    EXPECT_EQ(CommandQueue().Entries().size(), 1);
}

TEST_F(HostConversationTest, AMalformedAnalogueRequestIsReportedByStepAndAnswered)
{
    struct Case {
        QByteArray text;
        QList<int> steps; // error lines expected for steps 1, 2, 3
        bool queued;
    };
    // Error lines expected for steps 1, 2 and 3, and whether the request is queued. A request
    // lacking only its last field is still queued; every case is answered with "NAK:".
    const Case cases[] = {
        {"NWM:DEVANALOGREQ|105|3", {2, 1, 1}, false},
        {"NWM:DEVANALOGREQ|105|3|17", {1, 0, 0}, true},
        {"NWM:DEVANALOGREQ|abc|3|17|2", {0, 1, 0}, false},
        {"NWM:DEVANALOGREQ|105|3|99999|2", {1, 1, 0}, false},
    };
    HostLink().AppliedNodeBase = 100;
    for (const Case& c : cases) {
        folder.write("System/KVNNWM.Err", "");
        CommandQueue() = clsCommandQueue{};
        linkRecordingAttention();
        host(c.text);
        EXPECT_EQ(tx.Caption(), "NAK:" + c.text);
        for (int step = 1; step <= 3; ++step)
            EXPECT_EQ(errorLines("DDERX~" + QByteArray::number(step) + "~"), c.steps[step - 1])
                << c.text.constData() << " step " << step;
        EXPECT_EQ(CommandQueue().Entries().size(), c.queued ? 1 : 0) << c.text.constData();
    }
}

TEST_F(HostConversationTest, TheKvnVerbsOpenAndCloseTheWindows)
{
    QByteArrayList calls;
    InstallBrennorWindows();
    // The hooks record their order. ShowNodes opens a nodes window only when none is open.
    WindowHooks().ShowSetup = [&] { calls << "ShowSetup"; };
    WindowHooks().UnloadSetup = [&] { calls << "UnloadSetup"; };
    frmKVNNodes* nodes = nullptr;
    WindowHooks().ShowNodes = [&] {
        calls << "ShowNodes";
        if (!OpenNodesWindow()) {
            nodes = new frmKVNNodes;
            nodes->show();
        }
    };
    for (const QByteArray verb : {"TCPNODESTATUS", "SETUPSHOW", "SETUPHIDE"}) {
        host("KVN:" + verb);
        EXPECT_EQ(tx.Caption(), "NAK:KVN:" + verb);
        EXPECT_EQ(rx.Caption(), "");
    }
    EXPECT_EQ(calls, (QByteArrayList{"ShowNodes", "ShowSetup", "UnloadSetup"}));
    ASSERT_NE(nodes, nullptr);
    // The nodes window must stay on top of the others.
    EXPECT_TRUE(nodes->windowFlags() & Qt::WindowStaysOnTopHint);
    nodes->close();
    EXPECT_TRUE(hostLogTexts().isEmpty());
}

TEST_F(HostConversationTest, AnUnknownKvnVerbIsLoggedToTheHostAndAnswered)
{
    host("KVN:HELLO");
    EXPECT_EQ(tx.Caption(), "NAK:KVN:HELLO");
    // The host log gets the unknown verb with the dispatcher's prefix; it is not counted as an
    // unknown command.
    EXPECT_EQ(hostLogTexts(), QByteArrayList{"??[KVNNWM] From ZEK1: KVN:HELLO"});
    EXPECT_EQ(Stats().StatCount(27), 0);
}

TEST_F(HostConversationTest, ATimeOutOf180WritesInterimStatistics)
{
    for (const QByteArray argument : {"170", "180", "179.6"})
        host("TMO:" + argument);
    EXPECT_EQ(folder.read("System/KvnStats.log").count("===== INTERIM DAILY STATS"), 2);
}

// ---- host to module, end to end ---------------------------------------------

TEST_F(HostConversationTest, AHostCommandReachesAModuleThatIsCalledIn)
{
    // The module listens for attention; it is online but not connected.
    QTcpServer attentionPort;
    // Port 0 lets the system pick a free port, which node 5 gives as its attention port.
    attentionPort.listen(QHostAddress::LocalHost, 0);
    AttentionConnections attention;
    ModuleConnections connections(server0, server1);
    // Links the queue to both servers and to the attention connections, as the application does.
    LinkCommandQueue(&server0, &server1, attention);
    online(5);
    KVN().RequestPort(5, attentionPort.serverPort());
    KVN().SaveKVNNode(5); // the pump walks the nodes up to the highest in use
    QTimer tmrCmdProcess;
    // The timer calls tmrCmdProcess_Timer as the application would, and that is what calls the
    // module in.
    QObject::connect(&tmrCmdProcess, &QTimer::timeout, [&] { tmrCmdProcess_Timer(tmrCmdProcess); });
    tmrCmdProcess.start(CmdProcessIntervalMs);

    host("MTX:" + commandFile({record(15, MakeInputNumber(5, 1, 1, 0), {}, {{21, 5}})}));
    ASSERT_TRUE(PumpUntil([&] { return attentionPort.hasPendingConnections(); }));
    QTcpSocket* called = attentionPort.nextPendingConnection();
    QByteArray calledBytes;
    ASSERT_TRUE(PumpUntil([&] {
        calledBytes += called->readAll();
        return PlainFrames(calledBytes).size() >= 2;
    }));
    // Field 1 of the first frame Brennor sends on the attention socket is the attention code.
    EXPECT_EQ(Field(PlainFrames(calledBytes).first(), 1), "???");

    // The module connects and polls; its command follows.
    FakeModule module(server0.LocalPort());
    // The module polls on server0 with node 5, a serial and type HV; the queued command is sent to
    // it then.
    module.send(QByteArray("POL") + kvn::Separator + "40" + kvn::Separator + "5" + kvn::Separator + "SN"
                + kvn::Separator + "HV");
    QByteArray command;
    ASSERT_TRUE(PumpUntil([&] {
        for (const QByteArray& f : module.frames())
            if (Field(f, 1) == "CMD")
                command = f;
        return !command.isEmpty();
    }));
    // The record had no parameters, so slots 13 to 18 are zero and the reset goes out as code 3
    // with six zeros.
    EXPECT_EQ(DataFields(command), texts({3, 0, 0, 0, 0, 0, 0}));
    // Once the module has connected, attention slot 0 is empty.
    EXPECT_TRUE(attention.AttentionSlots[0].isEmpty());

    // The CAK returns the command's id from field 2, which removes the entry, clears WaitingAck
    // and counts statistic 25.
    module.send(QByteArray("CAK") + kvn::Separator + Field(command, 2) + kvn::Separator + "5" + kvn::Separator + "SN"
                + kvn::Separator + "HV");
    ASSERT_TRUE(PumpUntil([] { return CommandQueue().Entries().isEmpty(); }));
    EXPECT_FALSE(KVN().WaitingAck(5));
    EXPECT_EQ(Stats().StatCount(25), 1);
    // The attention socket is given back within two ticks.
    attention.tmrSend_Timer(0);
    attention.tmrSend_Timer(0);
    EXPECT_TRUE(PumpUntil([&] { return attention.KVNTcpSend(0).State() == 0; }));
}

} // namespace
