// What the node windows do to a node and its module, driven without a
// window: the options asked at opening, the restart at the end, the Apollo
// protocol hold, setting one option and waiting for the module's answer,
// deleting, renaming and restarting a node.
#include "CommandQueueFixture.h"

#include "KVN_NWM/KVNNodeCommands.h"
#include "KVN_NWM/NodePropertiesSession.h"
#include "KVN_NWM/OptionSetConversation.h"
#include "KVN_NWM/protocol/KVNModuleOptions.h"
#include "common/Settings.h"
#include "platform/halvex/HostFiles.h"

#include <QDir>

namespace {

// The confirmation code that restart frames carry after 199. Checks compare against it rather than
// a literal.
QByteArray code() { return DefaultModuleConfirmationCode; }

struct KVNNodeCommandsTest : CommandQueueFixture {
    KVNNodeCommandsTest()
    {
        linkRecordingAttention();
        KVN().NodeName(Node, "North Wing");
    }

    // The queue as "<type> <data fields joined by |> <expiry seconds>", in order.
    QStringList queued() const
    {
        QStringList list;
        for (const clsCommandData& e : CommandQueue().Entries()) {
            // Queue data is stored framed, so it is decoded before field 1 (the type) and the data
            // fields are read. The expiry is shown as seconds from the fixture clock's now: 40 for
            // option requests, for example.
            const QByteArray plain = DecodeFramedText(e.Data);
            list << QString("%1 %2 %3")
                        .arg(QString::fromLatin1(Field(plain, 1)))
                        .arg(QString::fromLatin1(DataFields(plain).join('|')))
                        .arg(clock.Now().secsTo(e.ExpiryTime));
        }
        return list;
    }
    // One GET line per requested option, in the order RequestedOptions lists them. An opening
    // queues 12 of these.
    static QStringList optionRequests(int expiry)
    {
        QStringList list;
        for (qint16 option : KVNModuleOptions::RequestedOptions())
            list << QString("GET %1 %2").arg(option).arg(expiry);
        return list;
    }
    QByteArrayList hostLogLines() const
    {
        QByteArrayList lines;
        const QDir temp(folder.file("Temp"));
        for (const QString& name : temp.entryList({"*.KVN"}, QDir::Files, QDir::Time | QDir::Reversed)) {
            for (const halvex::TransferRecord& r : halvex::ReadTransferFile(temp.filePath(name))) {
                if (const auto* log = std::get_if<halvex::LogRecord>(&r))
                    lines << log->text;
            }
        }
        return lines;
    }

    static constexpr qint32 Node = 3;
};

TEST_F(KVNNodeCommandsTest, OpeningAsksTheModuleItsOptionsInOrderAndAgainAtTheFifthTick)
{
    NodePropertiesSession session;
    session.Open(Node);
    // Open queues every request at once with a 40-second expiry. Ticks before RequestAgainTick add
    // nothing; that tick itself queues the full set again.
    EXPECT_EQ(queued(), optionRequests(40));
    for (int tick = 1; tick < NodePropertiesSession::RequestAgainTick; ++tick)
        session.Tick();
    EXPECT_EQ(queued().size(), 12);
    session.Tick();
    EXPECT_EQ(queued(), optionRequests(40) + optionRequests(40));

    // A later opening counts its own ticks.
    CommandQueue() = clsCommandQueue{};
    session.Open(Node);
    for (int tick = 1; tick <= NodePropertiesSession::RequestAgainTick; ++tick)
        session.Tick();
    // 24 entries after a second opening show that Open restarts the tick count.
    EXPECT_EQ(queued().size(), 24);

    // A node not in use is not asked.
    CommandQueue() = clsCommandQueue{};
    // Node 9 is not named in this fixture and is not in use, so Open queues nothing for it.
    session.Open(9);
    EXPECT_TRUE(queued().isEmpty());
}

TEST_F(KVNNodeCommandsTest, ClosingRestartsTheModuleOnceWhateverWasChanged)
{
    NodePropertiesSession session;
    session.Open(Node);
    session.Close();
    EXPECT_EQ(queued(), optionRequests(40)); // nothing changed: no restart

    CommandQueue() = clsCommandQueue{};
    session.Open(Node);
    EXPECT_FALSE(session.NeedReboot);
    // Each confirmed option and the Apollo click mark the module for restart. Emptying the queue
    // before Close leaves only the single restart SET, which has a 1-second expiry.
    session.OptionConfirmed();
    session.OptionConfirmed();
    session.ApolloProtocolClicked(true);
    CommandQueue() = clsCommandQueue{};
    session.Close();
    EXPECT_EQ(queued(), QStringList{"SET 199|" + code() + " 1"});
    EXPECT_TRUE(session.NeedReboot); // the caller may still read it
}

TEST_F(KVNNodeCommandsTest, AnApolloClickIsSentAndHeldAgainstTheStoredValueFor15Ticks)
{
    NodePropertiesSession session;
    session.Open(Node);
    // The stored value starts as "NO", padded to 16 characters.
    KVN().ReverseInputs(Node, "NO              ");
    CommandQueue() = clsCommandQueue{};
    // A command already in the queue shows the placement: the SET goes in front of it and the
    // read-back GET behind it.
    CommandQueue().Add("CMD", "1", Node, 120, false, false);

    session.ApolloProtocolClicked(true);
    // The click sets option 13 to "YES" padded to 16 characters, with 30 seconds to expire, and
    // queues a GET 13 to read the module's answer back.
    EXPECT_EQ(queued(), (QStringList{"SET 13|YES              30", "CMD 1 120", "GET 13 30"}));
    EXPECT_TRUE(session.ApolloShownOn(true)); // the click, not the stored "NO"
    for (int tick = 1; tick < 14; ++tick)
        session.Tick();
    session.ApolloProtocolClicked(false); // a second click starts the hold again
    EXPECT_EQ(queued().first(), "SET 13|NO               30");
    // The hold is counted from the second click. The 13 ticks before it do not count, so the edit
    // is still pending after ApolloHoldTicks - 1 further ticks.
    for (int tick = 1; tick < NodePropertiesSession::ApolloHoldTicks; ++tick)
        session.Tick();
    EXPECT_TRUE(session.ApolloEditPending);
    EXPECT_FALSE(session.ApolloShownOn(false));
    // The stored value changes during the hold. On the next tick the hold ends and the stored
    // value is shown.
    KVN().ReverseInputs(Node, "YES             ");
    session.Tick();
    EXPECT_FALSE(session.ApolloEditPending);
    EXPECT_TRUE(session.ApolloShownOn(false)); // the module's answer again
}

TEST_F(KVNNodeCommandsTest, NamesAndEchoBackAreTheNetworkManagersOwnAndReachTheHostLog)
{
    KVN().ModuleType(Node, "HW");
    NodePropertiesSession session;
    session.Open(Node);
    CommandQueue() = clsCommandQueue{};
    // 40 characters are offered and 32 are stored.
    session.SiteNameEdited(QByteArray(40, 's'));
    session.NodeNameEdited("East");
    session.EchoBackClicked(true);
    // These edits mark the properties dirty but not the reboot, and they queue nothing. Only the
    // two name changes write host log lines; echo back writes none.
    EXPECT_TRUE(session.PropertiesDirty);
    EXPECT_FALSE(session.NeedReboot);
    EXPECT_EQ(KVN().SiteName(Node), QByteArray(32, 's'));
    EXPECT_EQ(KVN().NodeName(Node), "East");
    EXPECT_TRUE(KVN().EnableEchoBack(Node));
    EXPECT_TRUE(queued().isEmpty()); // nothing for the module
    EXPECT_EQ(hostLogLines(), (QByteArrayList{"KVN Node 3 Site name changed", "KVN Node 3 Node name changed"}));
}

// The properties window on a node that only a module's frame brought into
// use: either name the operator edits makes it the site's, and the save the
// node list makes when the window closed changed something takes the
// learnt mark out of its node file.
TEST_F(KVNNodeCommandsTest, ANameEditedInThePropertiesMakesALearntNodeTheSites)
{
    // Pairs a name-editing member with an unnamed node. Node 4 takes the node name and node 5 the
    // site name.
    struct Edit {
        const char* what;
        void (NodePropertiesSession::*edited)(const QByteArray&);
        qint32 node;
    };
    for (const Edit& edit : {Edit{"node name", &NodePropertiesSession::NodeNameEdited, 4},
                             Edit{"site name", &NodePropertiesSession::SiteNameEdited, 5}}) {
        SCOPED_TRACE(edit.what);
        const QByteArray section = QByteArray::number(edit.node);
        // Setting an address brings the node into use as learnt: it is not configured, and its
        // section in the node file carries Learnt=-1.
        KVN().LastKnownIP(edit.node, "10.0.0." + section);
        KVN().SaveChangedNodes();
        ASSERT_FALSE(KVN().Configured(edit.node));
        ASSERT_EQ(ReadFromIniFile(section, "Learnt", "<none>", "\\Data\\00000.kvn"), "-1");
        NodePropertiesSession session;
        session.Open(edit.node);
        (session.*edit.edited)("East");
        ASSERT_TRUE(session.PropertiesDirty);
        KVN().SaveKVNNode(edit.node);
        EXPECT_TRUE(KVN().Configured(edit.node));
        EXPECT_EQ(ReadFromIniFile(section, "Learnt", "<none>", "\\Data\\00000.kvn"), "<none>");
    }
}

// Sets up a conversation about option 3 of node 3. Each non-empty labPass caption is collected
// into signalled.
struct OptionSetTest : KVNNodeCommandsTest {
    OptionSetTest()
    {
        conversation.OptionNode = Node;
        conversation.OptionNumber = 3;
        // The reader empties labPass after each signal, as the dialog does.
        QObject::connect(&conversation.labPass, &Label::Change, &conversation, [this] {
            if (conversation.labPass.Caption().isEmpty())
                return;
            signalled << conversation.labPass.Caption();
            conversation.labPass.SetCaption("");
        });
    }
    // Emits the registry signal that the parser raises for a SAK answer.
    static void answer(qint32 node, qint32 option, bool accepted) { emit KVN().moduleOptionSet(node, option, accepted); }

    OptionSetConversation conversation;
    QByteArrayList signalled;
};

TEST_F(OptionSetTest, ARefusedValueQueuesNothingAndAnAcceptedOneSetsThenReadsBack)
{
    CommandQueue().Add("CMD", "1", Node, 120, false, false);
    const KVNModuleOptions::Value refused = conversation.Send("10.0.0");
    EXPECT_FALSE(refused.accepted);
    EXPECT_FALSE(conversation.Waiting());
    EXPECT_EQ(queued(), QStringList{"CMD 1 120"});

    const KVNModuleOptions::Value taken = conversation.Send(" 10.0.0.9 ");
    EXPECT_TRUE(taken.accepted);
    EXPECT_TRUE(conversation.Waiting());
    EXPECT_EQ(queued(), (QStringList{"SET 3|10.0.0.9 30", "CMD 1 120", "GET 3 30"}));
}

TEST_F(OptionSetTest, OnlyThisNodesAnswerAboutThisOptionSettlesItAndARefusalIsAFailure)
{
    answer(Node, 3, true); // before anything was sent: not ours
    EXPECT_TRUE(signalled.isEmpty());
    conversation.Send("10.0.0.9");
    // Answers for another node, another option or option -1 are ignored and leave the conversation
    // waiting.
    answer(Node + 1, 3, true);
    answer(Node, 5, true);
    answer(Node, -1, true);
    EXPECT_TRUE(signalled.isEmpty());
    EXPECT_TRUE(conversation.Waiting());

    // A refusal from the right node about the right option signals FAILED and ends the waiting.
    answer(Node, 3, false);
    EXPECT_EQ(signalled, QByteArrayList{"FAILED"});
    EXPECT_FALSE(conversation.Waiting());

    conversation.Send("10.0.0.10");
    answer(Node, 3, true);
    EXPECT_EQ(signalled, (QByteArrayList{"FAILED", "SUCCESS"}));
}

TEST_F(OptionSetTest, WithoutAnAnswerTheWaitingShowsTwentyFiveDotsThenFails)
{
    QList<int> ticks;
    QObject::connect(&conversation, &OptionSetConversation::waitingTick, &conversation,
                     [&](int tick) { ticks << tick; });
    // A 1 ms interval makes the time-out arrive quickly. PumpUntil gives up after 30 seconds.
    conversation.tmrSet.setInterval(1);
    conversation.Send("10.0.0.9");
    ASSERT_TRUE(PumpUntil([&] { return !signalled.isEmpty(); }, 30000));
    EXPECT_EQ(signalled, QByteArrayList{"FAILED"});
    // DotTicks ticks are reported, the last numbered 25, and the counter stands at 26 when the
    // failure is signalled.
    EXPECT_EQ(ticks.size(), OptionSetConversation::DotTicks);
    EXPECT_EQ(ticks.last(), 25);
    EXPECT_EQ(conversation.Ticks(), 26);

    conversation.Send("10.0.0.9"); // counts from 0 again
    EXPECT_EQ(conversation.Ticks(), 0);
}

TEST_F(KVNNodeCommandsTest, DeleteAndRestartReachTheNodeFileAndTheModule)
{
    KVN().SaveKVNNode(Node);
    // Deleting writes Use=0 under the node's section and a host log line, and takes the node out
    // of use.
    DeleteNode(Node);
    EXPECT_FALSE(KVN().InUse(Node));
    const QByteArray file = folder.read("Data/00000.kvn");
    EXPECT_TRUE(file.contains("[3]\r\nUse=0\r\n")) << file.constData();
    EXPECT_EQ(hostLogLines(), QByteArrayList{"KVN Node 3 Deleted"});

    // The restart reaches a connected module as a single SET frame whose data fields are 199 and
    // the confirmation code.
    online(4);
    auto module = connectModule(4);
    RestartModule(4);
    ASSERT_TRUE(module->waitForFrames(1));
    EXPECT_EQ(Field(module->frames()[0], 1), "SET");
    EXPECT_EQ(DataFields(module->frames()[0]), (QList<QByteArray>{"199", code()}));

    // Of the types listed, only ZI and CV report that a restart may leave events. An empty type
    // does not.
    for (const char* type : {"ZI", "CV"})
        EXPECT_TRUE(RestartMayLeaveEvents(type)) << type;
    for (const char* type : {"HV", "HW", "12", ""})
        EXPECT_FALSE(RestartMayLeaveEvents(type)) << type;
}

} // namespace
