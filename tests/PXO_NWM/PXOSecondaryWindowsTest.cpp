// Tandrel's set-up window, test box and about box, driven through their
// controls; what reaches PXOMan.ini, the host ring and the transfer files.
// The main window's receive monitor.
#include "PXOFixture.h"

#include "PXO_NWM/PXOSetup.h"
#include "PXO_NWM/PXOTestInputs.h"
#include "PXO_NWM/Tandrel.h"
#include "PXO_NWM/windows/TandrelWindows.h"
#include "PXO_NWM/windows/frmPXOAbout.h"
#include "PXO_NWM/windows/frmPXOSetUP.h"
#include "PXO_NWM/windows/frmPXOTestBox.h"
#include "PXO_NWM/windows/frmTandrel.h"
#include "common/HostDispatcher.h"
#include "common/Settings.h"
#include "support/HostRing.h"
#include "support/Pump.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>

namespace {
struct PXOWindowsTest : PXOFixture {
    PXOWindowsTest()
    {
        EnsureApplication();
        InstallTandrelWindows();
    }
    ~PXOWindowsTest() override
    {
        frmPXOSetUP::Unload();
        frmPXOTestBox::Unload();
        frmPXOAbout::Unload();
        WindowHooks() = PXOWindowHooks{};
    }
    QByteArray ini(const char* section, const char* key) const
    {
        return ReadFromIniFile(section, key, "<none>", PXOSettingsFile);
    }
    QByteArrayList ring() const { return HostRingTexts(); }
    // The host log lines written so far that contain the text.
    QByteArrayList logLines(const char* containing) const
    {
        QByteArrayList lines;
        for (const halvex::TransferRecord& r : records())
            if (const auto* log = std::get_if<halvex::LogRecord>(&r); log && log->text.contains(containing))
                lines << log->text;
        return lines;
    }
};

TEST_F(PXOWindowsTest, SetupClampsTheAddressAndApplyWritesAndTellsTheHost)
{
    WriteToIniFile("SetUp", "ZekAddress", "5000", PXOSettingsFile);
    WriteToIniFile("SetUp", "Debug", "2", PXOSettingsFile);
    WriteToIniFile("SetUp", "LocText", "7", PXOSettingsFile); // cannot be shown
    LoadPXONWMData();
    WindowHooks().ShowSetup(); // the host's "SETUPSHOW"
    frmPXOSetUP& w = *frmPXOSetUP::Loaded();
    EXPECT_EQ(w.windowTitle(), "TCP v2 Setup");
    EXPECT_TRUE(WindowHooks().SetupWindowOpen);
    EXPECT_EQ(w.txtAddress->text(), "2047");
    EXPECT_EQ(w.chkDebug->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(w.chkLocText->isChecked());
    EXPECT_TRUE(errors().contains("LoadPXONWMSetupData: [SetUp] LocText=7 cannot be shown"));

    for (const auto& [typed, shown] : {std::pair{"3000", "2047"}, {"-", "-"}, {"-5", "0"}, {"abc", "abc"}}) {
        w.txtAddress->setText(typed);
        EXPECT_EQ(w.txtAddress->text(), shown) << typed;
    }

    w.txtAddress->setText("120");
    w.chkRestart->setChecked(true);
    w.cmdApply->click();
    EXPECT_EQ(ini("SetUp", "ZekAddress"), "120");
    EXPECT_EQ(ini("SetUp", "Restart"), "1");
    EXPECT_EQ(ini("SetUp", "LocText"), "7"); // not shown, not changed: kept
    EXPECT_EQ(ini("SetUp", "Debug"), "2");
    EXPECT_EQ(PxoSettings().NodeBase, 120);
    EXPECT_EQ(HostLink().AppliedNodeBase, 120);
    EXPECT_TRUE(ring().contains("VQ7:NWMOFFSET"));

    // Cancel keeps what Apply wrote, and the closing names the new offset.
    w.cmdCancel->click();
    EXPECT_EQ(frmPXOSetUP::Loaded(), nullptr);
    EXPECT_FALSE(WindowHooks().SetupWindowOpen);
    EXPECT_EQ(ini("SetUp", "ZekAddress"), "120");
    EXPECT_EQ(logLines("Offset changed"), QByteArrayList{"TCP v2 NWM Offset changed: 120"});
}

// Apply keeps a stored value the window could not show while the operator
// changes other controls: a base address the four-character box cuts short
// ("00100" would show as "0010", offset 10), one beyond 2047, a switch of 7.
TEST_F(PXOWindowsTest, SetupApplyKeepsStoredValuesTheControlsCannotShow)
{
    WriteToIniFile("SetUp", "ZekAddress", "00100", PXOSettingsFile);
    WriteToIniFile("SetUp", "Restart", "7", PXOSettingsFile);
    WriteToIniFile("SetUp", "Debug", "2", PXOSettingsFile);
    LoadPXONWMData();
    WindowHooks().ShowSetup();
    frmPXOSetUP* w = frmPXOSetUP::Loaded();
    EXPECT_EQ(w->txtAddress->text(), "0010");
    EXPECT_FALSE(w->chkRestart->isChecked());
    w->chkLocText->click(); // another control changed does not matter
    w->cmdApply_Click();
    EXPECT_EQ(ini("SetUp", "ZekAddress"), "00100");
    EXPECT_EQ(ini("SetUp", "Restart"), "7");
    EXPECT_EQ(ini("SetUp", "LocText"), "1");
    EXPECT_EQ(ini("SetUp", "Debug"), "2");
    EXPECT_EQ(PxoSettings().NodeBase, 100);
    w->cmdCancel_Click();
    EXPECT_TRUE(logLines("Offset changed").isEmpty());

    WriteToIniFile("SetUp", "ZekAddress", "5000", PXOSettingsFile);
    WindowHooks().ShowSetup();
    w = frmPXOSetUP::Loaded();
    EXPECT_EQ(w->txtAddress->text(), "2047");
    w->cmdClose_Click();
    EXPECT_EQ(ini("SetUp", "ZekAddress"), "5000");
    EXPECT_EQ(ini("SetUp", "Restart"), "7");
}

// Once the operator changes such a control, what it shows is stored.
TEST_F(PXOWindowsTest, SetupStoresWhatTheOperatorChangedAStoredValueTheControlCannotShowTo)
{
    const struct {
        const char* key;
        const char* stored;
        std::function<void(frmPXOSetUP*)> change;
        const char* written;
    } cases[] = {
        {"Restart", "7", [](frmPXOSetUP* w) { w->chkRestart->click(); }, "1"},
        {"LocText", "7", [](frmPXOSetUP* w) { w->chkLocText->click(), w->chkLocText->click(); }, "0"},
        {"Debug", "-1", [](frmPXOSetUP* w) { w->chkDebug->setChecked(true); }, "1"},
        {"ZekAddress", "00100", [](frmPXOSetUP* w) { w->txtAddress->setText("100"); }, "100"},
        {"ZekAddress", "5000", [](frmPXOSetUP* w) { w->txtAddress->setText("3000"); }, "2047"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored + " changed to " + c.written);
        WriteToIniFile("SetUp", c.key, c.stored, PXOSettingsFile);
        WindowHooks().ShowSetup();
        frmPXOSetUP* w = frmPXOSetUP::Loaded();
        ASSERT_NE(w, nullptr);
        c.change(w);
        w->cmdApply_Click();
        EXPECT_EQ(ini("SetUp", c.key), c.written);
        w->cmdCancel_Click();
    }
}

TEST_F(PXOWindowsTest, SetupOpenedAndClosedWithoutApplyWritesNoOffsetLine)
{
    WindowHooks().ShowSetup();
    HostCommandContext context;
    ASSERT_TRUE(HostProfile().OnProgramCommand(context, "PXO", "SETUPHIDE"));
    EXPECT_EQ(frmPXOSetUP::Loaded(), nullptr);
    EXPECT_TRUE(logLines("Offset changed").isEmpty());
    EXPECT_EQ(ini("SetUp", "ZekAddress"), "<none>");
}

TEST_F(PXOWindowsTest, TestBoxPressesWriteTestInputsAndClosingCountsThem)
{
    PxoSettings().LocText = 1;
    PxoSettings().NodeBase = 100; // not added: the node goes as typed
    addNode(1, "3", "127.0.1.3", "Boiler house");
    WindowHooks().ShowTestBox();
    frmPXOTestBox& box = *frmPXOTestBox::Loaded();
    EXPECT_EQ(box.txtNode->text(), "1");
    EXPECT_EQ(box.txtIP->text(), "1");
    box.txtNode->setText("3");
    box.txtIP->setText("7");
    box.cmdOn->click();
    box.txtNode->setText("12abc");
    box.cmdOFF->click();
    box.txtNode->setText("99999"); // beyond 16 bits: refused, nothing written
    box.cmdOn->click();
    EXPECT_EQ(box.Presses, 2);

    QList<halvex::EventRecord> events;
    for (const halvex::TransferRecord& r : records())
        if (const auto* e = std::get_if<halvex::EventRecord>(&r))
            events << *e;
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].inputNumber, qint32(quint32(halvex::MakeInputNumber(3, 0, 7, 0)) | halvex::ActiveBit));
    EXPECT_EQ(events[0].state, -1);
    EXPECT_EQ(events[0].text1, "##TEST");
    EXPECT_EQ(events[0].text3, "Boiler house");
    EXPECT_EQ(events[1].inputNumber, halvex::MakeInputNumber(12, 0, 7, 0));
    EXPECT_EQ(events[1].state, 0);
    EXPECT_EQ(events[1].text3, "");

    box.move(20, 100); // 300 and 1500 twips
    WindowHooks().UnloadTestBox(); // the host's "TBHIDE"
    EXPECT_EQ(logLines("Test Box"), QByteArrayList{"2 alarms initiated from Test Box"});
    EXPECT_EQ(ini("TestBox", "Node"), "99999");
    EXPECT_EQ(ini("TestBox", "Input"), "7");
    EXPECT_EQ(ini("TestBox", "WindowLeft"), "300");
    EXPECT_EQ(ini("TestBox", "WindowTop"), "1500");
}

TEST_F(PXOWindowsTest, ATestBoxClosedWithoutPressesReportsNothing)
{
    qint16 presses = 0;
    EXPECT_TRUE(RaiseTestInput("1", "1", true, presses));
    EXPECT_EQ(presses, 1);
    presses = 32767; // the counter is full: the press is refused
    EXPECT_FALSE(RaiseTestInput("1", "1", true, presses));
    EXPECT_TRUE(errors().contains("cmdOn_Click"));
    WindowHooks().ShowTestBox();
    frmPXOTestBox::Unload();
    EXPECT_TRUE(logLines("Test Box").isEmpty());
}

TEST_F(PXOWindowsTest, AboutBoxNamesTheProductAndClosesItself)
{
    WindowHooks().ShowAbout();
    frmPXOAbout* about = frmPXOAbout::Loaded();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), "About ZEK1");
    EXPECT_EQ(about->Label3->text(), "TCP V2 NETWORK MANAGER");
    EXPECT_TRUE(about->labAbout->text().startsWith("Version 2.0."));
    EXPECT_TRUE(WindowHooks().AboutWindowOpen);
    EXPECT_EQ(about->Timer1.interval(), frmPXOAbout::CloseAfterMs);

    // Shown again while open: brought forward, the 15 s not restarted.
    const int left = about->Timer1.remainingTime();
    WindowHooks().ShowAbout();
    EXPECT_EQ(frmPXOAbout::Loaded(), about);
    EXPECT_LE(about->Timer1.remainingTime(), left);

    about->Timer1.setInterval(1);
    about->Timer1.start();
    EXPECT_TRUE(PumpUntil([] { return frmPXOAbout::Loaded() == nullptr; }));
    EXPECT_FALSE(WindowHooks().AboutWindowOpen);

    WindowHooks().ShowAbout();
    UnloadSecondaryForms();
    EXPECT_EQ(frmPXOAbout::Loaded(), nullptr);
}
// The main window is hidden unless in developer mode: what arrives
// meanwhile waits, as many texts as the box keeps, and is there with the
// count once it is shown.
TEST_F(PXOWindowsTest, MonitorAndCountShowWhatArrivedWhileHiddenOnceShown)
{
    Tandrel tandrel{QStringList{"Tandrel"}};
    frmTandrel window(tandrel);
    const auto receive = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            emit tandrel.Connections.TextReceived("frame " + QByteArray::number(i));
    };
    const auto lines = [&] { return window.txtTest->toPlainText().split('\n'); };

    receive(0, frmTandrel::MonitorLines + 5);
    tandrel.Connections.NumberRxMessages = 1234;
    emit tandrel.Connections.RxCountChanged(1234);
    EXPECT_TRUE(window.txtTest->toPlainText().isEmpty());
    window.show();
    EXPECT_EQ(window.labRxnumber->text(), "1,234");
    ASSERT_EQ(lines().size(), frmTandrel::MonitorLines);
    EXPECT_EQ(lines().first(), "frame 5");
    EXPECT_EQ(lines().last(), "frame " + QString::number(frmTandrel::MonitorLines + 4));
    receive(0, 1);
    EXPECT_EQ(lines().last(), "frame 0");

    // Cleared while hidden: nothing of before comes back.
    window.hide();
    receive(7, 9);
    window.cmdClear_Click();
    receive(9, 10);
    window.show();
    EXPECT_EQ(window.txtTest->toPlainText(), "frame 9");
    EXPECT_EQ(window.labRxnumber->text(), "");
}

// A node that floods while the window is hidden must not fill the memory:
// the waiting texts keep at most the monitor's bytes, the newest ones, and
// a text longer than that keeps its end.
TEST_F(PXOWindowsTest, WhileHiddenTheMonitorKeepsAtMostItsBytesTheNewestFirst)
{
    Tandrel tandrel{QStringList{"Tandrel"}};
    frmTandrel window(tandrel);
    const qsizetype bound = frmTandrel::MonitorBytes;
    // Lines of a hundred bytes: a single line that long would take the box
    // seconds to lay out.
    const auto manyLines = [](qsizetype size) {
        QByteArray text;
        while (text.size() < size)
            text += QByteArray(99, 'c') + '\n';
        return text;
    };
    struct Case {
        const char* what;
        QList<QByteArray> texts;
        QByteArray shownLast; // the end of what is shown
    } cases[] = {
        {"many texts that together pass the bound",
         QList<QByteArray>(40, QByteArray(bound / 16, 'a')) << QByteArray(bound / 16 - 4, 'b') + "last", "bbbblast"},
        {"one text longer than the bound", {"first", manyLines(3 * bound) + "end"}, "cc\nend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.hide();
        window.cmdClear_Click();
        for (const QByteArray& text : c.texts)
            emit tandrel.Connections.TextReceived(text);
        window.show();
        const QString shown = window.txtTest->toPlainText();
        EXPECT_LE(shown.size(), bound + frmTandrel::MonitorLines); // the texts and their line breaks
        EXPECT_GE(shown.size(), bound / 2);
        EXPECT_TRUE(shown.endsWith(QString::fromLatin1(c.shownLast)));
        EXPECT_FALSE(shown.startsWith("first"));
    }
}
} // namespace
