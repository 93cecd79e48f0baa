// Brennor's start-up and shutdown in the test process: the traces the
// start-up leaves in the host's files, the host ring it leaves behind, the
// single instance, developer mode, failing steps, and the routines of the
// program module that start-up and shutdown use.
#include "platform/durability/Replacements.h"
#include "BrennorGlobals.h"
#include "KVNFixture.h"
#include "KVN_NWM/Brennor.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/BrennorWindows.h"
#include "KVN_NWM/windows/frmBrennor.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/HostStatusFiles.h"
#include "common/ProgramStart.h"
#include "common/Settings.h"
#include "common/windows/FormRoutines.h"
#include "platform/halvex/HostFiles.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/sockets/ServerSocket.h"
#include "support/HostRing.h"
#include "support/LoopbackPorts.h"
#include "support/QtApp.h"
#include "support/QtPrint.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLockFile>
#include <QTcpServer>

namespace {

// The "<missing>" default tells an absent key apart from one that is present but empty, which the
// status test relies on.
QByteArray iniValue(const char* file, const char* section, const char* key)
{
    return ReadFromIniFile(section, key, "<missing>", file);
}

// Each test runs Brennor inside the test process, with its globals reset and two free ports for
// its listeners.
struct BrennorStartupTest : KVNFixture {
    BrennorStartupTest()
    {
        // Globals left by an earlier Brennor run in this process would otherwise leak into this
        // test.
        ResetBrennorGlobals();
        // Two consecutive free ports on every address: the listeners take BasePort and BasePort +
        // 1, as the first test checks.
        port = FreeLoopbackPorts(2, QHostAddress::Any);
        // Only BasePort is set, so every other setting falls back to its default, such as MaxNodes
        // of 255.
        folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\n");
        // The hooks record which windows would be shown, in order, instead of showing them.
        WindowHooks().ShowSetup = [this] { shown << "Setup"; };
        WindowHooks().ShowAbout = [this] { shown << "About"; };
        WindowHooks().ShowNodes = [this] { shown << "Nodes"; };
    }
    // Reset again on the way out so that later tests start from the defaults.
    ~BrennorStartupTest() override { ResetBrennorGlobals(); }

    // The ring's texts followed by HostRingOverflow, so counts and order cover both.
    QByteArrayList ringEntries() const { return HostRingTexts() + HostLink().HostRingOverflow; }

    // Only the log records of a transfer file are collected; other record kinds are skipped.
    static QByteArrayList hostLogTexts(const QByteArray& transferFile)
    {
        QByteArrayList texts;
        for (const halvex::TransferRecord& r : halvex::ReadTransferFile(QString::fromLocal8Bit(transferFile)))
            if (const auto* line = std::get_if<halvex::LogRecord>(&r))
                texts << line->text;
        return texts;
    }

    // Every file below the program folder with its contents, once the
    // rewrites in flight are in place.
    QMap<QString, QByteArray> snapshot() const
    {
        // Rewrites still in flight are waited for, up to ten seconds, so two snapshots differ only
        // in what was really written.
        rt::InFlightReplacements().Settle(std::chrono::seconds(10));
        QMap<QString, QByteArray> files;
        // Folders are listed as "<dir>", so a new empty folder also changes the snapshot.
        QDirIterator it(folder.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files[path] = QFileInfo(path).isDir() ? QByteArray("<dir>") : folder.read(QDir(folder.path()).relativeFilePath(path));
        }
        return files;
    }

    // Initialised before the constructor body runs, so the QApplication exists for every window a
    // test creates.
    QApplication& app = QtApp();
    int port = 0;
    QByteArrayList shown;
};

TEST_F(BrennorStartupTest, StartupLeavesItsTracesAndThreeHostEntriesInOrder)
{
    Brennor brennorApp({"Brennor"});
    frmBrennor brennor(brennorApp);
    // Form_Load returns true when start-up went through.
    ASSERT_TRUE(brennor.Form_Load());

    EXPECT_EQ(brennor.windowTitle(), "Brennor");
    // Without the developer word the main window stays hidden.
    EXPECT_FALSE(brennor.isVisible());
    const QByteArrayList ring = ringEntries();
    // Three entries: a transfer file with the first started line, the offset entry, and a second
    // transfer file. The join prints them all if the count is off.
    ASSERT_EQ(ring.size(), 3) << ring.join(" | ").constData();
    ASSERT_TRUE(ring[0].startsWith("NTX:"));
    EXPECT_EQ(ring[1], "VQ7:NWMOFFSET");
    ASSERT_TRUE(ring[2].startsWith("NTX:"));
    // Each started line gets its own transfer file.
    EXPECT_NE(ring[0], ring[2]);
    // mid(4) drops the "NTX:" prefix, leaving the transfer file's name.
    EXPECT_EQ(hostLogTexts(ring[0].mid(4)), QByteArrayList{"KVNNWM NWM started [v3.2.41]"});
    EXPECT_EQ(hostLogTexts(ring[2].mid(4)), QByteArrayList{"KVN NWM started [v3.2.41]"});

    EXPECT_EQ(iniValue("KVNMan.ini", "Main", "Build"), "41");
    const char* current = "\\Temp\\Current.Nwm";
    // With no channel assigned, the status goes into the section named -1.
    EXPECT_EQ(iniValue(current, "-1", "ProgName"), "Brennor");
    EXPECT_EQ(iniValue(current, "-1", "Name"), "KVNNWM");
    EXPECT_EQ(iniValue(current, "-1", "Version"), "3.2.41");
    // The start time comes from the test clock, written day first.
    EXPECT_EQ(iniValue(current, "-1", "Startup"), "14/12/2026 10:20:30");
    EXPECT_TRUE(folder.read("Temp/Current.Nwm").contains("25B="));
    const char* intercom = "\\Temp\\Intercom.Zek";
    EXPECT_EQ(iniValue(intercom, "-1", "Started"), "14/12/2026 10:20:30");
    EXPECT_FALSE(iniValue(intercom, "-1", "RunName").isEmpty());
    EXPECT_TRUE(QFileInfo(folder.file("Temp/KvnZtext")).isDir());
    // No host channel in this folder: said before the banner.
    EXPECT_EQ(errors(), "10:20:30 14:12:26 : Host link: " + QFile::encodeName(folder.file("Temp/Current.Nwm"))
                            + " gives this program no channel ([DDEChannel] 702); it waits for the host to assign one - 3.2.41\r\n"
                              "10:20:30 14:12:26 : -------------------- KVN NWM started -------------------- - 3.2.41\r\n");

    // Listener 0 binds BasePort and listener 1 the port after it.
    EXPECT_EQ(brennorApp.KVNServer[0]->LocalPort(), port);
    EXPECT_EQ(brennorApp.KVNServer[1]->LocalPort(), port + 1);
    EXPECT_TRUE(brennorApp.tmrZEK1.isActive());
    // The host timeout is 60 here, against 600 in developer mode.
    EXPECT_EQ(HostLink().HostTimeout, 60);
    // KVNMan.ini has no MaxNodes, so 255 is used both in the settings and in the registry.
    EXPECT_EQ(Settings().MaxNodes, 255);
    EXPECT_EQ(KVN().MaxNodes(), 255);
    // Counter 29's descriptor and the error-logged hook are in place once start-up has run.
    EXPECT_EQ(Stats().Descriptor(29), "Errors Logged");
    EXPECT_TRUE(Program().onErrorLogged);
}

TEST_F(BrennorStartupTest, TheApplicationObjectStartsAndShutsDownWithoutAnyWindow)
{
    folder.write("Data/00000.kvn", "[1]\r\nUse=-1\r\nNodeName=North Wing\r\n");
    Brennor brennor({"Brennor"});
    ASSERT_TRUE(brennor.Start());

    // Four entries, one more than with no node in use: the online report for node 1.
    EXPECT_EQ(ringEntries().size(), 4);
    EXPECT_EQ(brennor.KVNServer[0]->LocalPort(), port);
    EXPECT_EQ(HostLink().labDDERX, &brennor.labDDERX);
    // There is no form, so the host link has no main window.
    EXPECT_EQ(HostLink().MainWindow, nullptr);
    // The start-up command of the node in use waits in the queue.
    ASSERT_EQ(CommandQueue().Entries().size(), 1);
    // The single queued command is for node 1, the only node in use in the data file.
    EXPECT_EQ(CommandQueue().Entries()[0].DestinationNode, 1);

    // Shutdown writes the statistics block once and stops the ZEK1 timer.
    brennor.Shutdown();
    EXPECT_EQ(folder.read("System/KvnStats.log").count("PROGRAM SHUT-DOWN STATS"), 1);
    EXPECT_FALSE(brennor.tmrZEK1.isActive());
}

TEST_F(BrennorStartupTest, EveryNodeInUseIsReportedOnlineOnceAheadOfTheStartedLines)
{
    // Node 2 has Use=0 and is not reported; nodes 1 and 40 come from two different data files.
    folder.write("Data/00000.kvn", "[1]\r\nUse=-1\r\nNodeName=North Wing\r\n[2]\r\nUse=0\r\nNodeName=Gone\r\n");
    folder.write("Data/00001.kvn", "[40]\r\nUse=-1\r\nNodeName=South Wing\r\n");
    Brennor brennorApp({"Brennor"});
    frmBrennor brennor(brennorApp);
    ASSERT_TRUE(brennor.Form_Load());

    const QByteArrayList ring = ringEntries();
    ASSERT_EQ(ring.size(), 5) << ring.join(" | ").constData();
    QByteArrayList online;
    // Each report is its own transfer file. The last value shows whether inputNumber is negative,
    // with 0 meaning it is not.
    for (const QByteArray& entry : ring.mid(0, 2)) {
        ASSERT_TRUE(entry.startsWith("NTX:"));
        for (const halvex::TransferRecord& r : halvex::ReadTransferFile(QString::fromLocal8Bit(entry.mid(4))))
            if (const auto* event = std::get_if<halvex::EventRecord>(&r))
                online << event->text1 + " " + event->text2 + " " + QByteArray::number(event->inputNumber < 0);
    }
    // One report per node in use, in the order of the data files.
    EXPECT_EQ(online, (QByteArrayList{"North Wing Online 0", "South Wing Online 0"}));
    EXPECT_EQ(hostLogTexts(ring[2].mid(4)), QByteArrayList{"KVNNWM NWM started [v3.2.41]"});
    EXPECT_EQ(ring[3], "VQ7:NWMOFFSET");
    EXPECT_EQ(hostLogTexts(ring[4].mid(4)), QByteArrayList{"KVN NWM started [v3.2.41]"});
    // Reported once; the nodes' first frames or the offline test evaluate them afresh.
    EXPECT_EQ(KVN().NodeStatus(1), 0);
    EXPECT_EQ(KVN().NodeStatus(40), 0);
    // Use=0 keeps node 2 out of use.
    EXPECT_FALSE(KVN().InUse(2));
}

TEST_F(BrennorStartupTest, ASecondBrennorOfTheSameFolderEndsWithoutTouchingAnything)
{
    Brennor firstApp({"Brennor"});
    frmBrennor first(firstApp);
    ASSERT_TRUE(first.Form_Load());
    // The files and ring entries as the first copy left them.
    const QMap<QString, QByteArray> before = snapshot();
    const QByteArrayList ringBefore = ringEntries();

    {
        Brennor secondApp({"Brennor"});
        frmBrennor second(secondApp);
        // The lock held by the first copy turns the second away, and Form_Load returns false.
        EXPECT_FALSE(second.Form_Load());
        // Its listener never binds, so LocalPort stays 0.
        EXPECT_EQ(secondApp.KVNServer[0]->LocalPort(), 0);
    }

    // The second copy has been destroyed by now, so neither its start nor its teardown changed a
    // file or a ring entry.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(ringEntries(), ringBefore);
    // The first one still has its host link and sockets.
    EXPECT_EQ(HostLink().labDDERX, &firstApp.labDDERX);
    EXPECT_EQ(firstApp.KVNServer[0]->LocalPort(), port);
}

TEST_F(BrennorStartupTest, AfterTheFirstBrennorHasEndedAnotherRuns)
{
    {
        Brennor firstApp({"Brennor"});
        frmBrennor first(firstApp);
        ASSERT_TRUE(first.Form_Load());
    }
    // The first copy was destroyed at the end of the block, so its lock no longer keeps this one
    // out.
    Brennor againApp({"Brennor"});
    frmBrennor again(againApp);
    EXPECT_TRUE(again.Form_Load());
}

TEST_F(BrennorStartupTest, DeveloperWordIsExactlyQUORLTAsTheOnlyArgument)
{
    const struct {
        QStringList arguments;
        bool developer;
    } cases[] = {
        {{"Brennor", "QUORLT"}, true},
        {{"Brennor", "quorlt"}, false},
        {{"Brennor", "QUORLT", "x"}, false},
        {{"Brennor", " QUORLT"}, false},
        {{"Brennor"}, false},
    };
    // The word counts only in exact upper case, with nothing around it, as the single argument
    // after the program name.
    for (const auto& c : cases)
        EXPECT_EQ(IsDeveloperWord(c.arguments), c.developer) << c.arguments.join(' ').toStdString();
}

TEST_F(BrennorStartupTest, DeveloperModeShowsTheWindowsMakesNoLinkAndWaits600Seconds)
{
    // A channel and no host: outside developer mode this would try to link.
    folder.write("Temp/Current.Nwm", "[DDEChannel]\r\n702=2\r\n");
    Brennor brennorApp({"Brennor", "QUORLT"});
    frmBrennor brennor(brennorApp);
    ASSERT_TRUE(brennor.Form_Load());

    EXPECT_TRUE(brennor.isVisible());
    // Developer mode shows Setup, About and Nodes, in this order.
    EXPECT_EQ(shown, (QByteArrayList{"Setup", "About", "Nodes"}));
    EXPECT_EQ(HostLink().HostTimeout, 600);
    // Link mode 0 and no topic: no host link was tried, even though a channel is assigned.
    EXPECT_EQ(brennorApp.labDDERX.LinkMode(), 0);
    EXPECT_TRUE(brennorApp.labDDERX.LinkTopic.isEmpty());
    EXPECT_TRUE(Program().developerMode);
    // The status section is named after channel 2 from [DDEChannel] instead of -1.
    EXPECT_EQ(iniValue("\\Temp\\Current.Nwm", "2", "ProgName"), "Brennor");
}

TEST_F(BrennorStartupTest, ClosingTheShownMainWindowWritesOneShutdownBlockAndSavesChangedNodes)
{
    Brennor brennorApp({"Brennor", "QUORLT"});
    frmBrennor brennor(brennorApp);
    ASSERT_TRUE(brennor.Form_Load());
    KVN().InUse(3, true);
    KVN().NodeName(3, "Pump Room");
    // Node 3 is changed after start-up and marked as needing a save.
    KVN().NodeDataNeedsSave(3, true);

    // Closing the window and then calling Shutdown still yields only one shutdown block.
    brennor.close();
    brennorApp.Shutdown();

    const QByteArray stats = folder.read("System/KvnStats.log");
    EXPECT_EQ(stats.count("PROGRAM SHUT-DOWN STATS"), 1) << stats.constData();
    // The changed node was written into the first data file.
    EXPECT_TRUE(folder.read("Data/00000.kvn").contains("NodeName=Pump Room"));
    // ShutDown() reports true once the shutdown has run.
    EXPECT_TRUE(brennorApp.ShutDown());
    EXPECT_FALSE(brennorApp.tmrProcess.isActive());
    EXPECT_FALSE(brennorApp.tmrZEK1.isActive());
}

TEST_F(BrennorStartupTest, FailingStepsAreLoggedAndStartupGoesOn)
{
    // No \Temp: made with the lock that keeps a second copy out, so the
    // zone text folder is made too. MaxNodes not a number: the default
    // number of node records, so the nodes are still supervised.
    QDir(folder.file("Temp")).removeRecursively();
    folder.write("KVNMan.ini",
                 "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\n[Main]\r\nMaxNodes=abc\r\n");
    Brennor brennorApp({"Brennor"});
    frmBrennor brennor(brennorApp);
    ASSERT_TRUE(brennor.Form_Load());

    const QByteArray log = errors();
    EXPECT_TRUE(log.contains("KVN NWM started"));
    // The bad value is logged along with the default used in its place, and start-up goes on.
    EXPECT_TRUE(log.contains("KVNNWM Startup error: KVNMan.ini [Main] MaxNodes = \"abc\" is not a number; 255 used"));
    // KvnZtext is made even though Temp had to be made first.
    EXPECT_TRUE(QFileInfo(folder.file("Temp/KvnZtext")).isDir());
    EXPECT_EQ(Settings().MaxNodes, 255);
    EXPECT_EQ(KVN().MaxNodes(), 255);
    // The second listener still binds.
    EXPECT_EQ(brennorApp.KVNServer[1]->LocalPort(), port + 1);
}

TEST_F(BrennorStartupTest, AListenerThatCannotListenIsLoggedAndTheOtherStillListens)
{
    QTcpServer taken;
    // The first listener's port is taken before Brennor starts.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, quint16(port)));
    Brennor brennorApp({"Brennor"});
    frmBrennor brennor(brennorApp);
    ASSERT_TRUE(brennor.Form_Load());

    EXPECT_EQ(brennorApp.KVNServer[0]->LocalPort(), 0);
    EXPECT_EQ(brennorApp.KVNServer[1]->LocalPort(), port + 1);
    // The log line names the listener, its port and the socket's error code.
    EXPECT_TRUE(errors().contains("KVNServer 0: cannot listen on port " + QByteArray::number(port) + ": 10048"));
    EXPECT_EQ(ringEntries().size(), 4) << "the host's log line about the port is handed over too";
}

TEST_F(BrennorStartupTest, WithTheRingPastTheHoldBackBothStartedLinesWaitInOneTransferFile)
{
    // Sixty leftover transfer files in Temp, each taken as a ring entry.
    for (int n = 1; n <= 60; ++n)
        folder.write("Temp/" + QString::number(1000 + n) + ".KVN", "LOG|9|0|3|left over\r\n");
    Brennor brennorApp({"Brennor"});
    frmBrennor brennor(brennorApp);
    ASSERT_TRUE(brennor.Form_Load());

    const QByteArrayList ring = ringEntries();
    // Sixty leftovers plus the offset entry: no transfer-file entry was added for the started
    // lines.
    ASSERT_EQ(ring.size(), 61);
    EXPECT_EQ(ring.last(), "VQ7:NWMOFFSET");
    // Both started lines wait together in the transfer file the host link keeps.
    EXPECT_EQ(hostLogTexts(HostLink().TransferFile),
              (QByteArrayList{"KVNNWM NWM started [v3.2.41]", "KVN NWM started [v3.2.41]"}));
}

// One folder to create: the argument as Brennor passes it, whether a file already has that name,
// and whether a folder should result.
struct SafeCreateFolderCase {
    const char* argument;
    bool fileInTheWay;
    bool created;
};

TEST_F(BrennorStartupTest, SafeCreateFolderMakesOneLevelUnlessSomethingIsThere)
{
    // The path lies below the program folder with or without the leading backslash.
    const SafeCreateFolderCase cases[] = {
        {"\\Temp\\KvnZtext", false, true},
        {"Temp\\Other", false, true},
        {"\\Temp\\Busy", true, false},
    };
    for (const SafeCreateFolderCase& c : cases) {
        SCOPED_TRACE(c.argument);
        const QString path = folder.file(QString::fromLatin1(c.argument));
        if (c.fileInTheWay)
            folder.write(QString::fromLatin1(c.argument), "file");
        SafeCreateFolder(c.argument);
        // A folder results only where nothing had the name; a file in the way stays a file, so the
        // path still exists.
        EXPECT_EQ(QFileInfo(path).isDir(), c.created);
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_EQ(errors(), "");

    // Only one level is made: the missing parent is not created, and the failure is logged with
    // error 76.
    SafeCreateFolder("\\Missing\\Deeper");
    EXPECT_FALSE(QFileInfo::exists(folder.file("Missing")));
    EXPECT_TRUE(errors().contains("SafeCreateFolderError 76 (Path not found)"));
}

TEST_F(BrennorStartupTest, BrennorsHelpPageSaysWhatItDoesAndNamesItsSettingsLogsAndWindows)
{
    InstallBrennorWindows();
    EXPECT_EQ(FormHooks().helpTitle, "Brennor Help");
    const QString page = FormHooks().helpPage;
    // The help page must name the settings keys, the log files and the windows.
    for (const char* word : {"KVN network manager", "KVNMan.ini", "ZekAddress", "Timeout", "BasePort", "Kickstart",
                             "MaxNodes", "KVNNWM.Err", "KVN.log", "KvnTrfc.log", "KvnStats.log", "KVN Setup",
                             "Test Box", "node list"})
        EXPECT_TRUE(page.contains(QLatin1String(word))) << word;
}

// The host support library is linked into the program, so its date is the
// program file's.
TEST_F(BrennorStartupTest, StatusInfoBlanksThePairsAndGivesTheProgramFilesDate)
{
    InstallBrennorProfiles(false);
    // Old values in the three keys that WriteStatusInfo rewrites.
    folder.write("Temp/Current.Nwm", "[-1]\r\n1A=old\r\n1B=old\r\n25B=old\r\n");
    WriteStatusInfo();
    const char* current = "\\Temp\\Current.Nwm";
    // 1A gets a fixed label, and 1B the modification time of the program file.
    EXPECT_EQ(iniValue(current, "-1", "1A"), "NWM DLL File Date");
    const QDateTime built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    EXPECT_EQ(iniValue(current, "-1", "1B"), built.toString("dd/MM/yyyy hh:mm:ss").toLatin1());
    // 25B is present and blank; had it been removed, the "<missing>" default would show instead.
    EXPECT_EQ(iniValue(current, "-1", "25B"), "");
    EXPECT_EQ(HostLink().StatusPairCounter, 1);
}

TEST_F(BrennorStartupTest, UnloadSecondaryFormsClosesTheOpenWindowsInItsOrder)
{
    QByteArrayList unloaded;
    KVNWindowHooks& hooks = WindowHooks();
    hooks.UnloadDiscovery = [&] { unloaded << "Discovery"; };
    hooks.UnloadProperties = [&] { unloaded << "Properties"; };
    hooks.UnloadAbout = [&] { unloaded << "About"; };
    hooks.UnloadSetup = [&] { unloaded << "Setup"; };
    hooks.UnloadNodes = [&] { unloaded << "Nodes"; };
    hooks.UnloadTestBox = [&] { unloaded << "TestBox"; };

    UnloadSecondaryForms();
    // With no window flagged open, no hook runs.
    EXPECT_TRUE(unloaded.isEmpty());

    KVNWindowFlags& open = WindowFlags();
    open.DiscoveryWindowOpen = open.PropertiesWindowOpen = open.AboutWindowOpen = true;
    open.SetupWindowOpen = open.NodesWindowOpen = open.SetOptionWindowOpen = true;
    // The waits are measured on the fixture's clock.
    const QDateTime before = clock.Now();
    UnloadSecondaryForms();
    // Exactly these five, in this fixed order; the TestBox hook is not called.
    EXPECT_EQ(unloaded, (QByteArrayList{"Discovery", "Properties", "About", "Setup", "Nodes"}));
    // A second's wait after each of the first two.
    EXPECT_GE(before.msecsTo(clock.Now()), 2000);
}

TEST_F(BrennorStartupTest, DispatchProfileCountsUnknownHostTextsAndRoutesWindowVerbs)
{
    InstallBrennorProfiles(false);
    QByteArrayList calls;
    WindowHooks().ShowTestBox = [&] { calls << "ShowTestBox"; };
    WindowHooks().UnloadTestBox = [&] { calls << "UnloadTestBox"; };
    WindowHooks().ShowAbout = [&] { calls << "ShowAbout"; };
    const HostDispatchProfile& p = HostProfile();

    // An unknown host text adds one to counter 27.
    p.OnUnknownCommand();
    // The profile's window verbs reach the WindowHooks set above, in call order.
    p.ShowTestBox();
    p.UnloadTestBox();
    p.ShowAbout();

    EXPECT_EQ(Stats().StatCount(27), 1);
    EXPECT_EQ(calls, (QByteArrayList{"ShowTestBox", "UnloadTestBox", "ShowAbout"}));
    EXPECT_EQ(p.ShortName, "KVNNWM");
    // InstallBrennorWindows gives the setup window its title.
    InstallBrennorWindows();
    EXPECT_EQ(FormHooks().setupTitle, "KVN Setup");
}

} // namespace
