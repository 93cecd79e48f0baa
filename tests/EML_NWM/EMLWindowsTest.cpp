// Maivel's windows driven headless: the set-up window (defaults, clamps,
// Apply with its checks and host notices, Cancel, the log buttons), the
// routing list and group editor (flags as the files hold them, Cancel
// writes nothing), the test message, the log viewer, the About box and the
// developer's views of the layout grids.
#include "EMLFixture.h"
#include "EML_NWM/EMLRender.h"
#include "EML_NWM/EMLRoutingData.h"
#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/windows/EMLWindowFlags.h"
#include "EML_NWM/windows/frmEMLAbout.h"
#include "EML_NWM/windows/frmEMLHistoryRender.h"
#include "EML_NWM/windows/frmEMLRender.h"
#include "EML_NWM/windows/frmEMLLogViewer.h"
#include "EML_NWM/windows/frmEMLRoutingEditor.h"
#include "EML_NWM/windows/frmEMLRoutingList.h"
#include "EML_NWM/windows/frmEMLSetUP.h"
#include "EML_NWM/windows/frmEMLTestMessage.h"
#include "common/Settings.h"
#include "common/windows/FormRoutines.h"
#include "platform/grid/Grid.h"
#include "platform/runtime/Paths.h"
#include "HixFixture.h"
#include "support/HostRing.h"
#include "support/Pump.h"

#include <QApplication>
#include <QRadioButton>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <functional>

namespace {

struct EMLWindowsTest : EMLFixture {
    // Every message box the windows raise is routed to answer, so no dialog waits for a user.
    EMLWindowsTest() { FormHooks().runMessageBox = [this](QMessageBox& box) { answer(box); }; }
    ~EMLWindowsTest() override
    {
        frmEMLSetUP::Unload();
        frmEMLRoutingList::Unload();
        frmEMLAbout::Unload();
        frmEMLRender::Unload();
        frmEMLHistoryRender::Unload();
        PumpFor(0);
        FormHooks().runMessageBox = nullptr;
    }

    // Message boxes are answered with the next button given, and noted.
    void answer(QMessageBox& box)
    {
        boxes << box.windowTitle();
        // Answers are taken in the order the test queued them, and once the queue is empty each
        // box gets Ok. Every box's title is recorded in boxes for checking afterwards.
        const QMessageBox::StandardButton press = answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
        box.button(press)->click();
    }
    // Runs work on the modal window that the next action opens.
    template <typename Window>
    void onModal(std::function<void(Window&)> work)
    {
        // The work is posted with a zero-delay timer, which runs once the event loop turns inside
        // the modal window's own loop. onModal must therefore be called before the action that
        // opens the window. If the active modal is of another type, the work is skipped.
        QTimer::singleShot(0, [work] {
            if (auto* w = qobject_cast<Window*>(QApplication::activeModalWidget()))
                work(*w);
        });
    }
    QByteArray ini(const char* file, const char* section, const char* key) const
    {
        // The "<missing>" default tells an absent key apart from one stored empty.
        return ReadFromIniFile(section, key, "<missing>", file);
    }
    QByteArrayList ring() const { return HostRingTexts(); }
    // The program object the set-up window is shown for.
    Maivel program{QStringList{"Maivel"}};
    QList<QMessageBox::StandardButton> answers;
    QStringList boxes;
};

TEST_F(EMLWindowsTest, TheSetupWindowOpensWithTheDefaultsAndClampsNumberBoxesOnLeaving)
{
    frmEMLSetUP::ShowModeless(program);
    frmEMLSetUP* w = frmEMLSetUP::Loaded();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(EMLWindowFlags().SetupWindowOpen);
    EXPECT_EQ(w->windowTitle(), "Email Client Setup");
    EXPECT_EQ(w->SetupMode, 0);
    EXPECT_EQ(w->txtSMTPPort->text(), "25");
    EXPECT_EQ(w->txtMaxQSize->text(), "64");
    EXPECT_EQ(w->txtPOPCheck->text(), "2");
    EXPECT_FALSE(w->cmdEmailLog->isEnabled());
    EXPECT_FALSE(w->cmdTraceLog->isEnabled());
    EXPECT_FALSE(w->MailboxSettingsChanged);
    EXPECT_EQ(w->vsfStats->item(6, 1)->text(), "(not in use)");

    struct Case {
        QLineEdit* box;
        QString typed, kept;
    } cases[] = {{w->txtAddress, "3000", "2047"}, {w->txtMaxQSize, "5", "8"}, {w->txtMultiple, "", ""},
                 {w->txtSMTPPort, "0", "1"},       {w->txtSmtpTimeout, "12", "12"}};
    for (const Case& c : cases) {
        c.box->setText(c.typed);
        emit c.box->editingFinished();
        EXPECT_EQ(c.box->text(), c.kept) << c.typed.toStdString();
    }
    w->ShowSetupMode(3);
    EXPECT_TRUE(w->optSetup[3]->isChecked());
}

TEST_F(EMLWindowsTest, ApplyStoresValidatedSettingsProtectsThePasswordAndTellsTheHost)
{
    frmEMLSetUP::ShowModeless(program);
    frmEMLSetUP* w = frmEMLSetUP::Loaded();
    w->txtSMTPServer->setText("mail.site.org");
    w->txtPassword->setText("S3cret");
    w->txtAddress->setText("40");
    // editingFinished is never emitted for the port, so Apply itself must clamp 70000 to 65535.
    w->txtSMTPPort->setText("70000"); // Apply with the focus still in the box
    w->chkDebug->setChecked(true);
    ASSERT_TRUE(w->cmdApply_Click());
    EXPECT_TRUE(boxes.isEmpty()) << "usable settings raise no warning";
    EXPECT_EQ(ini(EMLSettingsFile, "Email", "SMTPPort"), "65535");
    EXPECT_EQ(ini(EMLSettingsFile, "SetUp", "ZekAddress"), "40");
    EXPECT_EQ(ini(EMLSettingsFile, "SetUp", "Debug"), "1");
    EXPECT_FALSE(folder.read("DAVUdi.ini").contains("S3cret"));
    EXPECT_EQ(EmailSettings().Password, "S3cret");
    EXPECT_EQ(EmailSettings().NodeBase, 40);
    EXPECT_EQ(HostLink().AppliedNodeBase, 40);
    // Apply tells the host at once with a single VQ7:NWMOFFSET entry, and the other host lines
    // wait for the window to close.
    EXPECT_EQ(ring(), QByteArrayList{"VQ7:NWMOFFSET"});

    w->close();
    PumpFor(0);
    EXPECT_FALSE(EMLWindowFlags().SetupWindowOpen);
    // Closing adds a second ring entry: NTX: followed by the path of the transfer file. mid(4)
    // strips that four-character prefix to read the file.
    const QByteArrayList entries = ring();
    ASSERT_EQ(entries.size(), 2);
    ASSERT_TRUE(entries[1].startsWith("NTX:")) << "the host lines go over in the pending transfer file";
    const QByteArray lines = rt::ReadWholeFile(rt::PathFromBytes(entries[1].mid(4)));
    EXPECT_TRUE(lines.contains("EML: Mailbox settings changed"));
    EXPECT_TRUE(lines.contains("EML: ZEK Offset changed"));
    EXPECT_TRUE(lines.contains("EMLNWM Offset changed: 0"));
}

TEST_F(EMLWindowsTest, UnusableMailSettingsWarnAfterStoringAndCancelSkipsTheHostNotices)
{
    frmEMLSetUP::ShowModeless(program);
    frmEMLSetUP* w = frmEMLSetUP::Loaded();
    w->txtSMTPServer->setText("server.example");
    // The warning box is answered with Cancel, so Apply returns false, but the settings are
    // already stored.
    answers = {QMessageBox::Cancel};
    EXPECT_FALSE(w->cmdApply_Click());
    EXPECT_EQ(boxes, QStringList{"MAIL SETTINGS ERROR"});
    EXPECT_EQ(ini(EMLSettingsFile, "Email", "SMTPServer"), "server.example");
    // Nothing goes to the host after a refused Apply. Cancel then sends only the offset entry and
    // unloads the window.
    EXPECT_TRUE(ring().isEmpty());
    w->cmdCancel_Click();
    EXPECT_EQ(ring(), QByteArrayList{"VQ7:NWMOFFSET"});
    EXPECT_EQ(frmEMLSetUP::Loaded(), nullptr);
}

TEST_F(EMLWindowsTest, TheLogButtonFollowsTheFileAndTheViewerDeletesOnlyOnYes)
{
    // The log text holds markup, so the viewer can be shown to display it literally.
    folder.write("System/EML.Log", "line <b>one</b>\r\n");
    frmEMLSetUP::ShowModeless(program);
    frmEMLSetUP* w = frmEMLSetUP::Loaded();
    EXPECT_TRUE(w->cmdEmailLog->isEnabled());
    // The two Delete clicks are answered No and then Yes, and both confirmations carry the same
    // title.
    answers = {QMessageBox::No, QMessageBox::Yes};
    onModal<frmEMLLogViewer>([](frmEMLLogViewer& viewer) {
        EXPECT_TRUE(viewer.rtfLog->toPlainText().startsWith("line <b>one</b>")) << "shown as plain text";
        viewer.cmdDelete->click();
        EXPECT_FALSE(viewer.rtfLog->toPlainText().isEmpty()) << "No keeps the text";
        viewer.cmdDelete->click();
        EXPECT_TRUE(viewer.rtfLog->toPlainText().isEmpty());
        viewer.cmdClose->click();
    });
    // This call blocks in the viewer's modal loop, where the work posted above runs. After it
    // returns, the log file is gone and the button is disabled with it.
    w->cmdEmailLog_Click();
    EXPECT_EQ(boxes, (QStringList{"LOG FILE DELETE", "LOG FILE DELETE"}));
    EXPECT_FALSE(QFile::exists(folder.file("System/EML.Log")));
    EXPECT_FALSE(w->cmdEmailLog->isEnabled());
}

TEST_F(EMLWindowsTest, TheEnabledBoxOfAnUnnamedGroupClearsAgainAndANamedOneTakesEffectAtOnce)
{
    // Group 3 is named and in use, and its row in the list is row 2, since rows follow group
    // numbers from 1.
    group(3, "Filter=", {"a@site.org"});
    frmEMLRoutingList::ShowModeless();
    frmEMLRoutingList* w = frmEMLRoutingList::Loaded();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->vsfRouting->item(2, 1)->text(), "Group 3");
    EXPECT_EQ(w->vsfRouting->item(2, 2)->checkState(), Qt::Checked);

    // Group 1 has no name, so checking its box is undone at once and it is not stored as enabled.
    w->vsfRouting->item(0, 2)->setCheckState(Qt::Checked);
    EXPECT_EQ(w->vsfRouting->item(0, 2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(ini(EmailListFile, "1", "Enabled"), "");

    // Unchecking group 3 writes Enabled=False and takes the group out of use straight away, and
    // checking it again puts it back.
    w->vsfRouting->item(2, 2)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(EmailGroups().InUse(3));
    EXPECT_EQ(ini(EmailListFile, "3", "Enabled"), "False");
    w->vsfRouting->item(2, 2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(EmailGroups().InUse(3));
}

TEST_F(EMLWindowsTest, TheEditorSavesWhatItShowsAndCancelWritesNothing)
{
    // HTML=True is a flag the editor must show set. ADDR003 has a leading space and PIN 00042, and
    // ADDR002 is absent.
    folder.write("EmailDat/Email.007", "[Options]\r\nName=Night shift\r\nFilter=FIRE\r\nHTML=True\r\nBCC=0\r\n"
                                       "[Email]\r\nADDR001=a@site.org\r\nADDR003= bad address\r\nPIN003=00042\r\n");
    frmEMLRoutingList::ShowModeless();
    frmEMLRoutingList* w = frmEMLRoutingList::Loaded();
    // Row 6 selects group 7.
    w->vsfRouting->setCurrentCell(6, 1);

    onModal<frmEMLRoutingEditor>([](frmEMLRoutingEditor& e) {
        EXPECT_TRUE(e.chkHTML->isChecked()) << "a flag the sending reads as set shows set";
        EXPECT_EQ(e.vsfAddresses->item(2, 1)->text(), "00042");
        // The address row read from ADDR003 is painted red.
        EXPECT_EQ(e.vsfAddresses->item(2, 0)->background().color(), QColor(255, 0, 0));
        e.txtName->setText("Changed");
        e.cmdCancel->click();
    });
    const QByteArray before = folder.read("EmailDat/Email.007");
    const QByteArray listBefore = folder.read("EmailDat/Email.Dat");
    // Cancel after changing the name must leave both the group file and the list file
    // byte-identical.
    w->cmdEdit_Click();
    EXPECT_EQ(folder.read("EmailDat/Email.007"), before);
    EXPECT_EQ(folder.read("EmailDat/Email.Dat"), listBefore) << "Cancel writes nothing";

    // The Ok answers the NAME REQUIRED box raised by the blank name. The editor stays open, so the
    // same posted work carries on with valid input.
    answers = {QMessageBox::Ok};
    onModal<frmEMLRoutingEditor>([](frmEMLRoutingEditor& e) {
        e.txtName->setText("   ");
        e.cmdSave->click(); // refused: the editor stays
        e.txtName->setText(" Night\\ shift ");
        e.txtFilter->setPlainText("FIRE,\nFAULT");
        e.vsfAddresses->item(1, 1)->setText("7");
        e.vsfAddresses->item(3, 0)->setText("b@site.org");
        e.cmdSave->click();
    });
    w->cmdEdit_Click();
    EXPECT_EQ(boxes, QStringList{"NAME REQUIRED"});
    // The name loses its backslash and surrounding spaces, and the filter loses its line break.
    // HTML is written as 1, and PIN 7 becomes 00007 beside an empty ADDR002. ADDR003 loses its
    // leading space, and the new row becomes ADDR004.
    EXPECT_EQ(ini("\\EmailDat\\Email.007", "Options", "Name"), "Night shift") << "backslash removed, trimmed by the file";
    EXPECT_EQ(ini("\\EmailDat\\Email.007", "Options", "Filter"), "FIRE,FAULT");
    EXPECT_EQ(ini("\\EmailDat\\Email.007", "Options", "HTML"), "1");
    EXPECT_EQ(ini("\\EmailDat\\Email.007", "Email", "ADDR002"), "");
    EXPECT_EQ(ini("\\EmailDat\\Email.007", "Email", "PIN002"), "00007");
    EXPECT_EQ(ini("\\EmailDat\\Email.007", "Email", "ADDR003"), "bad address");
    EXPECT_EQ(ini("\\EmailDat\\Email.007", "Email", "ADDR004"), "b@site.org");
    // A group named for the first time is enabled in the list file, put in use and checked in the
    // list.
    EXPECT_EQ(ini(EmailListFile, "7", "Enabled"), "True") << "named for the first time: enabled";
    EXPECT_TRUE(EmailGroups().InUse(7));
    EXPECT_EQ(w->vsfRouting->item(6, 2)->checkState(), Qt::Checked);
}

TEST_F(EMLWindowsTest, DeleteEmptiesTheGroupOnlyOnYes)
{
    group(2, "Filter=", {"a@site.org"});
    frmEMLRoutingList::ShowModeless();
    frmEMLRoutingList* w = frmEMLRoutingList::Loaded();
    w->vsfRouting->setCurrentCell(1, 1);
    // The first Delete is answered No and leaves the group. The second, answered Yes, removes its
    // file and blanks its row.
    answers = {QMessageBox::No, QMessageBox::Yes};
    w->cmdDelete_Click();
    EXPECT_TRUE(EmailGroups().InUse(2));
    w->cmdDelete_Click();
    EXPECT_FALSE(EmailGroups().InUse(2));
    EXPECT_FALSE(QFile::exists(folder.file("EmailDat/Email.002")));
    EXPECT_EQ(w->vsfRouting->item(1, 1)->text(), "");
}

TEST_F(EMLWindowsTest, TheTestMessageGoesThroughTheNormalRoutingInItsColours)
{
    // Only group 1's filter matches "fire drill", so the test message is queued once, for group 1.
    group(1, "Filter=+DRILL", {"a@site.org"});
    group(2, "Filter=+TEST", {"b@site.org"});
    frmEMLRoutingList::ShowModeless();
    onModal<frmEMLTestMessage>([](frmEMLTestMessage& t) {
        // The message box accepts at most 28 characters.
        EXPECT_EQ(t.txtMessage->maxLength(), 28);
        t.txtMessage->setText("fire drill");
        t.cmdSend->click();
    });
    frmEMLRoutingList::Loaded()->cmdTestMessage_Click();
    ASSERT_EQ(EmailQ().QueueCount(), 1);
    const QByteArrayList f = EmailQ().Top().EmailStringFromZEK.split(EventFieldSeparator);
    EXPECT_EQ(EmailQ().TopEmailGroupNumber(), 1);
    EXPECT_EQ(f[2], "fire drill");
    // The queued record has 17 fields: the text at 2, fore and back colours at 3 and 4, the
    // location at 5 and the node at 8. The text is also stored as TestMessage in the settings.
    EXPECT_EQ(f[3], "16777215");
    EXPECT_EQ(f[4], "255");
    EXPECT_EQ(f[5], "In the Main Reception");
    EXPECT_EQ(f[8], "MyNode");
    EXPECT_EQ(f.size(), 17);
    EXPECT_EQ(ini(EMLSettingsFile, "Email", "TestMessage"), "fire drill");

    // The back colour follows the text, while the fore colour is 0 in both cases. The record
    // carries the clock's date as day/month/year and its time as hours:minutes.
    for (auto [text, back] : {std::pair<QByteArray, QByteArray>{"fault test", "65535"}, {"hello", "16776960"}}) {
        const QByteArrayList g = TestMessageRecord(text, clock.Now()).split(EventFieldSeparator);
        EXPECT_EQ(g[3], "0");
        EXPECT_EQ(g[4], back);
        EXPECT_EQ(g[0], "14/12/2026");
        EXPECT_EQ(g[1], "10:20");
    }

    // Reopening shows the stored text. Cancel after editing queues nothing and keeps the stored
    // text.
    onModal<frmEMLTestMessage>([](frmEMLTestMessage& t) {
        EXPECT_EQ(t.txtMessage->text(), "fire drill");
        t.txtMessage->setText("changed");
        t.cmdCancel->click();
    });
    frmEMLRoutingList::Loaded()->cmdTestMessage_Click();
    EXPECT_EQ(EmailQ().QueueCount(), 1);
    EXPECT_EQ(ini(EMLSettingsFile, "Email", "TestMessage"), "fire drill");
}

TEST_F(EMLWindowsTest, TheAboutBoxShowsTheVersionAndClosesItselfAfterFifteenSeconds)
{
    frmEMLAbout::ShowModeless();
    frmEMLAbout* w = frmEMLAbout::Loaded();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(EMLWindowFlags().AboutWindowOpen);
    EXPECT_EQ(w->labTitle->text(), "MAIVEL");
    EXPECT_EQ(w->labAbout->text(), "Version 2.0.7");
    EXPECT_EQ(w->windowTitle(), "About ZEK1");
    EXPECT_EQ(w->Timer1.interval(), frmEMLAbout::CloseAfterMs);
    // Starting the timer at 1 ms stands in for the 15 seconds. PumpUntil then runs the loop, for
    // up to 30 s, until the window has unloaded itself and cleared its flag.
    w->Timer1.start(1); // as if the 15 seconds had passed
    PumpUntil([] { return frmEMLAbout::Loaded() == nullptr; }, 30000);
    EXPECT_EQ(frmEMLAbout::Loaded(), nullptr);
    EXPECT_FALSE(EMLWindowFlags().AboutWindowOpen);
}

// The views follow every layout; the history view keeps the last report
// though the grid lets its rows go once the report is written.
TEST_F(EMLWindowsTest, TheLayoutWindowsShowTheLastLaidOutGrids)
{
    LoadEmailRender();
    frmEMLRender::ShowModeless();
    frmEMLHistoryRender::ShowModeless();
    frmEMLRender* render = frmEMLRender::Loaded();
    frmEMLHistoryRender* history = frmEMLHistoryRender::Loaded();
    ASSERT_NE(render, nullptr);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(render->windowTitle(), "Form1");
    EXPECT_EQ(history->windowTitle(), "History Render");
    // The views are opened after LoadEmailRender and show its start-up grids before any layout.
    EXPECT_EQ(render->vsfEmail->TextMatrix(0, 1), "X") << "the grid as the start-up set it";
    EXPECT_EQ(history->vsfHistoryRender->TextMatrix(0, 3), "Location");

    LayOutAlarmMessage(record("DEVICE IN FIRE", "Main Reception"), false);
    Grid& email = *render->vsfEmail;
    // After a layout, the view shows the new grid: 15 rows, the title spanning both columns of row
    // 0 on the event's back colour, the location at row 2 and a first column 2163 wide.
    EXPECT_EQ(email.Rows(), 15);
    EXPECT_EQ(email.TextMatrix(0, 0), "DEVICE IN FIRE");
    EXPECT_EQ(email.columnSpan(0, 0), 2);
    EXPECT_EQ(email.CellBackColor(0, 0), QColor(255, 255, 0));
    EXPECT_EQ(email.TextMatrix(2, 1), "Main Reception");
    EXPECT_EQ(email.ColWidth(0), 2163);

    group(2, "Filter=FIRE", {"chief@site.org"});
    HixRecord fire;
    fire.location2 = "Floor 2";
    WriteHix(folder, clock.Now().date(), {fire});
    EmailQ().AddReport(702, 2, 0, 0);
    EmailQ().MakeReport();
    // MakeReport leaves the model grid with only its header, but the history view still holds the
    // full report. That is a header, one event, five summary rows and two footer rows, with the
    // location's lines joined by CRLF in one cell.
    ASSERT_EQ(vsfHistoryRender().Rows(), 1);
    Grid& report = *history->vsfHistoryRender;
    ASSERT_EQ(report.Rows(), 1 + 1 + 5 + 2);
    EXPECT_EQ(report.TextMatrix(1, 2), "FIRE ALARM");
    EXPECT_EQ(report.TextMatrix(1, 3), "Main Hall\r\nFloor 2");
    EXPECT_EQ(report.TextMatrix(3, 0), "Events : ");
    EXPECT_EQ(report.columnSpan(7, 0), 5) << "a footer line across the table";
}

TEST_F(EMLWindowsTest, TheHistoryWindowsTestButtonQueuesTheLastThreeDaysForGroupOne)
{
    group(2, "", {"other@site.org"});
    frmEMLHistoryRender::ShowModeless();
    frmEMLHistoryRender* w = frmEMLHistoryRender::Loaded();
    w->cmdTest->click();
    // Group 1 is not yet in use, so the Test button queues nothing.
    EXPECT_EQ(EmailQ().QueueCount(), 0) << "group 1 is not in use";

    // With Reports=1, the button queues a 702 report of the last three days for group 1, not as
    // CSV. The first valid address becomes To and the next goes to CC. "bad address" appears in
    // neither and reports no error.
    group(1, "Reports=1", {"bad address", "chief@site.org", "deputy@site.org"});
    w->cmdTest->click();
    ASSERT_EQ(EmailQ().QueueCount(), 1);
    const clsEmailQData& e = EmailQ().Top();
    EXPECT_EQ(e.EmailType, 1);
    EXPECT_EQ(e.EmailGroupNumber, 1);
    EXPECT_EQ(e.EmailReportType, 702);
    EXPECT_EQ(e.EmailNumberOfDays, 3);
    EXPECT_EQ(e.EmailSendAsCSV, 0);
    EXPECT_EQ(e.EmailTo, "chief@site.org");
    EXPECT_EQ(e.EmailCC, "deputy@site.org");
    EXPECT_EQ(e.EmailSubject, "ZEK1 Report: The Last 3 Day's Events");
    EXPECT_TRUE(errorFile().isEmpty()) << errorFile().constData();
}

// The caption names the system, whatever edition the installation is.
TEST_F(EMLWindowsTest, TheAboutBoxCaptionIsTheSameForEveryEdition)
{
    // Each of the three OEM handles shows and unloads the About box. The short pump lets each
    // close finish before the next show.
    for (qint16 oem : {0, 7, 601}) {
        SCOPED_TRACE(oem);
        HostLink().OemHandle = oem;
        frmEMLAbout::ShowModeless();
        ASSERT_NE(frmEMLAbout::Loaded(), nullptr);
        EXPECT_EQ(frmEMLAbout::Loaded()->windowTitle(), "About ZEK1");
        frmEMLAbout::Unload();
        PumpFor(10);
    }
}

TEST(EMLRoutingData, PinsAndTidyTexts)
{
    struct Case {
        QByteArray in, out;
    } pins[] = {{"7", "00007"}, {"123456", "12345"}, {"abc", ""}, {"0", ""}, {"-42", "00042"}, {"2.5", "00002"}};
    for (const Case& c : pins)
        EXPECT_EQ(FixPin(c.in), c.out) << c.in.constData();
    // TidyText drops carriage returns, line feeds, backslashes and tabs, and keeps the other bytes
    // as they are.
    EXPECT_EQ(TidyText("Caf\xE9\r\n\\Line\t2"), "Caf\xE9Line2");
}

} // namespace
