#include "PXOFixture.h"

#include "platform/runtime/RuntimeError.h"

#include <optional>

namespace {
struct TandrelHostCommandsTest : PXOFixture {
    TandrelHostCommandsTest()
    {
        PxoSettings().NodeBase = 100;
        PxoSettings().Debug = 1;
        addNode(1, "3", "127.0.0.3");
        NodeTable().SetCell(1, PXONodeTable::Status, "ONLINE");
        addNode(2, "4", "127.0.0.4");
        NodeTable().SetCell(2, PXONodeTable::Status, "OFFLINE");
        CommandQueueAdd() = [this](const QByteArray& body, const QByteArray& address) {
            queued << address + " " + body;
        };
    }
    // Fills only slots 8, 12, 13, 20 and 21, and params in 14 to 17; every other slot stays zero.
    static halvex::DatArray record(qint32 action, qint32 onOff, qint32 output, qint32 sub, qint32 node,
                                   std::array<qint32, 4> params = {})
    {
        halvex::DatArray dat{};
        dat[8] = action;
        dat[12] = onOff;
        dat[13] = output;
        dat[20] = sub;
        dat[21] = node;
        for (int i = 0; i < 4; ++i)
            dat[size_t(14 + i)] = params[size_t(i)];
        return dat;
    }
    QByteArrayList queued;
};
} // namespace

// Node 103 less base 100 gives node 3, the last field. For action 4, on adds 128 (5 gives 133) and
// off clears it (128 gives 0). For action 11 the sub value decides instead: 64 gives 5 even when
// on, and 196, which is 64 plus 128, gives 133 with params passed through. 3001 to 3005 give fixed
// params, while 3006 and action 15 give no command.
TEST_F(TandrelHostCommandsTest, RecordsTranslateIntoOutputCommands)
{
    struct Case {
        halvex::DatArray dat;
        std::optional<OutputCommand> command;
    } cases[] = {
        {record(4, 1, 5, 0, 103), OutputCommand{133, 0, 0, 0, 0, 3}},
        {record(4, 0, 5, 0, 103), OutputCommand{5, 0, 0, 0, 0, 3}},
        {record(4, 1, 128, 0, 103), OutputCommand{128, 0, 0, 0, 0, 3}},
        {record(4, 0, 128, 0, 103), OutputCommand{0, 0, 0, 0, 0, 3}},
        {record(11, 1, 5, 64, 103), OutputCommand{5, 0, 0, 0, 0, 3}},
        {record(11, 0, 5, 196, 103, {1, 2, 3, 4}), OutputCommand{133, 1, 2, 3, 4, 3}},
        {record(11, 0, 5, 3001, 103), OutputCommand{133, 0, 2, 0, 0, 3}},
        {record(11, 0, 5, 3002, 103), OutputCommand{133, 0, 8, 0, 0, 3}},
        {record(11, 0, 5, 3003, 103), OutputCommand{133, 0, 20, 0, 0, 3}},
        {record(11, 0, 5, 3004, 103), OutputCommand{133, 0, 0, 1, 1, 3}},
        {record(11, 0, 5, 3005, 103), OutputCommand{133, 0, 0, 8, 8, 3}},
        {record(11, 0, 5, 3006, 103), std::nullopt},
        {record(15, 1, 5, 0, 103), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslateCommandRecord(c.dat, 100), c.command) << c.dat[8] << "/" << c.dat[20];
}

TEST_F(TandrelHostCommandsTest, OnlyAnOnlineNodeWithAnAddressGetsTheFrame)
{
    QByteArray t64, t40a, t40b;
    HostCommandContext context;
    // Node 103 is online, 104 is offline and 105 is not in the table. Only 103's frame is queued,
    // and the debug log traces its path.
    for (qint32 node : {103, 104, 105}) {
        halvex::DatArray dat = record(4, 1, 5, 0, node);
        OnCommandRecord(context, dat, t64, t40a, t40b);
    }
    EXPECT_EQ(queued, QByteArrayList{"127.0.0.3 ONS1330000000000000000000000003"});
    EXPECT_TRUE(debugLog().contains("gen op control - 103"));
    EXPECT_TRUE(debugLog().contains("destination: 127.0.0.3"));
    EXPECT_TRUE(debugLog().contains("CmdQAdd ONS1330000000000000000000000003"));
}

// A param of 70000 cannot fit 16 bits: the record throws before anything is queued.
TEST_F(TandrelHostCommandsTest, AValueBeyondSixteenBitsFailsItsRecord)
{
    QByteArray t64, t40a, t40b;
    HostCommandContext context;
    halvex::DatArray dat = record(11, 0, 5, 196, 103, {70000, 0, 0, 0});
    EXPECT_THROW(OnCommandRecord(context, dat, t64, t40a, t40b), rt::RuntimeError);
    EXPECT_TRUE(queued.isEmpty());
}

// No row has node number 1 at first, so nothing is queued. Once row 3 is node 1 and online, each
// call queues four commands, so queued[3] ends the first call and queued[7] the second.
TEST_F(TandrelHostCommandsTest, TheTestButtonsQueueFourCommandsForAnOnlineNodeOne)
{
    QueueTestCommands(1);
    EXPECT_TRUE(queued.isEmpty()) << "node 1 is not in the table";
    addNode(3, "1", "127.0.0.1");
    NodeTable().SetCell(3, PXONodeTable::Status, "ONLINE");
    QueueTestCommands(1);
    QueueTestCommands(2);
    ASSERT_EQ(queued.size(), 8);
    EXPECT_EQ(queued[3], "127.0.0.1 ONS2280001000200000020000200001");
    EXPECT_EQ(queued[7], "127.0.0.1 ONS1000000000000000000000000001");
}
