/*
 * Tests for the warning dialog. Each test gets a fresh dialog that is already shown, with a fixed
 * tag, a fixed message and operator handle 7. The test then closes it through OK, the close timer,
 * Escape or the close box, and checks visibility, the timer and Data/Warn.ini. The fixture holds a
 * fake clock, a recording sound sink and a temporary program folder, so beeps and the ini file's
 * bytes can be read back. The destructor resets the HostLink state so the handle set here cannot
 * reach later tests.
 */
#include "common/HostLink.h"
#include "common/Program.h"
#include "common/windows/FormRoutines.h"
#include "common/windows/frmElvoraWarning.h"
#include "platform/sound/Sound.h"
#include "support/FakeClock.h"
#include "support/QtApp.h"
#include "support/QtPrint.h"
#include "support/RecordingSound.h"
#include "support/TempProgramFolder.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace {
struct WarningFixture : ::testing::Test {
    WarningFixture()
    {
        SetProgram(ProgramProfile{});
        // This handle becomes the ini section name, seen as [7] in the recorded file.
        HostLink().OperatorHandle = 7;
        dialog.WarningTag = "PrinterOffline";
        dialog.rtfWarning->setPlainText("The printer is off line.");
        dialog.show();
    }
    // Assigning a default-constructed state clears the operator handle and anything else a test
    // changed.
    ~WarningFixture() override { HostLink() = HostLinkState{}; }
    // Emits the timer's timeout signal directly, so a test takes the one-minute close path without
    // waiting.
    void timerFires() { QMetaObject::invokeMethod(&dialog.tmrClose, "timeout"); }
    QByteArray warnIni() const { return folder.read("Data/Warn.ini"); }
    QApplication& app = QtApp(); // before the dialog
    // Members are built in declaration order, so the folder, clock and sound sink exist before the
    // dialog and outlive it.
    TempProgramFolder folder;
    FakeClock clock;
    RecordingSound sound;
    frmElvoraWarning dialog;
};
} // namespace

TEST_F(WarningFixture, LoadsCentredOnTopWithItsControlsAndOneBeep)
{
    EXPECT_EQ(dialog.windowTitle(), "Warning");
    EXPECT_EQ(dialog.size(), QSize(Twips(4884), Twips(2760)));
    // Equal minimum and maximum sizes mean the user cannot resize the dialog.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_EQ(dialog.chkNoWarning->text(), "Do not show me this warning again");
    EXPECT_FALSE(dialog.chkNoWarning->isChecked());
    EXPECT_EQ(dialog.cmdOK->text(), "&OK");
    EXPECT_EQ(dialog.cmdHelp->text(), "More Information");
    EXPECT_FALSE(dialog.cmdHelp->isVisible());
    EXPECT_EQ(dialog.cmdOK->geometry(), QRect(Twips(3540), Twips(2280), Twips(1212), Twips(372)));
    EXPECT_TRUE(dialog.tmrClose.isActive());
    // 60000 ms is the one minute after which an untouched dialog closes itself.
    EXPECT_EQ(dialog.tmrClose.interval(), 60000);
    // Showing the dialog beeps exactly once.
    EXPECT_EQ(sound.beeps, 1);
}

TEST_F(WarningFixture, OkWithTheBoxClearClosesAndWritesNothing)
{
    dialog.cmdOK->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.tmrClose.isActive());
    // With the box clear, no file is created at all, not even an empty one.
    EXPECT_FALSE(QFile::exists(folder.file("Data/Warn.ini")));
}

TEST_F(WarningFixture, OkWithTheBoxTickedRecordsTheWarningUnderTheOperator)
{
    dialog.chkNoWarning->setChecked(true);
    dialog.cmdOK->click();
    EXPECT_FALSE(dialog.isVisible());
    // The section is the operator handle, the key is the WarningTag and the value is 1, with CRLF
    // line endings.
    EXPECT_EQ(warnIni(), "[7]\r\nPrinterOffline=1\r\n");
}

TEST_F(WarningFixture, TheOperatorIsTheOneAtTheTimeOfOk)
{
    // The handle changes after the dialog is shown, so the section name comes from the value at OK
    // time.
    HostLink().OperatorHandle = 12; // the host's OPH: while the window is up
    dialog.chkNoWarning->setChecked(true);
    dialog.cmdOK->click();
    EXPECT_EQ(warnIni(), "[12]\r\nPrinterOffline=1\r\n");
}

TEST_F(WarningFixture, LeftAloneItClosesAfterAMinuteAndWritesNothing)
{
    // Even with the box ticked, only OK records the warning; a timeout does not.
    dialog.chkNoWarning->setChecked(true);
    timerFires();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.tmrClose.isActive());
    EXPECT_FALSE(QFile::exists(folder.file("Data/Warn.ini")));
}

TEST_F(WarningFixture, ClosingItAnyOtherWayStopsTheTimer)
{
    dialog.reject(); // Escape
    EXPECT_FALSE(dialog.tmrClose.isActive());
    dialog.show();
    dialog.close(); // the close box
    EXPECT_FALSE(dialog.tmrClose.isActive());
    EXPECT_FALSE(QFile::exists(folder.file("Data/Warn.ini")));
}
