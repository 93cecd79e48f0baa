// Analog history replication: staging changed logs for the enabled PCs,
// and filing the logs that other PCs sent.
#include "SyncFixture.h"
#include "support/Pump.h"
#include "sync/AnalogReplication.h"
#include "sync/ControlFiles.h"
#include "sync/TransferEngine.h"
#include "platform/ftp/FtpServer.h"
#include "platform/durability/Replacements.h"
#include "support/BackgroundReplacements.h"
#include "support/HeldFolderSyncs.h"
#include "support/OrderedDiskSync.h"
#include "platform/durability/DurabilityPoint.h"

#include <QDir>
#include <QElapsedTimer>
#include <chrono>
#include <thread>
#include <algorithm>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

class AnalogReplicationTest : public SyncFixture {
protected:
    AnalogReplicationTest()
    {
        for (const char* sub : {"History/Analog", "Sync/In", "Sync/Out", "Sync/Ctrl"})
            QDir(folder.path()).mkpath(sub);
    }
    // A file with the given content and last-change time (minutes after a fixed moment).
    void writeLog(const QString& relative, const QByteArray& content, int minute)
    {
        folder.write(relative, content);
        QFile f(folder.file(relative));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when(minute), QFileDevice::FileModificationTime));
    }
    static QDateTime when(int minute) { return QDateTime(QDate(2026, 12, 1), QTime(8, 0)).addSecs(minute * 60); }
    QDateTime timeOf(const QString& relative) const { return GetFileDateTime(folder.file(relative)); }
    void remotes(const QByteArray& sections) { folder.write("System/Tcpr.dat", sections); }
    QByteArray control() const { return folder.read("Sync/Ctrl/analog.ctl"); }
    QByteArray staged(const char* name) const { return QFile::encodeName(folder.file(QString("Sync/Out/") + name)); }

    QStringList inbox() const { return QDir(folder.file("Sync/In")).entryList(QDir::Files); }
    // Every name in the folder, unfinished new files too.
    QStringList names(const QString& relative) const
    {
        return QDir(folder.file(relative)).entryList(QDir::Files | QDir::Hidden);
    }
    // The stages out are back: their copies in place, or said to have failed.
    static bool staged() { return PumpUntil([] { return !AnalogLogsBeingStaged(); }); }
    // Every folder's sync asked for is back, and what waited for it has run.
    static bool synced()
    {
        return PumpUntil([] { return !rt::Durability().Waiting() && !rt::Durability().Syncing(); });
    }

    OrlaineLog log;
};

TEST_F(AnalogReplicationTest, ChangedLogsAreStagedAndAnnouncedForEveryEnabledPc)
{
    remotes("[1]\r\nName=10.0.0.2\r\nDisabled=ENABLED\r\n[2]\r\nName=10.0.0.3\r\nDisabled=DISABLED\r\n"
            "[3]\r\nName=10.0.0.4\r\nDisabled=enabled\r\n[4]\r\nName=10.0.0.5\r\nDisabled=ENABLED\r\n"
            "[5]\r\nName=10.0.0.6\r\nDisabled=ENABLED\r\n[6]\r\nName=10.0.0.7\r\n[7]\r\nName=10.0.0.8\r\nDisabled=ENABLED\r\n");
    writeLog("History/Analog/A.lav", "a", 1);
    writeLog("History/Analog/B.lav", "b", 2);
    writeLog("History/Analog/C.lav", "c", 3);
    writeLog("Sync/Out/C.lav", "c", 3); // unchanged since it was staged
    folder.write("History/Analog/notes.txt", "not a log");

    CheckForAnalogueUpdates(log);
    ASSERT_TRUE(staged());
    QByteArray expected;
    int n = 0;
    for (const char* name : {"A.lav", "B.lav"}) {
        for (const char* pc : {"10.0.0.2", "10.0.0.5", "10.0.0.6"})
            expected += "[" + QByteArray::number(++n) + "]\r\nDestination=" + pc + "\r\nFileName=" + staged(name) + "\r\n";
    }
    EXPECT_EQ(control(), expected);
    EXPECT_EQ(folder.read("Sync/Out/A.lav"), "a");
    EXPECT_EQ(timeOf("Sync/Out/A.lav"), when(1)) << "the staged copy keeps the log's time";
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Out/notes.txt")));
    EXPECT_EQ(eventLog().count(" : 10.0.0.7 - Analog Data Transfer Initiated\r\n"), 2)
        << "source: the name read last, where the list ended" << eventLog().constData();

    TransferQueue queue(log);
    CheckForControlFiles(queue);
    EXPECT_EQ(queue.Count(), 6);
    EXPECT_EQ(queue.Item(0).TransferFilename, staged("A.lav"));
    ASSERT_TRUE(PumpUntil([&] { return !QFile::exists(folder.file("Sync/Ctrl/analog.ctl")); }))
        << "taken, once its entries are kept";

    CheckForAnalogueUpdates(log); // the poll after the stages leaves their requests to be taken
    CheckForAnalogueUpdates(log);
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Ctrl/analog.ctl"))) << "nothing changed since";
    writeLog("History/Analog/A.lav", "a2", 9);
    CheckForAnalogueUpdates(log);
    ASSERT_TRUE(staged());
    EXPECT_TRUE(control().contains("FileName=" + staged("A.lav"))) << control().constData();
    EXPECT_EQ(folder.read("Sync/Out/A.lav"), "a2");
}

// A log that cannot be staged (a full disk) fails at every poll: one line
// names it with the error, however many polls fail, and one more says when
// it is staged, with their count. The disk's failure is said once too, as
// is its end.
TEST_F(AnalogReplicationTest, ALogThatCannotBeStagedIsSaidOnceAnEpisodeAndSoIsItsEnd)
{
    writeLog("History/Analog/A.lav", "a", 1);
    const QByteArray history = QFile::encodeName(folder.file("History/Analog/A.lav"));
    {
        OrderedDiskSync disk;
        disk.Fail([](const QByteArray& target) { return target.contains("/Sync/Out/") ? ENOSPC : 0; });
        for (int poll = 0; poll < 3; ++poll) {
            CheckForAnalogueUpdates(log);
            ASSERT_TRUE(staged());
        }
    }
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Out/A.lav")));
    EXPECT_EQ(errorLog().count("\n"), 2) << errorLog().constData();
    EXPECT_TRUE(errorLog().contains("Files Orlaine keeps cannot be made safe on disk: the sync of the new file of "
                                    + staged("A.lav") + " failed (No space left on device)"))
        << errorLog().constData();
    EXPECT_TRUE(errorLog().contains("Error 61 (the sync of its new file failed: Disk full) in procedure CheckForAnalogueUpdates of Module ")) << errorLog().constData();
    EXPECT_TRUE(errorLog().contains(": " + history + " is not staged as " + staged("A.lav") + "; it is tried again at each poll"))
        << errorLog().constData();

    CheckForAnalogueUpdates(log);
    ASSERT_TRUE(staged());
    EXPECT_EQ(folder.read("Sync/Out/A.lav"), "a");
    EXPECT_EQ(errorLog().count("\n"), 4) << errorLog().constData();
    EXPECT_EQ(errorLog().count("Files Orlaine keeps are safe on disk again"), 1) << errorLog().constData();
    EXPECT_TRUE(errorLog().contains(history + " is staged as " + staged("A.lav") + ", after 3 polls that could not stage it"))
        << errorLog().constData();
}

TEST_F(AnalogReplicationTest, WithoutRemotesTheLogIsStagedAndAnnouncedWithAnEmptySource)
{
    writeLog("History/Analog/A.lav", "a", 1);
    CheckForAnalogueUpdates(log);
    ASSERT_TRUE(staged());
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Ctrl/analog.ctl")));
    EXPECT_EQ(folder.read("Sync/Out/A.lav"), "a");
    EXPECT_TRUE(eventLog().contains(" :  - Analog Data Transfer Initiated\r\n")) << eventLog().constData();
}

TEST_F(AnalogReplicationTest, LogsBeyondOneControlFileWaitForTheNextPoll)
{
    QByteArray list;
    for (int r = 1; r <= 3; ++r)
        list += "[" + QByteArray::number(r) + "]\r\nName=10.0.0." + QByteArray::number(r) + "\r\nDisabled=ENABLED\r\n";
    remotes(list);
    for (int i = 0; i < 50; ++i)
        writeLog(QString("History/Analog/L%1.lav").arg(i, 2, 10, QChar('0')), "x", i);
    TransferQueue queue(log);

    CheckForAnalogueUpdates(log);
    EXPECT_TRUE(control().contains("[126]\r\n"));
    EXPECT_FALSE(control().contains("[127]\r\n"));
    ASSERT_TRUE(staged());
    CheckForAnalogueUpdates(log); // the poll after the stages leaves their requests to be taken
    CheckForControlFiles(queue);
    EXPECT_EQ(queue.Count(), 100) << "the queue keeps its limit";
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Out/L42.lav")));

    CheckForAnalogueUpdates(log);
    EXPECT_TRUE(control().contains("[24]\r\nDestination=10.0.0.3\r\nFileName=" + staged("L49.lav"))) << control().constData();
    ASSERT_TRUE(staged());
    EXPECT_TRUE(QFile::exists(folder.file("Sync/Out/L49.lav")));
}

TEST_F(AnalogReplicationTest, AReceivedLogIsFiledWhenNewerAndThenNotSentBack)
{
    remotes("[1]\r\nName=10.0.0.2\r\nDisabled=ENABLED\r\n");
    writeLog("History/Analog/A.lav", "old", 1);
    writeLog("Sync/Out/A.lav", "old", 1);
    writeLog("History/Analog/B.lav", "host's newer", 9);
    writeLog("Sync/Out/B.lav", "host's newer", 9);
    writeLog("Sync/In/A.lav", "from the other PC", 5);
    writeLog("Sync/In/B.lav", "older from the other PC", 5);
    writeLog("Sync/In/C.lav", "new log", 6);
    folder.write("Sync/In/Data.ctx", "ZEK\r\n");
    folder.write("Sync/In/Points.dat", "points");

    CheckForAnalogInFiles(log);
    ASSERT_TRUE(PumpUntil([&] { return inbox() == QStringList{"Data.ctx", "Points.dat"}; })) << inbox().join(' ').toStdString();
    EXPECT_EQ(folder.read("History/Analog/A.lav"), "from the other PC");
    EXPECT_EQ(folder.read("Sync/Out/A.lav"), "from the other PC");
    EXPECT_EQ(timeOf("History/Analog/A.lav"), when(5));
    EXPECT_EQ(timeOf("Sync/Out/A.lav"), when(5));
    EXPECT_EQ(folder.read("History/Analog/B.lav"), "host's newer") << "an older log never replaces the host's";
    EXPECT_EQ(folder.read("History/Analog/C.lav"), "new log");

    CheckForAnalogueUpdates(log);
    EXPECT_FALSE(AnalogLogsBeingStaged());
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Ctrl/analog.ctl"))) << "the received logs are not sent back";
}

TEST_F(AnalogReplicationTest, AReceivedLogThatCanNotBeFiledStaysForTheNextPoll)
{
    QDir(folder.file("History/Analog")).removeRecursively();
    folder.write("History/Analog", "a file where the folder should be");
    writeLog("Sync/In/A.lav", "from the other PC", 5);
    CheckForAnalogInFiles(log);
    EXPECT_EQ(folder.read("Sync/In/A.lav"), "from the other PC");
    EXPECT_FALSE(QFile::exists(folder.file("Sync/Out/A.lav")));
    EXPECT_TRUE(errorLog().contains("in procedure CheckForAnalogInFiles of Module OrlaineSubs")) << errorLog().constData();

    QFile::remove(folder.file("History/Analog"));
    QDir(folder.path()).mkpath("History/Analog");
    CheckForAnalogInFiles(log);
    EXPECT_TRUE(PumpUntil([&] { return !QFile::exists(folder.file("Sync/In/A.lav")); }));
    EXPECT_EQ(folder.read("History/Analog/A.lav"), "from the other PC");
}

// The PC that sent a log forgot it once it was stored here: it leaves
// \Sync\In only once both its copies are in place, their folders synced
// after the renames, the loop going on meanwhile; a copy whose folder's
// sync fails leaves it there, said, for the next poll.
TEST_F(AnalogReplicationTest, AReceivedLogLeavesTheInboxOnlyOnceBothCopiesFoldersAreSynced)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a folder's sync fails" : "the folders' syncs are held");
        const QString name = fails ? "F.lav" : "H.lav";
        writeLog("Sync/In/" + name, "from the other PC", 5);
        HeldFolderSyncs disk(true);
        CheckForAnalogInFiles(log);
        ASSERT_TRUE(PumpUntil([&] {
            return folder.read("History/Analog/" + name) == "from the other PC"
                && folder.read("Sync/Out/" + name) == "from the other PC" && disk.Seen() >= 1;
        })) << "both renamed, a folder's sync out";
        PumpFor(200);
        CheckForAnalogInFiles(log); // a poll meanwhile
        EXPECT_TRUE(QFile::exists(folder.file("Sync/In/" + name))) << "not deleted while a folder's sync is out";

        if (fails)
            disk.FailNext(EIO);
        disk.Hold(false);
        if (fails) {
            ASSERT_TRUE(PumpUntil([&] { return errorLog().contains("is not filed"); })) << errorLog().constData();
            EXPECT_TRUE(errorLog().contains("its new name may not be on disk")) << errorLog().constData();
            EXPECT_TRUE(QFile::exists(folder.file("Sync/In/" + name)));
        } else {
            EXPECT_TRUE(PumpUntil([&] { return !QFile::exists(folder.file("Sync/In/" + name)); }));
            EXPECT_GE(disk.Seen(), 2) << "each place's folder";
        }
    }
    // The failed folder sync began the durability point's failure episode:
    // it ends in this test, not in the next one.
    folder.EndFailureEpisode();
}

// The PC that sent a log may send a newer one under the same name while
// the older is filed (the history folder's sync held meanwhile): what leaves
// \Sync\In is the file that was filed, never the newer one, which the next
// poll files over it.
TEST_F(AnalogReplicationTest, ALogReceivedAgainWhileTheOlderIsFiledStaysAndIsFiledAtTheNextPoll)
{
    const struct {
        const char* name;
        bool inPlace; // rewritten in the same file, else a new file renamed over it as the FTP server does
    } cases[] = {{"a new file under the name", false}, {"the same file rewritten", true}};
    int minute = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = c.inPlace ? "R.lav" : "N.lav";
        writeLog("Sync/In/" + name, "older", ++minute);
        const QByteArray newer = "newer, from the same PC";
        const int newerMinute = ++minute;
        {
            HeldFolderSyncs disk(true);
            CheckForAnalogInFiles(log);
            ASSERT_TRUE(PumpUntil([&] {
                return folder.read("History/Analog/" + name) == "older" && folder.read("Sync/Out/" + name) == "older"
                    && disk.Seen() >= 1;
            })) << "both copies renamed, a folder's sync held";
            if (c.inPlace) {
                writeLog("Sync/In/" + name, newer, newerMinute);
            } else {
                writeLog("Sync/In/arriving", newer, newerMinute);
                ASSERT_EQ(::rename(QFile::encodeName(folder.file("Sync/In/arriving")).constData(),
                                   QFile::encodeName(folder.file("Sync/In/" + name)).constData()),
                          0);
            }
            CheckForAnalogInFiles(log); // a poll meanwhile leaves both
            disk.Hold(false);
            ASSERT_TRUE(synced());
        }
        EXPECT_EQ(folder.read("Sync/In/" + name), newer) << "the newer log is not deleted with the older";
        EXPECT_EQ(folder.read("History/Analog/" + name), "older");

        CheckForAnalogInFiles(log);
        ASSERT_TRUE(PumpUntil([&] { return !inbox().contains(name); })) << "filed, then deleted";
        EXPECT_EQ(folder.read("History/Analog/" + name), newer);
        EXPECT_EQ(folder.read("Sync/Out/" + name), newer);
        EXPECT_EQ(timeOf("History/Analog/" + name), when(newerMinute));
        EXPECT_EQ(timeOf("Sync/Out/" + name), when(newerMinute));
    }
}

// A changed log's stage runs off the loop. While it is out, a poll stages
// nothing again (the log changed again meanwhile included), writes no
// request over the one not yet taken, and leaves that one in analog.ctl: a
// transfer taken now would send what \Sync\Out held before. Once the stage
// is back its request is taken, and the log that changed meanwhile is
// staged again.
TEST_F(AnalogReplicationTest, WhileALogsStageIsOutItsRequestWaitsAndNothingIsStagedAgain)
{
    remotes("[1]\r\nName=10.0.0.2\r\nDisabled=ENABLED\r\n");
    writeLog("History/Analog/A.lav", "first", 1);
    writeLog("Sync/Out/A.lav", "sent before", 0);
    const QByteArray request = "[1]\r\nDestination=10.0.0.2\r\nFileName=" + staged("A.lav") + "\r\n";
    TransferQueue queue(log);
    {
        // The request lands; the stage's folder sync is held.
        OrderedDiskSync disk;
        disk.Hold("/Sync/Out");
        CheckForAnalogueUpdates(log);
        ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() >= 1; })) << "the stage's folder sync is out";
        EXPECT_TRUE(AnalogLogsBeingStaged());

        writeLog("History/Analog/A.lav", "second", 2);
        CheckForAnalogueUpdates(log);
        CheckForControlFiles(queue);
        EXPECT_EQ(names("Sync/Out"), QStringList{"A.lav"}) << "no second stage of the log";
        EXPECT_EQ(control(), request) << "written once";
        EXPECT_EQ(queue.Count(), 0) << "the request waits for its stage";

        disk.Release();
        ASSERT_TRUE(staged());
    }
    EXPECT_EQ(folder.read("Sync/Out/A.lav"), "first");
    EXPECT_EQ(timeOf("Sync/Out/A.lav"), when(1));

    // The next poll, as the program runs it.
    CheckForAnalogueUpdates(log);
    CheckForControlFiles(queue);
    EXPECT_EQ(queue.Count(), 1);
    ASSERT_TRUE(PumpUntil([&] { return !QFile::exists(folder.file("Sync/Ctrl/analog.ctl")); })) << "taken";

    CheckForAnalogueUpdates(log);
    ASSERT_TRUE(staged());
    EXPECT_EQ(folder.read("Sync/Out/A.lav"), "second");
    EXPECT_EQ(control(), request);
}

// A log received while the same log's stage is out waits for the next
// poll: both copies on their way to \Sync\Out could land in either order.
TEST_F(AnalogReplicationTest, ALogReceivedWhileItsStageIsOutIsFiledOnceTheStageIsBack)
{
    writeLog("History/Analog/A.lav", "host's", 1);
    writeLog("Sync/In/A.lav", "received", 5);
    {
        HeldFolderSyncs disk(true);
        CheckForAnalogueUpdates(log);
        ASSERT_TRUE(PumpUntil([&] { return disk.Seen() >= 1; }));
        CheckForAnalogInFiles(log);
        EXPECT_EQ(names("History/Analog"), QStringList{"A.lav"}) << "no copy begun";
        EXPECT_EQ(names("Sync/Out"), QStringList{"A.lav"});
        disk.Hold(false);
        ASSERT_TRUE(staged());
    }
    EXPECT_EQ(folder.read("Sync/Out/A.lav"), "host's");
    CheckForAnalogInFiles(log);
    ASSERT_TRUE(PumpUntil([&] { return inbox().isEmpty(); }));
    EXPECT_EQ(folder.read("History/Analog/A.lav"), "received");
    EXPECT_EQ(folder.read("Sync/Out/A.lav"), "received");
}

} // namespace

namespace {

// The site of the fault: two logs, the host's data.ctl waiting in the same
// poll, and a remote list whose disabled, lower-case and unfinished
// entries are passed over.
class TwoLogsAndDataCtl : public AnalogReplicationTest {
protected:
    TwoLogsAndDataCtl()
    {
        remotes("[1]\r\nName=10.0.0.2\r\nDisabled=ENABLED\r\n[2]\r\nName=10.0.0.3\r\nDisabled=DISABLED\r\n"
                "[3]\r\nName=10.0.0.4\r\nDisabled=enabled\r\n[4]\r\nName=10.0.0.5\r\nDisabled=ENABLED\r\n"
                "[5]\r\nName=10.0.0.6\r\n");
        writeLog("History/Analog/A.lav", "a", 1);
        writeLog("History/Analog/B.lav", "b", 2);
        folder.write("Data/Points.dat", "points");
        folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\Points.dat\r\nDestination=10.0.0.2\r\n");
    }
    // One poll, as the program runs it.
    void poll()
    {
        CheckForAnalogueUpdates(log);
        CheckForControlFiles(queue);
        CheckForAnalogInFiles(log);
    }
    QByteArrayList queued() const
    {
        QByteArrayList all;
        for (int i = 0; i < queue.Count(); ++i)
            all << FileNameOf(queue.Item(i).TransferFilename) + " for " + queue.Item(i).DestinationIp;
        return all;
    }
    static QByteArray FileNameOf(const QByteArray& path) { return path.mid(std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1); }

    TransferQueue queue{log};
};

// Every order in which the two stages can come back, counted in polls after
// the one that staged them: each log goes to both enabled PCs, once, and
// the host's data.ctl is taken too.
TEST_F(TwoLogsAndDataCtl, BothLogsAreQueuedForEveryEnabledPcWhicheverStageComesBackFirst)
{
    const struct {
        const char* name;
        int aBack, bBack; // the polls before which each stage is let go
    } cases[] = {
        {"both back before the next poll", 1, 1},
        {"A back a poll before B", 1, 2},
        {"B back a poll before A", 2, 1},
        {"both back two polls later", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on logs of its own time: staged afresh.
        static int minute = 10;
        ++minute;
        writeLog("History/Analog/A.lav", "a", minute);
        writeLog("History/Analog/B.lav", "b", minute);
        folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\Points.dat\r\nDestination=10.0.0.2\r\n");
        queue.Clear();
        {
            OrderedDiskSync disk;
            // The staged copies' own syncs wait while their log is held.
            const auto hold = [&](bool a, bool b) {
                disk.HoldWhere([a, b](const QByteArray& target) {
                    return (a && target.contains("/Sync/Out/A.lav")) || (b && target.contains("/Sync/Out/B.lav"));
                });
            };
            hold(true, true);
            poll();
            ASSERT_TRUE(AnalogLogsBeingStaged());
            for (int p = 1; p <= 3; ++p) {
                hold(c.aBack > p, c.bBack > p);
                const int out = (c.aBack > p) + (c.bBack > p);
                // Only the held stages' syncs are out, and what the others'
                // folder syncs let go has run.
                ASSERT_TRUE(PumpUntil([&] {
                    return rt::SyncPool().Outstanding() == out && !rt::Durability().Waiting()
                        && !rt::Durability().Syncing();
                }));
                poll();
            }
            disk.Release();
            ASSERT_TRUE(staged());
            poll();
            ASSERT_TRUE(synced());
        }
        QByteArrayList expected{"A.lav for 10.0.0.2", "A.lav for 10.0.0.5", "B.lav for 10.0.0.2", "B.lav for 10.0.0.5",
                                "Points.dat for 10.0.0.2"};
        QByteArrayList got = queued();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(QFile::exists(folder.file("Sync/Ctrl/analog.ctl")));
        EXPECT_FALSE(QFile::exists(folder.file("Sync/Ctrl/data.ctl")));
    }
}

// Queued is not sent: the same site, with the real engine sending what
// the polls queued to a PC that answers, beside an enabled PC that cannot
// be reached (no route leads to it from the engine's address), before or
// after it in the list. Both logs and the data file arrive, whichever
// stage comes back first.
class TwoLogsSentBesideAnUnreachablePc : public TwoLogsAndDataCtl {
protected:
    TwoLogsSentBesideAnUnreachablePc()
    {
        QDir(folder.path()).mkpath("Peer");
        peer.SetLoginCheck([](const FtpLogin& l) { return l.user == "site" && l.password == "Sesame-42"; });
        peer.Start(folder.file("Peer"), 0, QHostAddress::LocalHost);
        engine.SetSite({"site", "Sesame-42"}, peer.ServerPort(), QHostAddress("127.0.0.2"));
        QObject::connect(&engine, &TransferEngine::statusChanged, [this] { ++ticksEnded; });
    }
    // One engine tick to its end, a transfer gap after the last.
    void tick()
    {
        clock.advance(10'000);
        const int before = ticksEnded;
        engine.tmrTX_Timer();
        ASSERT_TRUE(PumpUntil([&] { return ticksEnded > before; }));
        engine.tmrTX().stop();
    }

    FtpServer peer;
    TransferEngine engine{queue, log};
    int ticksEnded = 0;
};

TEST_F(TwoLogsSentBesideAnUnreachablePc, BothLogsAndTheDataFileArriveWhicheverStageComesBackFirst)
{
    static const QByteArray answers = "[N]\r\nName=127.0.0.1\r\nDisabled=ENABLED\r\n";
    static const QByteArray unreachable = "[N]\r\nName=203.0.113.7\r\nDisabled=ENABLED\r\n";
    static const QByteArray others = "[2]\r\nName=10.0.0.3\r\nDisabled=DISABLED\r\n[3]\r\nName=10.0.0.4\r\nDisabled=enabled\r\n";
    const struct {
        const char* name;
        bool unreachableFirst;
    } lists[] = {{"the unreachable PC first", true}, {"the unreachable PC last", false}};
    const struct {
        const char* name;
        int aBack, bBack; // the polls before which each stage is let go
    } turns[] = {
        {"both back before the next poll", 1, 1},
        {"A back a poll before B", 1, 2},
        {"B back a poll before A", 2, 1},
        {"both back two polls later", 2, 2},
    };
    int minute = 10;
    for (const auto& l : lists) {
        for (const auto& t : turns) {
            SCOPED_TRACE(std::string(l.name) + ", " + t.name);
            QByteArray first = l.unreachableFirst ? unreachable : answers;
            QByteArray fourth = l.unreachableFirst ? answers : unreachable;
            remotes(first.replace("[N]", "[1]") + others + fourth.replace("[N]", "[4]") + "[5]\r\nName=10.0.0.6\r\n");
            ++minute;
            writeLog("History/Analog/A.lav", "a" + QByteArray::number(minute), minute);
            writeLog("History/Analog/B.lav", "b" + QByteArray::number(minute), minute);
            folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=C:\\ZEK1\\Data\\Points.dat\r\nDestination=127.0.0.1\r\n");
            for (const char* f : {"Peer/A.lav", "Peer/B.lav", "Peer/Points.dat"})
                QFile::remove(folder.file(f));
            queue.Clear();
            {
                OrderedDiskSync disk;
                const auto hold = [&](bool a, bool b) {
                    disk.HoldWhere([a, b](const QByteArray& target) {
                        return (a && target.contains("/Sync/Out/A.lav")) || (b && target.contains("/Sync/Out/B.lav"));
                    });
                };
                hold(true, true);
                poll();
                ASSERT_TRUE(AnalogLogsBeingStaged());
                for (int p = 1; p <= 3; ++p) {
                    hold(t.aBack > p, t.bBack > p);
                    const int out = (t.aBack > p) + (t.bBack > p);
                    ASSERT_TRUE(PumpUntil([&] {
                        return rt::SyncPool().Outstanding() == out && !rt::Durability().Waiting()
                            && !rt::Durability().Syncing();
                    }));
                    poll();
                }
                disk.Release();
                ASSERT_TRUE(staged());
                poll();
                ASSERT_TRUE(synced());
            }
            // Five entries for the PC that answers and the one that cannot
            // be reached: a few rounds of the engine are enough.
            for (int i = 0; i < 8 && queue.Count() > 2; ++i)
                tick();
            EXPECT_EQ(folder.read("Peer/A.lav"), "a" + QByteArray::number(minute)) << eventLog().constData();
            EXPECT_EQ(folder.read("Peer/B.lav"), "b" + QByteArray::number(minute));
            EXPECT_EQ(folder.read("Peer/Points.dat"), "points");
            QByteArrayList left = queued();
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (QByteArrayList{"A.lav for 203.0.113.7", "B.lav for 203.0.113.7"}));
        }
    }
}

} // namespace

namespace {

// The loop never waits for the disk: with every sync taking 2 s, a whole
// poll (a changed log requested and staged, data.ctl taken and the queue
// kept, a received log filed) returns at once, and what it began lands
// afterwards: the requests of analog.ctl are read from the bytes on their
// way to it, and taken only once the stage is back.
class OrlaineLoopTest : public TwoLogsAndDataCtl {};

TEST_F(OrlaineLoopTest, APollWithEverySyncSlowedToTwoSecondsDoesNotWait)
{
    writeLog("Sync/In/R.lav", "received", 30);
    BackgroundReplacements background;
    {
        OrderedDiskSync disk;
        disk.Hold();
        std::thread slow([&disk] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            disk.Release();
        });
        QElapsedTimer took;
        took.start();
        poll();
        KeepQueue(queue);
        const qint64 ms = took.elapsed();
        slow.join();
        EXPECT_LT(ms, 500) << "the poll waited for the disk";
        EXPECT_TRUE(QFile::exists(folder.file("Sync/In/R.lav"))) << "not taken out before it is filed";
        ASSERT_TRUE(staged());
        ASSERT_TRUE(PumpUntil([&] { return rt::InFlightReplacements().InFlight() == 0 && !QFile::exists(folder.file("Sync/In/R.lav")); }));
    }
    poll();
    ASSERT_TRUE(PumpUntil([&] { return !QFile::exists(folder.file("Sync/Ctrl/analog.ctl")); }));
    QByteArrayList got = queued();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (QByteArrayList{"A.lav for 10.0.0.2", "A.lav for 10.0.0.5", "B.lav for 10.0.0.2", "B.lav for 10.0.0.5",
                                   "Points.dat for 10.0.0.2"}));
    EXPECT_EQ(folder.read("History/Analog/R.lav"), "received");
}

// A received log of 300 MB is copied off the loop: the poll that files it
// returns at once, and its copies land later with its time.
TEST_F(OrlaineLoopTest, AThreeHundredMegabyteLogIsFiledOffTheLoop)
{
    const QString big = folder.file("Sync/In/Big.lav");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'v');
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(f.write(block), block.size());
    }
    QElapsedTimer took;
    took.start();
    CheckForAnalogInFiles(log);
    EXPECT_LT(took.elapsed(), 500) << "the copies were made on the loop";
    ASSERT_TRUE(PumpUntil([&] { return !QFile::exists(big); }, 120000));
    EXPECT_EQ(QFileInfo(folder.file("History/Analog/Big.lav")).size(), 300 << 20);
    EXPECT_EQ(QFileInfo(folder.file("Sync/Out/Big.lav")).size(), 300 << 20);
    QFile::remove(folder.file("History/Analog/Big.lav"));
    QFile::remove(folder.file("Sync/Out/Big.lav"));
}

} // namespace
