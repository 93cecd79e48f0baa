/*
 * Checks the files the program keeps for the host. Identity sections and numbered status pairs go
 * into the current file, start times go into it and the intercom file, the OEM handle comes from
 * Oem.inf, and demo inputs are echoed from Temp/Demo.tmp as event records. The helpers let each
 * test build the demo file section by section, read keys back through the program's own INI
 * reader, and read the event records that were written.
 */
#include "HostConversationFixture.h"

#include "common/HostStatusFiles.h"
#include "common/Settings.h"
#include "platform/runtime/RuntimeError.h"

#include <QFile>

namespace {
struct HostStatusFilesTest : HostConversationFixture {
    QByteArray current(const QByteArray& section, const QByteArray& key) const
    {
        // The "<missing>" default tells a key that is absent apart from one that is present but
        // empty. The cleared status pairs below must read as "", not as "<missing>".
        return ReadFromIniFile(section, key, "<missing>", CurrentNwmFile);
    }

    // Appends to what is already there, so calls build numbered sections in order. Keys are split
    // on spaces, so a value cannot hold one: demo(2, "Node=4 Zone=1") adds
    // "[2]\r\nNode=4\r\nZone=1\r\n".
    void demo(int section, const QByteArray& keys)
    {
        QByteArray text = folder.read("Temp/Demo.tmp");
        text += "[" + QByteArray::number(section) + "]\r\n";
        for (const QByteArray& pair : keys.split(' '))
            text += pair + "\r\n";
        folder.write("Temp/Demo.tmp", text);
    }

    QList<halvex::EventRecord> events() const
    {
        QList<halvex::EventRecord> records;
        // Reads the file named by the last ring entry, past its first four characters, once
        // something has been handed over. Before that it reads the program's transfer file.
        const QString file = QString::fromLocal8Bit(ringEntries().isEmpty() ? HostLink().TransferFile
                                                                            : ringEntries().last().mid(4));
        for (const halvex::TransferRecord& r : halvex::ReadTransferFile(file))
            if (const auto* e = std::get_if<halvex::EventRecord>(&r))
                records << *e;
        return records;
    }
};
} // namespace

TEST_F(HostStatusFilesTest, IdentityIsWrittenInOrderUnderTheChannel)
{
    // Each write adds a section under the current channel. Both sections stay in the file, in the
    // order they were written.
    for (qint16 channel : {qint16(3), qint16(-1)}) {
        HostLink().NwmChannel = channel;
        HostLink().AppliedNodeBase = 100;
        PassNWMDataToZEK1();
    }
    EXPECT_EQ(folder.read("Temp/Current.Nwm"),
              "[3]\r\nProgName=Brennor\r\nName=KVNNWM\r\nVersion=2.1.45\r\nOffset=100\r\nFirstNode=0\r\n"
              "LastNode=255\r\nNodeName=Brennor\r\n"
              "[-1]\r\nProgName=Brennor\r\nName=KVNNWM\r\nVersion=2.1.45\r\nOffset=100\r\nFirstNode=0\r\n"
              "LastNode=255\r\nNodeName=Brennor\r\n");
}

TEST_F(HostStatusFilesTest, OtherProgramsWriteTheirOwnIdentity)
{
    ProgramProfile maivel = Program();
    maivel.title = "Maivel";
    maivel.typeCode = 507;
    SetProgram(maivel);
    UseProfile(MaivelHostProfile());
    PassNWMDataToZEK1();
    EXPECT_EQ(current("-1", "Name"), "EMLNWM");
    EXPECT_EQ(current("-1", "LastNode"), "1");

    ProgramProfile tandrel = Program();
    tandrel.title = "TCP v2 Network Manager";
    tandrel.typeCode = 701;
    SetProgram(tandrel);
    UseProfile(TandrelHostProfile());
    PassNWMDataToZEK1();
    EXPECT_EQ(current("-1", "ProgName"), "TCP v2 Network Manager");
    EXPECT_EQ(current("-1", "NodeName"), "TCP/IP Node v2");
    EXPECT_EQ(current("-1", "LastNode"), "255");
}

TEST_F(HostStatusFilesTest, StatusPairsAreNumberedForTheWholeRun)
{
    HostLink().NwmChannel = 2;
    AddStatusInfoPair("NWM DLL File Date", "14/12/2026");
    AddStatusInfoPair("b", "2");
    // Clearing empties the keys but does not restart the count. Pairs 1 and 2 are used, so "c"
    // becomes pair 3, and 1A stays empty.
    ClearStatusInfo();
    EXPECT_EQ(current("2", "1A"), "");
    EXPECT_EQ(current("2", "25B"), "");
    AddStatusInfoPair("c", "3");
    EXPECT_EQ(current("2", "3A"), "c");
    EXPECT_EQ(current("2", "3B"), "3");
    EXPECT_EQ(current("2", "1A"), "");
}

TEST_F(HostStatusFilesTest, StartAndOemNotes)
{
    HostLink().NwmChannel = 1;
    WriteStartupTime();
    WriteIntercomStart();
    EXPECT_EQ(current("1", "Startup"), "14/12/2026 10:20:30");
    EXPECT_EQ(ReadFromIniFile("1", "Started", "", IntercomFile), "14/12/2026 10:20:30");
    EXPECT_FALSE(ReadFromIniFile("1", "RunName", "", IntercomFile).isEmpty());

    ReadOemHandle();
    EXPECT_EQ(HostLink().OemHandle, 0);
    // With no Oem.inf the handle reads 0. Once [Main] OEMHandle is present, its value is taken.
    folder.write("Oem.inf", "[Main]\r\nOEMHandle=242\r\n");
    ReadOemHandle();
    EXPECT_EQ(HostLink().OemHandle, 242);
}

TEST_F(HostStatusFilesTest, WithoutDemoFileTheEchoWritesNothing)
{
    EchoDemoInputs();
    EXPECT_EQ(HostRingCount(), 0);
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(HostLink().TransferFile)));
}

TEST_F(HostStatusFilesTest, AnIsolatedActiveInputEchoesAsIsolationThenActiveInput)
{
    HostLink().AppliedNodeBase = 100;
    // The node base 100 plus Node=3 gives node 103. An isolated, active input yields two records:
    // isolation (kind 2, input type 0), then the active input (kind 1, type 4, top bit set). The
    // section with Node=0 gives none, so four sections yield three records.
    demo(1, "Node=3 Zone=2 Input=17 InputType=4 OnOff=1 Isolation=1");
    demo(2, "Node=4 Zone=1 Input=1 InputType=2");
    demo(3, "Node=0");
    demo(4, "Node=5 Zone=1 Input=1 InputType=2");
    host("NWM:ECHO");
    EXPECT_EQ(tx.Caption(), "NAK:NWM:ECHO");
    ASSERT_EQ(HostRingCount(), 1) << "handed over";
    const QList<halvex::EventRecord> records = events();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].kind, 2);
    EXPECT_EQ(records[0].inputNumber, halvex::MakeInputNumber(103, 2, 17, 0));
    EXPECT_EQ(records[0].state, -1);
    EXPECT_EQ(records[1].kind, 1);
    EXPECT_EQ(quint32(records[1].inputNumber), quint32(halvex::MakeInputNumber(103, 2, 17, 4)) | 0x80000000u);
    EXPECT_EQ(records[1].state, -1);
    EXPECT_EQ(records[2].inputNumber, halvex::MakeInputNumber(104, 1, 1, 2));
    EXPECT_EQ(records[2].state, 0);
    EXPECT_EQ(records[2].data.size(), 33);
}

TEST_F(HostStatusFilesTest, AllTwentyFourSectionsAndNoMore)
{
    // Twenty-five sections are written, but only the first 24 are read.
    for (int s = 1; s <= 25; ++s)
        demo(s, "Node=" + QByteArray::number(s) + " Zone=1 Input=1 InputType=1");
    EchoDemoInputs();
    EXPECT_EQ(events().size(), 24);
}

TEST_F(HostStatusFilesTest, ABadValueAbandonsTheRestAndKeepsWhatWasWritten)
{
    demo(1, "Node=3 Zone=1 Input=1 InputType=1");
    // Zone=x raises the type-mismatch error. The record from section 1 stays written but is not
    // handed over, and section 3 is never reached.
    demo(2, "Node=4 Zone=x Input=1 InputType=1");
    demo(3, "Node=5 Zone=1 Input=1 InputType=1");
    host("NWM:ECHO");
    EXPECT_TRUE(errorFile().contains(" : 13 Type mismatch - DDERX~999~ - ")) << errorFile().constData();
    EXPECT_EQ(tx.Caption(), "NAK:NWM:ECHO");
    EXPECT_EQ(HostRingCount(), 0) << "the written record waits for the next hand-over";
    EXPECT_EQ(events().size(), 1);
}
