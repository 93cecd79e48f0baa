// The service window, headless: a view over the service object.
#include "SyncFixture.h"
#include "platform/grid/Grid.h"
#include "support/QtApp.h"
#include "sync/windows/frmOrlaine.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

// Each test gets a service that has already been started over a sync.ini holding only an FTP
// password, and that is closed down when the test ends.
class frmOrlaineTest : public SyncFixture {
protected:
    frmOrlaineTest()
    {
        QtApp();
        // The settings file is written before Start runs, so the service starts with the password
        // already in place.
        writeSyncIni("[FTP]\r\nFtpPassword=Sesame-42\r\n");
        service.Start();
    }
    // This also runs after tests that have already closed the service down themselves.
    ~frmOrlaineTest() override { service.CloseDown(); }
    Orlaine service{false};
};

TEST_F(frmOrlaineTest, OpensOnOptionsWithTheStatusPanelAndTheLogSoFar)
{
    frmOrlaine window(service);
    EXPECT_EQ(window.windowTitle(), "Sync Service");
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window.sstSync->count(), 3);
    EXPECT_EQ(window.sstSync->tabText(window.sstSync->currentIndex()), "Options");
    // Row 0 of the status grid is headed Queue Size, and the value in row 1 is still 0 because
    // nothing has been queued yet.
    EXPECT_EQ(window.vsfStatus->TextMatrix(0, 0), "Queue Size");
    EXPECT_EQ(window.vsfStatus->TextMatrix(1, 1), "0");
    EXPECT_EQ(window.vsfLog->TextMatrix(0, 3), "Wot Happened");
    // Below the header, the log grid replays the lines that Start logged before the window
    // existed.
    EXPECT_EQ(window.vsfLog->TextMatrix(1, 3), "Server Start");
    EXPECT_EQ(window.vsfLog->TextMatrix(2, 3), "Folders created");
    EXPECT_EQ(window.vsfLog->TextMatrix(3, 2), "Sync Service Start");
    EXPECT_FALSE(window.isVisible());
}

TEST_F(frmOrlaineTest, QueueAndLogLinesShowLive)
{
    frmOrlaine window(service);
    makeFile("Data/a.dat");
    folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=\\Data\\a.dat\r\nDestination=10.0.0.2\r\n");
    // A single timer tick reads the control file and queues a.dat, so both status rows count 1.
    service.tmrSync_Timer();
    EXPECT_EQ(window.vsfStatus->TextMatrix(0, 1), "1");
    EXPECT_EQ(window.vsfStatus->TextMatrix(1, 1), "1");
    // The newest log line goes in at row 1, ahead of the start-up lines.
    EXPECT_EQ(window.vsfLog->TextMatrix(1, 2), "10.0.0.2");
    EXPECT_EQ(window.vsfLog->TextMatrix(1, 3), "\\Data\\a.dat queued");
    // Clear resets what row 0 counts, while row 1 keeps its 1.
    window.cmdClear->click();
    EXPECT_EQ(window.vsfStatus->TextMatrix(0, 1), "0");
    EXPECT_EQ(window.vsfStatus->TextMatrix(1, 1), "1");
    // Logging 600 lines overruns the grid's limit, so Rows() stops at 500 instead of growing.
    for (int i = 0; i < 600; ++i)
        service.Log().LogEvent("", "line", false);
    EXPECT_EQ(window.vsfLog->Rows(), 500);
}

TEST_F(frmOrlaineTest, OptionBoxesStoreTheirKeysWhenClicked)
{
    frmOrlaine window(service);
    for (int box = 0; box < 5; ++box)
        EXPECT_EQ(window.chkOption[box]->text(), OptionBoxes[box].caption);
    // Every click flips the box and at once writes the key to sync.ini and to Options.
    window.chkOption[VerboseLoggingBox]->click();
    EXPECT_TRUE(folder.read("sync.ini").contains("VerboseLogging=1"));
    EXPECT_TRUE(service.Options().VerboseLogging);
    window.chkOption[VerboseLoggingBox]->click();
    EXPECT_TRUE(folder.read("sync.ini").contains("VerboseLogging=0"));
    EXPECT_FALSE(service.Options().VerboseLogging);
}

TEST_F(frmOrlaineTest, ShowMeShowsItCentredOnTopAndOkHidesItAgain)
{
    frmOrlaine window(service);
    folder.write("Sync/Ctrl/show.me", "");
    service.tmrSync_Timer();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    // With integer division this works out to (1212 / 2 / 15, 2208 / 2 / 15) = (40, 73).
    EXPECT_EQ(window.pos(), QPoint((12384 - 11172) / 2 / 15, (9300 - 7092) / 2 / 15));
    window.cmdClose->click();
    EXPECT_FALSE(window.isVisible());
    // OK only hides the window; the service's timer keeps running.
    EXPECT_TRUE(service.SyncTimer().isActive());
}

TEST_F(frmOrlaineTest, TheTestAddressTypedIsStoredAtTheStop)
{
    frmOrlaine window(service);
    EXPECT_EQ(window.txtIP->text(), "127.0.0.1");
    window.txtIP->setText("192.168.1.20");
    // The typed address reaches sync.ini only at CloseDown, not while it is being typed.
    service.CloseDown();
    EXPECT_TRUE(folder.read("sync.ini").contains("IP=192.168.1.20"));
}

TEST_F(frmOrlaineTest, ClosingTheWindowStopsTheServiceOnceAndEndsIt)
{
    frmOrlaine window(service);
    int finished = 0;
    // Counts how many times finished is emitted, to show that a second close emits nothing more.
    QObject::connect(&service, &Orlaine::finished, [&] { ++finished; });
    window.show();
    window.close();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(service.SyncTimer().isActive());
    EXPECT_FALSE(service.Server().IsListening());
    window.show();
    window.close();
    EXPECT_EQ(finished, 1) << "a second close changes nothing";
    // One end line in the event log shows that the service stopped once across both closes.
    EXPECT_EQ(eventLog().count("Sync Service End - "), 1);
}

TEST_F(frmOrlaineTest, TheStatusLabelsTakeSixtyPercentOfThePanel)
{
    frmOrlaine window(service);
    window.show();
    // Trying two sizes shows that the 60% share follows the viewport; for example, a viewport 700
    // wide gives a column of 420.
    for (const QSize size : {QSize(745, 473), QSize(1200, 700)}) {
        window.resize(size);
        // Lets the resize lay the grid out before its viewport width is read.
        QApplication::processEvents();
        const int width = window.vsfStatus->viewport()->width();
        EXPECT_EQ(window.vsfStatus->columnWidth(0), width * 60 / 100) << width;
    }
}
