// A network manager that finds the host simulator again without linking
// (it announces its item in INITIATE) is asked to link with "NWM:INIT".
#include "Zek1HostProcess.h"
#include "support/TempProgramFolder.h"

#include <QLocalSocket>
#include <gtest/gtest.h>

namespace {

struct Zek1HostAnnounce : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(host.Start()) << "zek1host did not start"; }

    // Connects as a network manager and sends the lines; the host's answers
    // once `count` lines have come.
    QByteArray talk(const QByteArray& lines, int count)
    {
        socket.connectToServer(folder.file("Temp/ZEK1 Alarm Manager.dde"));
        EXPECT_TRUE(socket.waitForConnected(WaitMs(30000)));
        socket.write(lines);
        socket.flush();
        QByteArray answers;
        PumpUntil([&] {
            answers += socket.readAll();
            return answers.count('\n') >= count;
        }, 30000);
        return answers;
    }

    TempProgramFolder folder;
    HostProcess host{folder.path()};
    QLocalSocket socket;
};

TEST_F(Zek1HostAnnounce, AnAnnouncedNetworkManagerIsAskedToLinkAtOnce)
{
    EXPECT_EQ(talk("INITIATE\tfrmDDE\tlabDDETXZEK1(3)\n", 2), "ACK\nPOKE\tlabDDETX\tNWM:INIT\n");
    EXPECT_TRUE(host.WaitFor("ANNOUNCED 3"));
    EXPECT_TRUE(host.WaitFor("INIT 3"));
    // Its answers now count for channel 3, before it links.
    socket.write("SET\tlabDDETX\tNWM:INIT\n");
    socket.flush();
    EXPECT_TRUE(host.WaitFor("REPLY 3 NWM:INIT"));
}

TEST_F(Zek1HostAnnounce, AnUnknownItemOrNoItemAnnouncesNothing)
{
    EXPECT_EQ(talk("INITIATE\tfrmDDE\tsomething else\nINITIATE\tfrmDDE\n", 2), "ACK\nACK\n");
    EXPECT_TRUE(host.WaitFor("ERROR - a client announced the unknown item \"something else\""));
    PumpFor(200);
    EXPECT_EQ(socket.readAll(), "") << "no POKE";
    EXPECT_EQ(host.IndexOf("INIT"), -1);
}

} // namespace
