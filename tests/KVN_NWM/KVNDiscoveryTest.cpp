// UDP discovery driven without a window: a fake module is a UDP socket on a
// second loopback address, and "broadcasts" go to a third one.
#include "KVNFixture.h"

#include "KVN_NWM/KVNDiscovery.h"
#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/ModuleMessage.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "support/Pump.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <memory>

namespace {

constexpr char ModuleAddress[] = "127.0.0.2";
constexpr char BroadcastAddress[] = "127.0.0.3";

// Binds to port 0 so the system picks a free port, and returns it; the probe closes on return, so
// the port is only likely to be free when the peers and discovery bind it.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// One end that receives on an address of its own at the discovery port.
struct Peer {
    explicit Peer(const char* address, quint16 port)
    {
        // ShareAddress and ReuseAddressHint let both peers bind the same discovery port on their
        // own addresses.
        socket.bind(QHostAddress(QString::fromLatin1(address)), port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        // Each datagram is unframed and kept as plain text, so tests compare field texts and not
        // frames.
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams())
                received << DecodeFramedText(socket.receiveDatagram().data());
        });
    }
    // Joins the fields with the protocol separator, frames them and sends them to discovery on
    // 127.0.0.1.
    void send(const QByteArrayList& fields, quint16 port)
    {
        socket.writeDatagram(FrameBody(fields.join(kvn::Separator)), QHostAddress::LocalHost, port);
    }
    QUdpSocket socket;
    QByteArrayList received; // plain texts
};

// A DIS announcement: field 2 is the node number, field 3 the serial the fixture waits for, field
// 6 the DHCP name and field 7 the module's IP address.
QByteArrayList announcement(const QByteArray& node, const QByteArray& serial, const QByteArray& ip = "127.0.0.2")
{
    return {"DIS", "17", node, serial, "HV", "0.30.192.16.10.255", "kvn-dhcp", ip, "255.255.255.0",
            "10.0.0.254", "10.0.0.1", "alarm-pc", "", "", "KVN 2.07"};
}

struct KVNDiscoveryTest : KVNFixture {
    KVNDiscoveryTest()
    {
        EnsureApplication();
        // Each test starts with an empty node table of 16 nodes.
        KVN() = clsKVN{};
        KVN().SetNodesArraySize(16);
        WindowFlags() = KVNWindowFlags{};
        // Port and broadcast address reach discovery through the environment, set before Open and
        // before the peers bind.
        port = freeUdpPort();
        qputenv("ZEK1_KVN_UDP_PORT", QByteArray::number(port));
        qputenv("ZEK1_KVN_UDP_BROADCAST", BroadcastAddress);
        module = std::make_unique<Peer>(ModuleAddress, port);
        broadcast = std::make_unique<Peer>(BroadcastAddress, port);
        // Short pauses between repeated sends keep the twelve-send schedule quick; one test
        // lengthens the unicast pause.
        discovery.UnicastPauseMs = 40;
        discovery.BroadcastPauseMs = 60;
        // Opening sets the discovery-window flag, which the first test checks.
        EXPECT_TRUE(discovery.Open());
    }
    ~KVNDiscoveryTest() override
    {
        // Removed so the variables do not reach later tests.
        qunsetenv("ZEK1_KVN_UDP_PORT");
        qunsetenv("ZEK1_KVN_UDP_BROADCAST");
        KVN() = clsKVN{};
        WindowFlags() = KVNWindowFlags{};
    }
    // Sends an announcement and waits until discovery shows its serial (field 3), so every row is
    // filled when this returns.
    void announce(const QByteArrayList& fields)
    {
        module->send(fields, port);
        ASSERT_TRUE(PumpUntil([&] { return discovery.Value(KVNDiscovery::SerialNumber) == fields.value(3); }));
    }
    // Waits until the send schedule has ended, by a reply or by running out.
    void waitForSendEnd() { ASSERT_TRUE(PumpUntil([&] { return !discovery.Sending(); })); }

    quint16 port = 0;
    std::unique_ptr<Peer> module, broadcast;
    KVNDiscovery discovery;
};

// Splits a received text into its separator-delimited fields.
QByteArrayList fieldsOf(const QByteArray& plain) { return SplitFields(plain); }

} // namespace

TEST(KVNDiscoveryMac, FormatsEachNumberAsTwoHexDigits)
{
    // Each dot-separated number becomes two upper-case hex digits joined by dashes, e.g. 30 gives
    // 1E and 192 gives C0; an empty field gives "00".
    const QList<std::pair<QByteArray, QByteArray>> cases{
        {"0.30.192.16.10.255", "00-1E-C0-10-0A-FF"}, {"1.2.3.4.5.6", "01-02-03-04-05-06"}, {"", "00"}};
    for (const auto& [field, shown] : cases)
        EXPECT_EQ(KVNDiscovery::FormatMacAddress(field), shown) << field.constData();
}

TEST_F(KVNDiscoveryTest, AnnouncementFillsTheRowsAndHoldsTheCommandQueue)
{
    EXPECT_TRUE(WindowFlags().DiscoveryWindowOpen);
    announce(announcement("0", "QX0001"));
    // Rows in order: module number, panel type name, serial, formatted MAC, then the remaining
    // announcement fields, skipping the two empty ones.
    const QByteArrayList expected{"0", GetPanelTypeName("HV"), "QX0001", "00-1E-C0-10-0A-FF", "kvn-dhcp", "127.0.0.2",
                                  "255.255.255.0", "10.0.0.254", "10.0.0.1", "alarm-pc", "KVN 2.07"};
    for (int row = 0; row < KVNDiscovery::RowCount; ++row)
        EXPECT_EQ(discovery.Value(row), expected[row]) << row;
    EXPECT_TRUE(discovery.ModuleShown());
    EXPECT_TRUE(discovery.ModuleNumberTaken()); // 0 is no node number
}

// While a row is being edited, a new announcement leaves the rows unchanged but still stamps the
// node's last receive time.
TEST_F(KVNDiscoveryTest, AnnouncementDuringAnEditChangesNoRowButRefreshesTheNode)
{
    KVN().NodeName(3, "node 3");
    KVN().SerialNumber(3, "QX0003");
    announce(announcement("3", "QX0003"));
    ASSERT_TRUE(discovery.BeginEdit(KVNDiscovery::DhcpName));
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(11, 0)));
    QByteArrayList changed = announcement("3", "QX0003");
    // Field 6 is the DHCP name, the row under edit.
    changed[6] = "other-name";
    module->send(changed, port);
    // Node 3's receive time equal to the fake clock shows the announcement was taken.
    ASSERT_TRUE(PumpUntil([&] { return KVN().LastRXTime(3) == clock.Now(); }));
    EXPECT_EQ(discovery.Value(KVNDiscovery::DhcpName), "kvn-dhcp");
}

// A SAK frame refreshes a node only when both its number and its serial match the node's record.
TEST_F(KVNDiscoveryTest, OnlyTheNodesOwnSerialRefreshesIt)
{
    KVN().NodeName(4, "node 4");
    KVN().SerialNumber(4, "QX0004");
    const QDateTime before = KVN().LastRXTime(4);
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(11, 0)));
    // Node 4 with another serial, then node 4's serial under number 99: neither may refresh node
    // 4.
    discovery.ParseUDPDiscovery(QByteArrayList{"SAK", "1", "4", "SOMEONE-ELSE"}.join(kvn::Separator));
    discovery.ParseUDPDiscovery(QByteArrayList{"SAK", "1", "99", "QX0004"}.join(kvn::Separator));
    EXPECT_EQ(KVN().LastRXTime(4), before);
    discovery.ParseUDPDiscovery(QByteArrayList{"SAK", "1", "4", "QX0004"}.join(kvn::Separator));
    EXPECT_EQ(KVN().LastRXTime(4), clock.Now());
}

TEST_F(KVNDiscoveryTest, ANumberNoNodeCanHaveIsShownAndNamesNoNode)
{
    KVN().NodeName(3, "node 3");
    // Numbers outside int range or not whole; each is shown as sent, counted as taken, refused by
    // Add and closed without touching node 3.
    for (const QByteArray number : {"99999999999", "-3000000000", "1e300", "2147483647.9"}) {
        SCOPED_TRACE(number.constData());
        announce(announcement(number, "S" + number));
        EXPECT_EQ(discovery.Value(KVNDiscovery::ModuleNumber), number);
        EXPECT_TRUE(discovery.ModuleNumberTaken());
        QByteArray caption;
        EXPECT_FALSE(discovery.AddRefusal(caption).isEmpty());
        EXPECT_EQ(discovery.AddQuestion(), "");
        discovery.CloseWithoutAdding();
        // Node 3 exists without a serial; closing must not give it the announced one.
        EXPECT_EQ(KVN().SerialNumber(3), "");
    }
    announce(announcement("3", "QX0003"));
    // A valid number after the bad ones is still taken.
    EXPECT_EQ(discovery.Value(KVNDiscovery::ModuleNumber), "3") << "the session goes on";
}

// Committing an edit sends SET six times to the module address and, with no reply, six more times
// to broadcast.
TEST_F(KVNDiscoveryTest, WithoutAReplyTheScheduleGoesSixTimesToTheModuleThenSixTimesToBroadcast)
{
    announce(announcement("5", "QX0005"));
    ASSERT_TRUE(discovery.BeginEdit(KVNDiscovery::Gateway));
    discovery.CommitEdit(KVNDiscovery::Gateway, "10.0.0.1");
    waitForSendEnd();
    PumpFor(50);
    EXPECT_EQ(module->received.size(), 6);
    ASSERT_EQ(broadcast->received.size(), 6);
    const QByteArrayList fields = fieldsOf(broadcast->received.first());
    // Field 1 is not pinned; then 0, the serial, an empty field, option 5 and the new gateway.
    EXPECT_EQ(fields, (QByteArrayList{"SET", fields[1], "0", "QX0005", "", "5", "10.0.0.1"}));
    EXPECT_TRUE(discovery.Value(KVNDiscovery::Gateway).isEmpty()); // refilled by the next announcement
}

// No module has been announced, so there is no unicast address and all twelve sends go to
// broadcast.
TEST_F(KVNDiscoveryTest, BeforeAnyEditEverySendGoesToBroadcast)
{
    // A SET whose payload is the two fields 1 and 9.
    discovery.SendViaUDP(discovery.MakeDiscoveryMessage("SET", "1" + QByteArray(1, kvn::Separator) + "9"));
    waitForSendEnd();
    PumpFor(50);
    EXPECT_EQ(module->received.size(), 0);
    EXPECT_EQ(broadcast->received.size(), 12);
}

// A damaged frame is not taken as a reply, so the second unicast send still happens; the real
// announcement then stops the schedule at two sends.
TEST_F(KVNDiscoveryTest, AReplyEndsTheScheduleButADamagedDatagramDoesNot)
{
    announce(announcement("5", "QX0005"));
    // A long unicast pause leaves time to inject the damaged datagram between the first and second
    // sends.
    discovery.UnicastPauseMs = 400;
    ASSERT_TRUE(discovery.BeginEdit(KVNDiscovery::ModuleNumber));
    discovery.CommitEdit(KVNDiscovery::ModuleNumber, "7");
    ASSERT_TRUE(PumpUntil([&] { return module->received.size() == 1; }));
    QByteArray damaged = FrameBody("DIS");
    // Changes the second byte of a framed body so it no longer decodes as the same frame.
    damaged[1] = damaged[1] + 1;
    module->socket.writeDatagram(damaged, QHostAddress::LocalHost, port);
    // The second send proves the damaged datagram did not end the schedule.
    ASSERT_TRUE(PumpUntil([&] { return module->received.size() == 2; }, 30000));
    module->send(announcement("7", "QX0005"), port);
    waitForSendEnd();
    PumpFor(500);
    // No third send after the announcement, and the new number is shown.
    EXPECT_EQ(module->received.size(), 2);
    EXPECT_EQ(discovery.Value(KVNDiscovery::ModuleNumber), "7");
}

TEST_F(KVNDiscoveryTest, OwnBroadcastsComingBackAreIgnored)
{
    qputenv("ZEK1_KVN_UDP_BROADCAST", "127.0.0.1"); // straight back to our own socket
    discovery.SendViaUDP(discovery.MakeDiscoveryMessage("SET", "1" + QByteArray(1, kvn::Separator) + "9"));
    // Time for several sends and their echoes to arrive before checking.
    PumpFor(150);
    EXPECT_TRUE(discovery.Sending()); // no echo ended it
    waitForSendEnd();
}

// Each case opens an edit, checks the refusal and question that EndEdit returns, and where an
// option is given, commits and checks what the module receives.
TEST_F(KVNDiscoveryTest, EditsAreCheckedAndSentAsTheirOptions)
{
    KVN().NodeName(2, "node 2");
    struct Case {
        KVNDiscovery::Row row;
        QByteArray value;
        QByteArray refusal, question, option;
    };
    // The DHCP name takes at most 24 characters; a reporting target given as an IP address goes as
    // option 6, a name as option 10, an empty second target as 11; a number in use asks a question
    // but is still sent.
    const QList<Case> cases{
        {KVNDiscovery::DhcpName, QByteArray(25, 'n'), "Only 24 characters maximum!", "", ""},
        {KVNDiscovery::DhcpName, QByteArray(24, 'n'), "", "", "2"},
        {KVNDiscovery::IpAddress, "10.1.1", "10.1.1 is not a valid IP address!", "", ""},
        {KVNDiscovery::SubnetMask, "x", "x is not a valid subnet mask!", "", ""},
        {KVNDiscovery::Gateway, "1.2.3.999", "1.2.3.999 is not a valid gateway address!", "", ""},
        {KVNDiscovery::ReportingTo1, "10.1.1.5", "", "", "6"},
        {KVNDiscovery::ReportingTo1, "alarm-pc", "", "", "10"},
        {KVNDiscovery::ReportingTo2, "", "", "", "11"},
        {KVNDiscovery::ModuleNumber, "2", "", "This module number is already in use!", "1"},
        {KVNDiscovery::ModuleNumber, "abc", "", "", "1"},
    };
    for (const Case& c : cases) {
        announce(announcement("5", "QX0005"));
        ASSERT_TRUE(discovery.BeginEdit(c.row));
        const KVNDiscovery::EditCheck check = discovery.EndEdit(c.row, c.value);
        EXPECT_EQ(check.refusal, c.refusal) << c.value.constData();
        // An empty expected question matches any question, since every text starts with "".
        EXPECT_TRUE(check.question.startsWith(c.question)) << c.value.constData();
        if (c.option.isEmpty())
            continue;
        module->received.clear();
        discovery.CommitEdit(c.row, c.value);
        ASSERT_TRUE(PumpUntil([&] { return !module->received.isEmpty(); })) << c.value.constData();
        const QByteArrayList sent = fieldsOf(module->received.first());
        // Fields from 5 on are the option and the value.
        EXPECT_EQ(sent.mid(5), (QByteArrayList{c.option, c.value})) << c.value.constData();
        // Answering the SET ends the schedule before the next case begins.
        module->send(announcement("5", "QX0005"), port); // the reply
        waitForSendEnd();
    }
}

TEST_F(KVNDiscoveryTest, ReadOnlyRowsAndModulesWithoutSerialCannotBeEdited)
{
    // Without a serial, no row can be edited.
    for (int row : {0, 1, 2, 3, 10})
        EXPECT_FALSE(discovery.BeginEdit(row)) << row; // no serial yet
    announce(announcement("5", "QX0005"));
    // Rows 1, 2, 3 and 10 stay read-only, and -1 and 11 lie outside the rows.
    for (int row : {1, 2, 3, 10, -1, 11})
        EXPECT_FALSE(discovery.BeginEdit(row)) << row;
    EXPECT_TRUE(discovery.BeginEdit(KVNDiscovery::IpAddress));
    // An open edit exposes the announced module address.
    EXPECT_EQ(discovery.ModuleIPAddress(), "127.0.0.2");
}

// After renumbering 5 to 7 and the reply, Add saves node 7 with the announced address and first
// reporting target, and drops node 5, which held the same serial.
TEST_F(KVNDiscoveryTest, AddingARenumberedModuleSavesTheNewNodeAndDropsItsOldRecord)
{
    KVN().NodeName(5, "old five");
    KVN().SerialNumber(5, "QX0005");
    announce(announcement("5", "QX0005"));
    ASSERT_TRUE(discovery.BeginEdit(KVNDiscovery::ModuleNumber));
    discovery.CommitEdit(KVNDiscovery::ModuleNumber, "7");
    module->send(announcement("7", "QX0005"), port);
    waitForSendEnd();
    QByteArray caption;
    EXPECT_TRUE(discovery.AddRefusal(caption).isEmpty());
    EXPECT_TRUE(discovery.AddQuestion().isEmpty());
    discovery.AddModule();
    EXPECT_EQ(KVN().NodeName(7), "Node number 7");
    EXPECT_EQ(KVN().Address(7), "127.0.0.2");
    EXPECT_EQ(KVN().ReportsTo1(7), "10.0.0.1");
    EXPECT_FALSE(KVN().InUse(5));
    // A fresh table loaded from disk shows that node 7 was saved.
    clsKVN reloaded;
    reloaded.SetNodesArraySize(16);
    reloaded.LoadAllKVNNodes();
    EXPECT_TRUE(reloaded.InUse(7));
}

// A node that only a module's frame brought into use: Add is the operator
// naming it, and it loads as the site's from then on.
TEST_F(KVNDiscoveryTest, AddingALearntNodeMakesItTheSitesAcrossRestarts)
{
    // Only a last-known IP makes node 7 learnt: its saved record carries Learnt=-1 and it is not
    // configured.
    KVN().LastKnownIP(7, "127.0.0.2");
    KVN().SaveChangedNodes();
    ASSERT_TRUE(folder.read("Data/00000.kvn").contains("Learnt=-1"));
    ASSERT_FALSE(KVN().Configured(7));
    announce(announcement("7", "QX0007"));
    QByteArray caption;
    EXPECT_TRUE(discovery.AddRefusal(caption).isEmpty());
    discovery.AddModule();
    EXPECT_TRUE(KVN().Configured(7));
    // Adding it removes the Learnt key from the saved file.
    EXPECT_FALSE(folder.read("Data/00000.kvn").contains("Learnt")) << folder.read("Data/00000.kvn").constData();
    clsKVN reloaded;
    reloaded.SetNodesArraySize(16);
    reloaded.LoadAllKVNNodes();
    EXPECT_TRUE(reloaded.Configured(7));
}

// Node 5 belongs to another serial; renumbering this module to 8 and closing leaves node 5 as it
// was.
TEST_F(KVNDiscoveryTest, AnotherModulesRecordIsNeitherOverwrittenByCloseNorDeleted)
{
    KVN().NodeName(5, "someone else");
    KVN().SerialNumber(5, "QX-OTHER");
    KVN().Address(5, "10.9.9.9");
    announce(announcement("5", "QX0005"));
    ASSERT_TRUE(discovery.BeginEdit(KVNDiscovery::ModuleNumber));
    discovery.CommitEdit(KVNDiscovery::ModuleNumber, "8");
    module->send(announcement("8", "QX0005"), port);
    waitForSendEnd();
    discovery.CloseWithoutAdding();
    EXPECT_TRUE(KVN().InUse(5));
    EXPECT_EQ(KVN().Address(5), "10.9.9.9");
    EXPECT_EQ(KVN().SerialNumber(8), "QX0005"); // the module's new, free number
}

// Close leaves the module's settings in memory under its number, unless
// that number is another module's; Add Module is what saves.
TEST_F(KVNDiscoveryTest, CloseSetsAFreeOrOwnNumberInMemoryAndLeavesAnotherModulesAlone)
{
    struct Case {
        const char* name;
        // Node 5 is either free, this module's record, or another module's record; only the last
        // keeps its own address.
        QByteArray serialOfNode5; // "" : node 5 is free
        QByteArray addressAfter;
    };
    const QList<Case> cases{
        {"free number", "", "127.0.0.2"},
        {"this module's number", "QX0005", "127.0.0.2"},
        {"another module's number", "QX-OTHER", "10.9.9.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVN() = clsKVN{};
        KVN().SetNodesArraySize(16);
        if (!c.serialOfNode5.isEmpty()) {
            KVN().NodeName(5, "node 5");
            KVN().SerialNumber(5, c.serialOfNode5);
            KVN().Address(5, "10.9.9.9");
            // Saved, so the reload below can tell a record on disk from one set only in memory.
            KVN().SaveKVNNode(5);
        }
        announce(announcement("5", "QX0005"));
        discovery.CloseWithoutAdding();
        EXPECT_TRUE(KVN().InUse(5));
        EXPECT_EQ(KVN().Address(5), c.addressAfter);
        EXPECT_EQ(KVN().SerialNumber(5), c.serialOfNode5.isEmpty() ? "QX0005" : c.serialOfNode5);
        clsKVN saved;
        saved.SetNodesArraySize(16);
        saved.LoadAllKVNNodes();
        EXPECT_EQ(saved.InUse(5), !c.serialOfNode5.isEmpty()) << "a free number stays unsaved";
        // Removed so the next case finds node 5 free on disk as well as in memory.
        KVN().DeleteKVNNode(5);
    }
}

TEST_F(KVNDiscoveryTest, AddRefusesAMissingNumber)
{
    QByteArray caption;
    // With nothing announced, Add is refused and the caption is set.
    EXPECT_FALSE(discovery.AddRefusal(caption).isEmpty());
    EXPECT_EQ(caption, "NO MODULE NUMBER");
    // Number 300 with only 16 nodes in the table is refused too.
    announce(announcement("300", "QX0005"));
    EXPECT_FALSE(discovery.AddRefusal(caption).isEmpty());
}

// A module whose announcement was lost is in discovery mode all the same:
// closing restarts whatever module listens.
TEST_F(KVNDiscoveryTest, FinishBeforeAnyAnnouncementBroadcastsTheRestartWithAnEmptySerial)
{
    bool finished = false;
    QObject::connect(&discovery, &KVNDiscovery::Finished, [&] { finished = true; });
    // Finish keeps the window flag set until its schedule ends and Finished fires.
    discovery.Finish();
    EXPECT_TRUE(WindowFlags().DiscoveryWindowOpen);
    ASSERT_TRUE(PumpUntil([&] { return finished; }));
    EXPECT_FALSE(WindowFlags().DiscoveryWindowOpen);
    PumpFor(100);
    // No module address is known, so nothing goes by unicast.
    EXPECT_TRUE(module->received.isEmpty());
    ASSERT_EQ(broadcast->received.size(), 12);
    for (const QByteArray& sent : broadcast->received)
        EXPECT_EQ(fieldsOf(sent).mid(2), (QByteArrayList{"0", "", "", "199", DefaultModuleConfirmationCode}));
}

// A module in discovery mode connects only after a restart: the one shown
// is restarted though nothing of it was changed.
TEST_F(KVNDiscoveryTest, FinishRestartsTheModuleShownEvenUnchanged)
{
    // Finish sends 199 under the shown module's serial though nothing was edited; the module's DIS
    // reply ends it.
    announce(announcement("5", "QX0005"));
    bool finished = false;
    QObject::connect(&discovery, &KVNDiscovery::Finished, [&] { finished = true; });
    discovery.Finish();
    EXPECT_TRUE(WindowFlags().DiscoveryWindowOpen);
    ASSERT_TRUE(PumpUntil([&] { return !broadcast->received.isEmpty(); }));
    EXPECT_EQ(fieldsOf(broadcast->received[0]).mid(3), (QByteArrayList{"QX0005", "", "199", DefaultModuleConfirmationCode}));
    module->send({"DIS", "1", "5", "QX0005"}, port);
    ASSERT_TRUE(PumpUntil([&] { return finished; }));
    EXPECT_FALSE(WindowFlags().DiscoveryWindowOpen);
}

TEST_F(KVNDiscoveryTest, FinishAfterAChangeSendsTheRestartThenReleasesTheQueue)
{
    announce(announcement("5", "QX0005"));
    // RestoreDefaults sends option 198 first.
    discovery.RestoreDefaults();
    ASSERT_TRUE(PumpUntil([&] { return broadcast->received.size() == 1; }));
    EXPECT_EQ(fieldsOf(broadcast->received[0]).mid(5), (QByteArrayList{"198", DefaultModuleConfirmationCode}));
    bool finished = false;
    QObject::connect(&discovery, &KVNDiscovery::Finished, [&] { finished = true; });
    discovery.Finish();
    EXPECT_TRUE(WindowFlags().DiscoveryWindowOpen);
    // More than one datagram means the 199 after the 198 has gone out.
    ASSERT_TRUE(PumpUntil([&] { return !broadcast->received.isEmpty() && broadcast->received.size() > 1; }));
    EXPECT_EQ(fieldsOf(broadcast->received[1]).mid(5), (QByteArrayList{"199", DefaultModuleConfirmationCode}));
    module->send({"DIS", "1", "5", "QX0005"}, port);
    ASSERT_TRUE(PumpUntil([&] { return finished; }));
    EXPECT_FALSE(WindowFlags().DiscoveryWindowOpen);
}
