// The reverse-inputs and node reset dialogs, driven through their controls
// with the conversation's replies put in as a client socket would.
#include "LoopbackNode.h"
#include "PXOFixture.h"

#include "PXO_NWM/PXONodeReset.h"
#include "PXO_NWM/windows/frmPXOResetNode.h"
#include "PXO_NWM/windows/frmPXOReverse.h"
#include "common/windows/FormRoutines.h"
#include "support/Pump.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {
struct PXODialogsTest : PXOFixture {
    PXODialogsTest()
    {
        EnsureApplication();
        addNode(1, "3", "127.0.1.3");
        NodeTable().SetCell(1, PXONodeTable::Status, "ONLINE");
        addNode(2, "4", "127.0.1.4");
        NodeTable().SetCell(2, PXONodeTable::Status, "ONLINE");
        CommandQueueAdd() = [this](const QByteArray& body, const QByteArray& address) { sent << address + " " + body; };
        // The hook stands in for a modal message box: each box is logged as "title: text" and
        // closed with Ok, so no box can block a test.
        FormHooks().runMessageBox = [this](QMessageBox& box) {
            boxes << box.windowTitle() + ": " + box.text();
            box.button(QMessageBox::Ok)->click();
        };
    }
    // The hook captures this fixture, so it is cleared before the fixture goes; the base
    // destructor then clears the command queue hook.
    ~PXODialogsTest() override { FormHooks().runMessageBox = nullptr; }
    void reply(const QByteArray& address, const QByteArray& flags)
    {
        // The reply is wrapped in the STX and ETX bytes, with a ten-digit numeric field and the
        // IRX identifier before the flags, and handed in as if it came from that address.
        conversation.ReplyReceived(address, "\x02" "0000000001IRX" + flags + "\x03");
    }
    bool boxesEnabled() const
    {
        // True only if every reverse box is enabled; while the dialog waits for the node's flags,
        // they stay disabled.
        return std::all_of(dialog.chkR.begin(), dialog.chkR.end(), [](QCheckBox* b) { return b->isEnabled(); });
    }
    // Declared before made, because members are built in declaration order and the dialog is built
    // from this conversation.
    PXOReverseInputs conversation{NodeTable()};
    // The comma operator creates the application before the widget, because members are
    // initialised before the constructor body's own EnsureApplication call runs.
    std::unique_ptr<frmPXOReverse> made{(EnsureApplication(), new frmPXOReverse(conversation))};
    frmPXOReverse& dialog = *made;
    QByteArrayList sent;
    QStringList boxes;
};
} // namespace

TEST_F(PXODialogsTest, ReverseInputsWaitShowTheNodesFlagsAndApplyThem)
{
    dialog.NodeNumber = 3;
    // Showing the dialog for node 3 queries its address at once, and the 128 boxes are labelled
    // from 1, so index 127 reads "128".
    dialog.show();
    EXPECT_EQ(sent, QByteArrayList{"127.0.1.3 IR?"});
    EXPECT_FALSE(boxesEnabled());
    EXPECT_FALSE(dialog.cmdApply->isEnabled());
    EXPECT_EQ(dialog.chkR[127]->text(), "128");

    // Index 2 holds '1', so box 3 ends up checked; index 4 holds 'x', not '1', so box 5 stays
    // clear.
    QByteArray flags(128, '0');
    flags[2] = '1';
    flags[4] = 'x';
    // A reply from node 4's address must not fill the boxes of a dialog opened for node 3.
    reply("127.0.1.4", flags); // another node's reply
    EXPECT_FALSE(boxesEnabled());
    reply("127.0.1.3", flags);
    EXPECT_TRUE(boxesEnabled());
    EXPECT_TRUE(dialog.chkR[2]->isChecked());
    EXPECT_FALSE(dialog.chkR[4]->isChecked());
    EXPECT_TRUE(dialog.cmdSet->isEnabled());
    EXPECT_TRUE(dialog.cmdApply->isEnabled()) << "box 3 changed";

    // Set checks every box, so Apply sends IRS with 128 '1' flags and then queries again with IR?;
    // Apply stays disabled until that answer comes back.
    dialog.cmdSet->click();
    dialog.cmdApply->click();
    EXPECT_EQ(sent.mid(1), (QByteArrayList{"127.0.1.3 IRS" + QByteArray(128, '1'), "127.0.1.3 IR?"}));
    EXPECT_FALSE(dialog.cmdApply->isEnabled());
    reply("127.0.1.3", QByteArray(128, '1'));
    EXPECT_FALSE(dialog.cmdApply->isEnabled()) << "the node holds what the boxes show";

    // Shown again for another node while open: it stays with node 3.
    dialog.NodeNumber = 4;
    dialog.show();
    dialog.cmdApply->setEnabled(true);
    dialog.cmdApply->click();
    EXPECT_TRUE(sent.last().startsWith("127.0.1.3 "));
    EXPECT_FALSE(sent.join('\n').contains("127.0.1.4"));

    // Cancel ends the conversation as well as closing the dialog.
    dialog.cmdCancel->click();
    EXPECT_FALSE(conversation.IsOpen());
}

TEST_F(PXODialogsTest, ReverseInputsCloseAfterTellingThatTheNodeDidNotAnswer)
{
    // An offline node gets no query; the response timer handler is called directly to stand in for
    // the timeout.
    NodeTable().SetCell(1, PXONodeTable::Status, "OFFLINE");
    dialog.NodeNumber = 3;
    dialog.show();
    EXPECT_TRUE(sent.isEmpty());
    conversation.tmrResponse_Timer();
    EXPECT_EQ(boxes, QStringList{"REVERSE INPUTS: No response from the node"});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(conversation.IsOpen());
}

TEST_F(PXODialogsTest, NodeResetHoldsItsButtonAfterASendOrAFailure)
{
    PxoSettings().NodePort = LoopbackNode::FreePort();
    // A loopback listener on a free port takes in frames and never answers, so the reset's send
    // succeeds without any reply.
    LoopbackNode node("127.0.1.3", quint16(PxoSettings().NodePort), Answer::Silent);
    PXONodeReset reset(NodeTable());
    frmPXOResetNode window(reset);
    window.sIP = "127.0.1.3";
    window.show();
    EXPECT_EQ(window.labadd->text(), "ADDRESS : 127.0.1.3");
    window.cmdReset->click();
    // The button is disabled at the click, before the send; the hold timer starts only once the
    // frame is out.
    EXPECT_FALSE(window.cmdReset->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return window.tmrReset.isActive(); }));
    EXPECT_EQ(window.tmrReset.interval(), frmPXOResetNode::AfterSendMs);
    EXPECT_TRUE(PumpUntil([&] { return node.frames.size() == 1; }));
    // Restarting the timer at 0 ms ends the hold at once instead of waiting out AfterSendMs.
    window.tmrReset.start(0);
    ASSERT_TRUE(PumpUntil([&] { return window.cmdReset->isEnabled(); }));
    EXPECT_TRUE(window.cmdReset->isEnabled());

    // Nothing listens at this address, so the connection fails; the failure box appears and the
    // longer AfterFailureMs hold starts.
    window.sIP = "127.0.1.9"; // nobody there
    window.cmdReset->click();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.isEmpty(); }));
    EXPECT_EQ(boxes, QStringList{"CONNECTION FAILURE): Unable to connect to 127.0.1.9"});
    EXPECT_EQ(window.tmrReset.interval(), frmPXOResetNode::AfterFailureMs);
    EXPECT_FALSE(window.cmdReset->isEnabled());
}

// The dialog is made once and opened again and again: closing it during a
// hold must not leave its button disabled, and its reset ends with it.
TEST_F(PXODialogsTest, ClosingTheResetDialogEndsItsResetAndFreesItsButton)
{
    PxoSettings().NodePort = LoopbackNode::FreePort();
    LoopbackNode node("127.0.1.3", quint16(PxoSettings().NodePort), Answer::Silent);
    PXONodeReset reset(NodeTable());
    frmPXOResetNode window(reset);
    window.sIP = "127.0.1.3";

    window.show(); // closed with its button during the hold after the send
    window.cmdReset->click();
    ASSERT_TRUE(PumpUntil([&] { return window.tmrReset.isActive() && node.frames.size() == 1; }));
    // Cancel during the hold must stop the timer, or the button would be found disabled when the
    // dialog is next opened.
    window.cmdCancel->click();
    window.show();
    EXPECT_TRUE(window.cmdReset->isEnabled());
    EXPECT_FALSE(window.tmrReset.isActive());

    window.cmdReset->click(); // closed while the reset is still connecting
    window.close();
    // The wait gives any late connection time to send; the frame count stays at the one from the
    // first reset.
    PumpFor(300);
    EXPECT_EQ(node.frames.size(), 1) << "the aborted reset sent nothing";
    EXPECT_FALSE(reset.Busy());
    EXPECT_TRUE(boxes.isEmpty());
    window.show();
    EXPECT_TRUE(window.cmdReset->isEnabled());

    window.sIP = "127.0.1.9"; // nobody there; closed by Esc during the hold after the failure
    window.cmdReset->click();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.isEmpty(); }));
    ASSERT_TRUE(window.tmrReset.isActive());
    // reject is the path Esc takes, and it must end the failure hold just as Cancel ends the send
    // hold.
    window.reject();
    window.show();
    EXPECT_TRUE(window.cmdReset->isEnabled());
    EXPECT_FALSE(window.tmrReset.isActive());
}
