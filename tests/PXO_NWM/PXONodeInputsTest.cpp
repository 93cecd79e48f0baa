#include "PXOFixture.h"

#include "PXO_NWM/PXOFrame.h"

namespace {
struct PXONodeInputsTest : PXOFixture {
    PXONodeInputsTest()
    {
        PxoSettings().NodeBase = 100;
        PxoSettings().Debug = 1;
        PxoSettings().LocText = 1;
        addNode(1, "3", "127.0.0.2", "Lobby, floor 1");
    }
    // Wraps the 18 field characters, six 3-character fields, after "ONZ" in a frame with message
    // id 1.
    static QByteArray onz(const QByteArray& fields) { return pxo::MakeNewMessage("ONZ" + fields, 1); }
    QList<halvex::EventRecord> events() const
    {
        QList<halvex::EventRecord> out;
        for (const halvex::TransferRecord& r : records())
            if (const auto* e = std::get_if<halvex::EventRecord>(&r))
                out << *e;
        return out;
    }
};
} // namespace

// The second field carries the input and its state: 128 and above is ON, taking 128 off (133 gives
// ON input 5). A remainder of 0 stands for input 128, so "000" is input 128 off and "128" is input
// 128 ON.
TEST_F(PXONodeInputsTest, AnOnzBecomesTheNodesInputEventWithItsStateAndLocation)
{
    struct Case {
        QByteArray f2;
        qint32 input;
        bool active;
        const char* log;
    } cases[] = {{"005", 5, false, "off: 3 - 5"},
                 {"133", 5, true, "ON: 3 - 5"},
                 {"255", 127, true, "ON: 3 - 127"},
                 {"000", 128, false, "off: 3 - 128"},
                 {"128", 128, true, "ON: 3 - 128"}};
    for (const Case& c : cases) {
        QFile::remove(folder.file("System/PXO.log"));
        HostLink() = HostLinkState{};
        for (const QString& f : QDir(folder.file("Temp")).entryList({"*.PXO"}))
            QFile::remove(folder.file("Temp/" + f));
        ASSERT_EQ(ParsePXOMessages(onz("000" + c.f2 + "000000000000"), "127.0.0.2"), FrameOutcome::Handled);
        const QList<halvex::EventRecord> e = events();
        ASSERT_EQ(e.size(), 1) << c.f2.constData();
        EXPECT_EQ(e[0].kind, 1);
        // NodeBase 100 plus node number 3.
        EXPECT_EQ(halvex::GetNode(e[0].inputNumber), 103);
        EXPECT_EQ(halvex::GetInput(e[0].inputNumber), c.input);
        EXPECT_EQ(bool(quint32(e[0].inputNumber) & halvex::ActiveBit), c.active);
        // An active input is stored with state -1 and an inactive one with 0.
        EXPECT_EQ(e[0].state, c.active ? -1 : 0);
        EXPECT_EQ(e[0].text3, "Lobby, floor 1");
        EXPECT_TRUE(debugLog().contains(": Written to ZEK: " + QByteArray(c.log) + " - Rev.")) << debugLog().constData();
    }
}

TEST_F(PXONodeInputsTest, DiagnosticFieldsOnlyReachTheDebugLog)
{
    // The third field and the fourth field each add their own text to the log line, yet the two
    // events stay equal.
    ParsePXOMessages(onz("000005035000000000"), "127.0.0.2");
    ParsePXOMessages(onz("000005000018000000"), "127.0.0.2");
    EXPECT_TRUE(debugLog().contains("off: 3 - 5  D.2  A.3 - Rev.")) << debugLog().constData();
    EXPECT_TRUE(debugLog().contains("off: 3 - 5  M.1  S.2 - Rev.")) << debugLog().constData();
    ASSERT_EQ(events().size(), 2);
    EXPECT_EQ(events()[0], events()[1]);
}

TEST_F(PXONodeInputsTest, FramesThatCannotBecomeAnEventAreRefusedWithAnErrorLine)
{
    struct Case {
        QByteArray frame;
        QByteArray address;
        const char* why;
    } cases[] = {
        {onz("000005000000000001"), "127.0.0.2", "in its sixth field"},
        {onz("000-05000000000000"), "127.0.0.2", "names no input"},
        {onz("000005000000000000"), "127.0.0.9", "comes from no node"},
        {pxo::MakeNewMessage("XYZ", 4), "127.0.0.2", "is of no known type"},
        // Cut short or garbled, the fields would read 0: input 128 cleared.
        {onz("000"), "127.0.0.2", "is cut short (19 characters, 33 at least)"},
        {onz("000005000000000"), "127.0.0.2", "is cut short (31 characters, 33 at least)"},
        {pxo::STX + QByteArray("0000000001ONZ00000500000000000") + pxo::ETX, "127.0.0.2", "is cut short"},
        {onz("000ab5000000000000"), "127.0.0.2", "has \"ab5\" in its second field (a number expected)"},
        {onz("0000051x0000000000"), "127.0.0.2", "has \"1x0\" in its third field (a number expected)"},
        {onz("000005000?00000000"), "127.0.0.2", "has \"?00\" in its fourth field (a number expected)"},
        {onz("000005000000000   "), "127.0.0.2", "has \"   \" in its sixth field (a number expected)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePXOMessages(c.frame, c.address), FrameOutcome::Refused) << c.why;
        EXPECT_TRUE(errors().contains(c.why)) << c.why << "\n" << errors().constData();
    }
    // Every refusal ends its error line with "; not acknowledged", once per case.
    EXPECT_EQ(errors().count("; not acknowledged"), qsizetype(std::size(cases)));
    EXPECT_TRUE(events().isEmpty());
    // Refusals leave the parser able to handle the next good frame.
    EXPECT_EQ(ParsePXOMessages(pxo::MakeNewMessage("POL", 5), "127.0.0.2"), FrameOutcome::Handled);
    // Blanks in a field and anything in the unread first and fifth fields are no fault.
    EXPECT_EQ(ParsePXOMessages(onz("x?z 5 000000!!!000"), "127.0.0.2"), FrameOutcome::Handled);
    EXPECT_EQ(events().size(), 1);
}

TEST_F(PXONodeInputsTest, WithSixEntriesWaitingTheEventOnlyGoesIntoTheTransferFile)
{
    // Six waiting host messages make the limit at which an event is held back from the ring.
    for (int i = 0; i < 6; ++i)
        QueueHostMessage("VQ7:" + QByteArray::number(i));
    ParsePXOMessages(onz("000005000000000000"), "127.0.0.2");
    // The ring still holds only the six queued entries; the event went to TransferFile instead.
    EXPECT_EQ(HostRingCount(), 6);
    EXPECT_FALSE(HostLink().TransferFile.isEmpty()) << "the transfer timer hands it over later";
    HostLink() = HostLinkState{};
    // With the link state cleared the ring is empty, so the same fields under message id 2 land in
    // the ring as one entry beginning "NTX:".
    ParsePXOMessages(pxo::MakeNewMessage("ONZ000005000000000000", 2), "127.0.0.2");
    EXPECT_EQ(HostRingCount(), 1);
    EXPECT_TRUE(HostLink().HostRing[0].startsWith("NTX:"));
}
