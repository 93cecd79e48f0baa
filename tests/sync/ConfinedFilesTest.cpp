// Links in the service's folders: whoever can put a name into \Sync\In,
// \History\Analog or \Sync\Ctrl must not get the service to read or write
// a file outside the program folder through it.
#include "SyncFixture.h"
#include "platform/ftp/FtpClient.h"
#include "platform/ftp/FtpServer.h"
#include "platform/runtime/RuntimeError.h"
#include "support/NoFreeDescriptors.h"
#include "support/Pump.h"
#include "sync/AnalogReplication.h"
#include "sync/ConfinedFiles.h"
#include "sync/ControlFiles.h"
#include "sync/TransferEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Fixture for the link tests: each test gets the program folder's subfolders plus `elsewhere`, a
// temporary folder outside it. Tests then check that victim.dat, or another file there, still
// holds what it was written with after the step under test.
class ConfinedFilesTest : public SyncFixture {
protected:
    ConfinedFilesTest()
    {
        EnsureApplication();
        for (const char* sub : {"History/Analog", "Sync/In", "Sync/Out", "Sync/Ctrl", "Sync/Temp", "Data"})
            QDir(folder.path()).mkpath(sub);
        // Tests compare readOutside("victim.dat") against "not yours" to show that nothing was
        // written through a link to it.
        writeOutside("victim.dat", "not yours");
    }

    // A file of a folder outside the program folder.
    QString outside(const QString& name) const { return elsewhere.path() + '/' + name; }
    // ASSERT_TRUE in a void helper returns only from the helper, so a failed open skips the write
    // and the test goes on to fail at its own checks.
    void writeOutside(const QString& name, const QByteArray& bytes) const
    {
        QFile f(outside(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readOutside(const QString& name) const
    {
        QFile f(outside(name));
        // "<missing>" differs from any content the tests write, so a deleted or replaced outside
        // file fails the comparison instead of matching an empty read.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // A link of the program folder to `target`.
    void link(const QString& relative, const QString& target) const
    {
        // QFile::link takes the target first and the new link's name second; the link's relative
        // name is printed if it can't be made, for example because that name already exists.
        ASSERT_TRUE(QFile::link(target, folder.file(relative))) << relative.toStdString();
    }
    // isSymLink looks at the name itself, so it stays true for a dangling link and shows that a
    // refusal did not remove or replace the link.
    bool isLink(const QString& relative) const { return QFileInfo(folder.file(relative)).isSymLink(); }
    // The description a refusal of that path fails with.
    static QByteArray refusal(const std::function<void()>& step)
    {
        // Turns a step into one comparable string: a rt::RuntimeError becomes its number, a space
        // and its description, such as "70 <base>/Data/outer.dat is a link: refused", and a step
        // that returns gives "accepted". Any other exception passes through.
        try {
            step();
        } catch (const rt::RuntimeError& e) {
            return QByteArray::number(e.number()) + ' ' + e.description();
        }
        return "accepted";
    }

    // Removed with its contents when the fixture is destroyed, so each test starts from a fresh
    // outside folder.
    QTemporaryDir elsewhere;
    // Declared before `queue`, which is built from it, so it is constructed first.
    OrlaineLog log;
    TransferQueue queue{log};
};

TEST_F(ConfinedFilesTest, OnlyPlainFilesWhoseRealFolderIsInsideAreTaken)
{
    folder.write("Data/plain.dat", "x");
    link("Data/inner.dat", folder.file("Data/plain.dat"));
    link("Data/outer.dat", outside("victim.dat"));
    link("Data/dangling.dat", outside("nothing.dat"));
    link("Data/away", elsewhere.path());
    // A named pipe is neither a link nor a plain file; the case table expects it refused as "not a
    // plain file".
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.file("Data/pipe.dat")).constData(), 0600), 0);
    // Refusal descriptions carry the absolute path, so the expected strings are built from the
    // folder's encoded path.
    const QByteArray base = QFile::encodeName(folder.path());
    // An empty asFile means ConfinedFile is not tried for that path, as with Data/away/new.dat,
    // which does not exist. An empty asPath means ConfinedPath must fail exactly as ConfinedFile
    // does. Data/missing.dat shows where the two differ: ConfinedFile fails with "53 … file not
    // found", while ConfinedPath accepts it.
    const struct {
        const char* file;
        QByteArray asFile; // ConfinedFile: must exist
        QByteArray asPath; // ConfinedPath: may be missing
    } cases[] = {
        {"Data/plain.dat", "accepted", "accepted"},
        {"Data/missing.dat", "53 " + base + "/Data/missing.dat: file not found", "accepted"},
        {"Data/inner.dat", "70 " + base + "/Data/inner.dat is a link: refused", ""},
        {"Data/outer.dat", "70 " + base + "/Data/outer.dat is a link: refused", ""},
        {"Data/dangling.dat", "70 " + base + "/Data/dangling.dat is a link: refused", ""},
        {"Data/away/victim.dat", "70 " + base + "/Data/away/victim.dat lies outside the program folder: refused", ""},
        {"Data/away/new.dat", "", "70 " + base + "/Data/away/new.dat lies outside the program folder: refused"},
        {"Data/pipe.dat", "70 " + base + "/Data/pipe.dat is not a plain file: refused", ""},
        {"Data", "70 " + base + "/Data is not a plain file: refused", ""},
    };
    for (const auto& c : cases) {
        const QString path = folder.file(c.file);
        // The temporary is constructed and dropped at once; only an exception from its constructor
        // matters.
        if (!c.asFile.isEmpty())
            EXPECT_EQ(refusal([&] { ConfinedFile(path); }), c.asFile) << c.file;
        const QByteArray asPath = c.asPath.isEmpty() ? c.asFile : c.asPath;
        EXPECT_EQ(refusal([&] { ConfinedPath(path); }), asPath) << c.file;
        // Only whether ReadConfinedFile refuses with 70 is compared. For Data/missing.dat, asPath
        // is "accepted", so the read may fail in another way but must not refuse it as a link or
        // an outside path.
        EXPECT_EQ(refusal([&] { ReadConfinedFile(path, 1 << 20); }).startsWith("70"), asPath.startsWith("70")) << c.file;
    }
}

// A plain file that cannot be read says what the read met, by the table
// every disk step uses: no descriptor left is no refused permission.
TEST_F(ConfinedFilesTest, AReadThatFailsSaysWhatItMet)
{
    // The file is plain and inside the folder, so only the read itself can fail.
    const QString there = folder.file("Data/there.dat");
    folder.write("Data/there.dat", "bytes");
    EXPECT_EQ(refusal(ReplayedWithNoFreeDescriptors([&] { ReadConfinedFile(there, 1 << 20); })),
              "67 Too many open files");
}

TEST_F(ConfinedFilesTest, WritesReplaceAPlainFileAndNeverALink)
{
    // The mode is set to 0640 so that a write which put a new file in place of the old one would
    // show up as changed permissions.
    folder.write("Sync/Out/a.lav", "old");
    ::chmod(QFile::encodeName(folder.file("Sync/Out/a.lav")).constData(), 0640);
    WriteConfinedFile(folder.file("Sync/Out/a.lav"), "new");
    EXPECT_EQ(folder.read("Sync/Out/a.lav"), "new");
    // Qt's permission flags are hex digits that mirror octal ones: masking with 0x0777 keeps the
    // user, group and other bits, and 0x0640 is ReadUser|WriteUser|ReadGroup, the mode set above.
    EXPECT_EQ(QFileInfo(folder.file("Sync/Out/a.lav")).permissions() & 0x0777, QFileDevice::Permissions(0x0640))
        << "the replaced file's permissions stay";
    // QDir::Hidden also lists dot-named entries, so a leftover temporary file beside a.lav would
    // be caught.
    EXPECT_EQ(QDir(folder.file("Sync/Out")).entryList(QDir::Files | QDir::Hidden), QStringList{"a.lav"})
        << "nothing left beside it";

    link("Sync/Out/b.lav", outside("victim.dat"));
    EXPECT_EQ(refusal([&] { WriteConfinedFile(folder.file("Sync/Out/b.lav"), "new"); }).left(2), "70");
    folder.write("History/Analog/c.lav", "log");
    EXPECT_EQ(refusal([&] {
                  // The copy is refused in the call itself, before any background work, so
                  // refusal() catches it; the failure callback does nothing.
                  CopyConfinedFileInBackground(folder.file("History/Analog/c.lav"), folder.file("Sync/Out/b.lav"),
                                               nullptr, [](const rt::PlaceFailure&) {});
              }).left(2),
              "70");
    // Neither refused write touched the target, and the link is left where it was.
    EXPECT_EQ(readOutside("victim.dat"), "not yours");
    EXPECT_TRUE(isLink("Sync/Out/b.lav"));
}

TEST_F(ConfinedFilesTest, AnUploadOverALinkInTheReceivingFolderIsRefused)
{
    link("Sync/In/Alarms.dat", outside("victim.dat"));
    FtpServer server;
    server.SetLoginCheck([](const FtpLogin&) { return true; });
    QByteArrayList errors;
    QObject::connect(&server, &FtpServer::ErrorEvent, [&](const QByteArray&, const QByteArray& t) { errors << t; });
    // Port 0 lets the system choose a free port, which the client then reads from ServerPort().
    server.Start(folder.file("Sync/In"), 0, QHostAddress::LocalHost);
    FtpClient client;
    client.Port = server.ServerPort();
    std::vector<bool> outcomes;
    // Finished fires once per client operation: outcomes[0] is the login and outcomes[1] the
    // upload.
    QObject::connect(&client, &FtpClient::Finished, [&](bool ok) { outcomes.push_back(ok); });
    client.Login("127.0.0.1", "site", "pw");
    ASSERT_TRUE(PumpUntil([&] { return outcomes.size() == 1; }, 30000));
    // The upload's local source is a file in Data; its contents must never reach victim.dat.
    folder.write("Data/Alarms.dat", "overwritten");
    client.Upload("Alarms.dat", folder.file("Data/Alarms.dat"));
    ASSERT_TRUE(PumpUntil([&] { return outcomes.size() == 2; }, 30000));
    EXPECT_FALSE(outcomes[1]);
    EXPECT_EQ(readOutside("victim.dat"), "not yours");
    EXPECT_TRUE(isLink("Sync/In/Alarms.dat"));
    // Exactly one error event, naming the refused file.
    EXPECT_EQ(errors, QByteArrayList{"Alarms.dat refused: in the receiving folder it is a link or no plain file"});
}

TEST_F(ConfinedFilesTest, AReceivedLogIsNotFiledOverALinkAndStaysInTheInbox)
{
    folder.write("Sync/In/a.lav", "received");
    link("History/Analog/a.lav", outside("victim.dat"));
    // Polled twice so that the count below shows the link is reported once, not at every poll.
    CheckForAnalogInFiles(log);
    CheckForAnalogInFiles(log);
    EXPECT_EQ(readOutside("victim.dat"), "not yours");
    EXPECT_TRUE(isLink("History/Analog/a.lav"));
    EXPECT_EQ(folder.read("Sync/In/a.lav"), "received");
    // Nothing was staged into Sync/Out for a log that was not filed.
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Out/a.lav")));
    EXPECT_TRUE(errorLog().contains("History/Analog/a.lav is a link: refused"));
    EXPECT_EQ(errorLog().count("in procedure CheckForAnalogInFiles of Module OrlaineSubs"), 1)
        << "once, not at every poll";

    // Once the link is gone the log is filed, and a new link is reported again.
    QFile::remove(folder.file("History/Analog/a.lav"));
    // Once the link is gone, the inbox file is removed asynchronously after filing, hence the
    // pump.
    CheckForAnalogInFiles(log);
    ASSERT_TRUE(PumpUntil([&] { return !QFile::exists(folder.file("Sync/In/a.lav")); })) << "filed, then deleted";
    EXPECT_EQ(folder.read("History/Analog/a.lav"), "received");
    folder.write("Sync/In/a.lav", "received again");
    // Removed first, because QFile::link fails when its name already exists.
    QFile::remove(folder.file("Sync/Out/a.lav"));
    link("Sync/Out/a.lav", outside("victim.dat"));
    CheckForAnalogInFiles(log);
    EXPECT_EQ(readOutside("victim.dat"), "not yours");
    EXPECT_TRUE(errorLog().contains("Sync/Out/a.lav is a link: refused")) << errorLog().constData();
}

TEST_F(ConfinedFilesTest, AHistoryLogThatIsALinkIsNeitherStagedNorAnnounced)
{
    // A System/Tcpr.dat with one section naming a host is written first, so that
    // CheckForAnalogueUpdates has a host to stage logs for.
    folder.write("System/Tcpr.dat", "[1]\r\nName=10.0.0.2\r\nDisabled=ENABLED\r\n");
    link("History/Analog/secret.lav", outside("victim.dat"));
    folder.write("History/Analog/real.lav", "log");
    CheckForAnalogueUpdates(log);
    // Staging runs in the background; the checks wait until it has finished.
    ASSERT_TRUE(PumpUntil([] { return !AnalogLogsBeingStaged(); }));
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Out/secret.lav")));
    EXPECT_EQ(folder.read("Sync/Out/real.lav"), "log");
    EXPECT_FALSE(folder.read("Sync/Ctrl/analog.ctl").contains("secret")) << folder.read("Sync/Ctrl/analog.ctl").constData();
    EXPECT_TRUE(errorLog().contains("History/Analog/secret.lav is a link: refused")) << errorLog().constData();
}

TEST_F(ConfinedFilesTest, ControlFilesAndTheirEntriesThatAreLinksAreRefused)
{
    makeFile("Data/ok.dat");
    writeOutside("secret.dat", "secret");
    link("Data/linked.dat", outside("secret.dat"));
    link("Data/away", elsewhere.path());
    // Entry 1 is a link, entry 2 goes through a folder link to outside, and entry 3 is plain; only
    // entry 3 may be queued.
    folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=\\Data\\linked.dat\r\nDestination=10.0.0.2\r\n"
                                       "[2]\r\nFileName=\\Data\\away\\secret.dat\r\nDestination=10.0.0.2\r\n"
                                       "[3]\r\nFileName=\\Data\\ok.dat\r\nDestination=10.0.0.2\r\n");
    CheckForControlFiles(queue);
    ASSERT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.Item(0).TransferFilename, "\\Data\\ok.dat");
    EXPECT_TRUE(errorLog().contains("entry 1 of \\Sync\\Ctrl\\data.ctl names \\Data\\linked.dat, which is not a plain "
                                    "file of the program folder; skipped"))
        << errorLog().constData();
    EXPECT_TRUE(errorLog().contains("Data/away/secret.dat lies outside the program folder: refused"));

    // A control file that is itself a link is not read, and goes.
    writeOutside("elsewhere.ctl", "[1]\r\nFileName=\\Data\\ok.dat\r\nDestination=10.0.0.9\r\n");
    link("Sync/Ctrl/analog.ctl", outside("elsewhere.ctl"));
    // data.ctl is rewritten with a different destination, so each entry's origin can be told
    // apart.
    folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=\\Data\\ok.dat\r\nDestination=10.0.0.3\r\n");
    // Analog is taken before data, one per poll, so this poll meets only the linked analog.ctl.
    CheckForControlFiles(queue);
    EXPECT_EQ(queue.Count(), 1) << "nothing read through the link";
    // exists() follows the link, so a dangling link would be missed; isLink catches that case, and
    // both false means the name itself is gone.
    EXPECT_FALSE(QFileInfo::exists(folder.file("Sync/Ctrl/analog.ctl")) || isLink("Sync/Ctrl/analog.ctl"));
    EXPECT_TRUE(errorLog().contains("ParseControlFile: \\Sync\\Ctrl\\analog.ctl is not read")) << errorLog().constData();
    EXPECT_EQ(readOutside("elsewhere.ctl"), "[1]\r\nFileName=\\Data\\ok.dat\r\nDestination=10.0.0.9\r\n");
    CheckForControlFiles(queue);
    EXPECT_EQ(queue.Count(), 2) << "the data.ctl behind it is taken at the next poll";
}

TEST_F(ConfinedFilesTest, TheQueueFileIsNeitherWrittenNorReadThroughALink)
{
    writeOutside("queue.ctl", "[1]\r\nFileName=\\Data\\ok.dat\r\nDestination=10.0.0.9\r\n");
    link("Sync/Temp/queue.ctl", outside("queue.ctl"));
    makeFile("Data/ok.dat");
    // The kept queue is a link, so nothing is restored, and writing it back below is refused too.
    RestoreQueue(queue);
    EXPECT_EQ(queue.Count(), 0);
    queue.AddTransfer("10.0.0.2", "\\Data\\ok.dat");
    KeepQueue(queue);
    EXPECT_EQ(readOutside("queue.ctl"), "[1]\r\nFileName=\\Data\\ok.dat\r\nDestination=10.0.0.9\r\n");
    EXPECT_TRUE(isLink("Sync/Temp/queue.ctl"));
    EXPECT_TRUE(errorLog().contains("Sync/Temp/queue.ctl is a link: refused")) << errorLog().constData();
    EXPECT_TRUE(errorLog().contains("ParseControlFile: \\Sync\\Temp\\queue.ctl is not read"));
}

// The entries come from the bytes that were checked: a link swapped in for
// the file while its entries are queued is never read, neither for the
// host's control file nor for the queue kept over a restart.
TEST_F(ConfinedFilesTest, AControlFileSwappedForALinkWhileItIsParsedIsNotFollowed)
{
    struct Case {
        const char* file;
        std::function<void(TransferQueue&)> take;
    };
    const Case cases[] = {{"Sync/Ctrl/data.ctl", [](TransferQueue& q) { CheckForControlFiles(q); }},
                          {"Sync/Temp/queue.ctl", [](TransferQueue& q) { RestoreQueue(q); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QByteArray mine, theirs;
        for (int n = 1; n <= 3; ++n) {
            const QByteArray entry = "[" + QByteArray::number(n) + "]\r\nFileName=\\Data\\" + QByteArray::number(n)
                + ".dat\r\nDestination=";
            makeFile("Data/" + QString::number(n) + ".dat");
            mine += entry + "10.0.0.2\r\n";
            theirs += entry + "10.0.0.9\r\n";
        }
        writeOutside("theirs.ctl", theirs);
        folder.write(c.file, mine);
        // A fresh queue per case keeps counts from adding up and keeps the handler off the
        // fixture's queue.
        TransferQueue fresh{log};
        const QString path = folder.file(c.file);
        // At the first change, the checked file is swapped for a link to theirs.ctl; the isSymLink
        // test keeps later changes from swapping it again.
        QObject::connect(&fresh, &TransferQueue::changed, [&] {
            if (!QFileInfo(path).isSymLink() && QFile::remove(path))
                link(c.file, outside("theirs.ctl"));
        });
        c.take(fresh);
        // All three entries must carry mine's destination, showing they came from the bytes read
        // before the swap.
        ASSERT_EQ(fresh.Count(), 3);
        for (int i = 0; i < fresh.Count(); ++i)
            EXPECT_EQ(fresh.Item(i).DestinationIp, "10.0.0.2") << i;
    }
}

TEST_F(ConfinedFilesTest, AQueuedFileThatBecameALinkIsNotSent)
{
    FtpServer peer;
    peer.SetLoginCheck([](const FtpLogin&) { return true; });
    QDir(folder.path()).mkpath("Peer");
    peer.Start(folder.file("Peer"), 0, QHostAddress::LocalHost);
    TransferEngine engine(queue, log);
    engine.SetSite({"site", "pw"}, peer.ServerPort());
    makeFile("Data/a.dat");
    // Queued while still plain, then replaced by a link, so the check must happen again at send
    // time.
    queue.AddTransfer("127.0.0.1", "\\Data\\a.dat");
    QFile::remove(folder.file("Data/a.dat"));
    writeOutside("secret.dat", "secret");
    link("Data/a.dat", outside("secret.dat"));
    // The fixture's clock is moved forward by 10'000 before the timer handler is called directly.
    clock.advance(10'000);
    engine.tmrTX_Timer();
    PumpFor(100);
    // Stopped so that the timer does not fire again after the checks.
    engine.tmrTX().stop();
    EXPECT_EQ(queue.Count(), 0) << "dropped";
    EXPECT_FALSE(QFile::exists(folder.file("Peer/a.dat")));
    EXPECT_TRUE(errorLog().contains("tmrTX_Timer: \\Data\\a.dat for 127.0.0.1 is not sent; dropped from the queue"))
        << errorLog().constData();
}

} // namespace

namespace {

// A held file is still named only while its name holds that very file,
// unchanged: a peer's newer upload renamed over it is another file even
// with the same size and time, and the same file rewritten is changed.
TEST(HeldFileTest, StillNamedOnlyWhileTheNameHoldsTheSameFileUnchanged)
{
    EnsureApplication();
    TempProgramFolder folder;
    // For utimensat, index 0 is the access time, left alone by UTIME_OMIT, and index 1 is the
    // modification time, set to 1'700'000'000 s and 0 ns.
    const struct timespec fixed[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
    const auto writeAt = [&](const QString& relative, const QByteArray& bytes, const struct timespec* times) {
        folder.write(relative, bytes);
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder.file(relative)).constData(), times, 0), 0);
    };
    // Sixty seconds after `fixed`, for the same-size rewrite.
    const struct timespec later[2] = {{0, UTIME_OMIT}, {1'700'000'060, 0}};
    const struct {
        const char* name;
        std::function<void()> meanwhile;
        bool stillNamed;
    } cases[] = {
        {"left alone", [] {}, true},
        {"another file of the same size and time renamed over it",
         [&] {
             // "bytes-2" has the same 7 bytes as "bytes-1" and the same time, so only the file
             // behind the name differs once rename puts it in place.
             writeAt("Sync/In/new", "bytes-2", fixed);
             ::rename(QFile::encodeName(folder.file("Sync/In/new")).constData(),
                      QFile::encodeName(folder.file("Sync/In/R.lav")).constData());
         },
         false},
        {"rewritten in place, same size, newer time", [&] { writeAt("Sync/In/R.lav", "bytes-2", later); }, false},
        {"grown in place, same time", [&] { writeAt("Sync/In/R.lav", "bytes-1 and more", fixed); }, false},
        {"deleted", [&] { QFile::remove(folder.file("Sync/In/R.lav")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh R.lav holding "bytes-1" at the fixed time, so earlier
        // cases leave nothing behind.
        writeAt("Sync/In/R.lav", "bytes-1", fixed);
        // Held before the change; StillNamed() is asked only afterwards.
        const HeldFile held(folder.file("Sync/In/R.lav"));
        c.meanwhile();
        EXPECT_EQ(held.StillNamed(), c.stillNamed);
    }
}

} // namespace
