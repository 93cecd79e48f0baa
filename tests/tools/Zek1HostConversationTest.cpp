// The host simulator talking to the network managers' own host link and
// dispatcher (Brennor's row), as Brennor will at run time.
#include "Zek1HostProcess.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "platform/halvex/Halvex.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/sound/Sound.h"
#include "support/RecordingSound.h"
#include "support/Pump.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

class Zek1HostConversation : public ::testing::Test {
protected:
    Zek1HostConversation()
    {
        EnsureApplication();
        SetProgram(ProgramProfile{});
        HostDispatchProfile profile = BrennorHostProfile();
        profile.EndProgram = [] {};
        profile.CloseSecondaryWindows = [] {};
        SetHostProfile(profile);
        HostLink() = HostLinkState{};
        AttachHostLabels(nullptr, &rx, &tx);
    }
    ~Zek1HostConversation() override
    {
        host.Stop(); // its last texts still find the labels attached
        HostLink() = HostLinkState{};
        SetHostProfile(BrennorHostProfile());
    }

    void SetUp() override
    {
        ASSERT_TRUE(host.Start({"--channel", "3=702"}));
        GetDDEChannel(702);
        ASSERT_EQ(HostLink().NwmChannel, 3) << "the channel the host wrote into Temp/Current.Nwm";
        OpenHostDDELink();
        ASSERT_EQ(rx.LinkMode(), 1);
        ASSERT_TRUE(host.WaitFor("LINK 3 up"));
    }

    RecordingSound silence;
    TempProgramFolder folder;
    DdeClientLabel rx;
    Label tx;
    HostProcess host{folder.path()};
};

TEST_F(Zek1HostConversation, EmptyRingPollsAreAnsweredWithThePoll)
{
    ASSERT_TRUE(host.WaitFor("REPLY 3 +?2"));
}

TEST_F(Zek1HostConversation, TransferFileIsPrintedAcknowledgedAndDeleted)
{
    const QByteArray file = GetTransferFile();
    halvex::LogMessageToZEK1(9, 0, "KVNNWM NWM started [v1.0.0]", file, 3);
    SendTransferFile();
    QueueHostMessage("VQ7:NWMOFFSET");

    ASSERT_TRUE(host.WaitFor("ACK 3 MAK:VQ7:NWMOFFSET"));
    const QByteArrayList shown = host.From("ENTRY 3 NTX:" + file);
    ASSERT_GE(shown.size(), 3);
    EXPECT_EQ(shown.at(1), "LOG 3 kind=9 op=3 \"KVNNWM NWM started [v1.0.0]\"");
    EXPECT_EQ(shown.at(2), "ACK 3 MAK:NTX:" + file);
    EXPECT_TRUE(PumpUntil([&] { return !QFile::exists(QString::fromLocal8Bit(file)); }));
    EXPECT_TRUE(PumpUntil([&] { return HostRingCount() == 0; }));
    // Polls the host sent before the entry reached it (a busy machine) show
    // it again, entry, blank, entry: its record is printed once all the same.
    EXPECT_EQ(host.Count("LOG 3 kind=9 op=3 \"KVNNWM NWM started [v1.0.0]\""), 1);
}

TEST_F(Zek1HostConversation, UnknownTextIsAnsweredAndLoggedToTheHost)
{
    host.Script("send 3 NWM:HELLO");
    ASSERT_TRUE(host.WaitFor("REPLY 3 NAK:NWM:HELLO"));
    SendTransferFile();
    ASSERT_TRUE(host.WaitFor("LOG 3 kind=10 op=0 \"??[KVNNWM] From ZEK1: NWM:HELLO\""));
}

TEST_F(Zek1HostConversation, InitWrittenIntoTheTransmitLabelLinksAgain)
{
    rx.SetLinkMode(0); // as the watchdog does when contact is lost
    ASSERT_TRUE(host.WaitFor("LINK 3 down"));
    const int emptied = host.Count("REPLY 3 \"\"");
    host.Script("init 3");
    ASSERT_TRUE(PumpUntil([&] { return host.Count("LINK 3 up") == 2; }));
    EXPECT_EQ(rx.LinkMode(), 1);
    // The INIT was taken out of the label (a poll's answer may follow it).
    EXPECT_TRUE(PumpUntil([&] { return host.Count("REPLY 3 \"\"") > emptied; })) << tx.Caption().constData();
}

} // namespace
