// The transfer engine against a receiving server over loopback: choice of
// entry, gap, marker after the confirmed file, and the counts.
#include "SenderFixture.h"
#include "platform/ftp/FtpServer.h"
#include "support/FtpPeers.h"
#include "support/OrderedDiskSync.h"
#include "support/StallingFtpServer.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Adds an in-process FTP server serving the Peer folder, which stands in for the receiving PC on
// loopback.
class TransferEngineTest : public SenderFixture {
protected:
    TransferEngineTest()
    {
        QDir(folder.path()).mkpath("Peer");
        // The check is an exact comparison, so the lower-case "sesame-42" used further down is
        // refused.
        peer.SetLoginCheck([](const FtpLogin& l) { return l.user == "site" && l.password == "Sesame-42"; });
        peer.Start(folder.file("Peer"), 0, QHostAddress::LocalHost);
        // The engine is given whatever port ServerPort reports, not a fixed number.
        engine.SetSite({"site", "Sesame-42"}, peer.ServerPort());
    }

    FtpServer peer;
};

TEST_F(TransferEngineTest, SendsTheFileUnderItsBareNameThenTheMarkerAndCountsIt)
{
    queue("Data/Alarms.dat");
    std::vector<QByteArray> arrived;
    QObject::connect(&peer, &FtpServer::FileReceived, [&](const QByteArray& n) { arrived.push_back(n); });
    tick();
    // The file arrives under its bare name. The marker is named after the folder in the queued
    // host path: C:\ZEK1\Data\Alarms.dat gives Data.ctx, and it arrives only after the file.
    EXPECT_EQ(arrived, (std::vector<QByteArray>{"Alarms.dat", "Data.ctx"}));
    EXPECT_EQ(folder.read("Peer/Alarms.dat"), "content of Data/Alarms.dat");
    EXPECT_EQ(folder.read("Peer/Data.ctx"), "ZEK\r\n");
    EXPECT_EQ(transfers.Count(), 0);
    EXPECT_EQ(engine.CompletedTransfers(), 1);
    EXPECT_EQ(engine.FailedTransfers(), 0);
    // LastTransferTime is taken from the still clock, so the next gap counts from this upload.
    EXPECT_EQ(engine.LastTransferTime, clock.Now());
    EXPECT_EQ(engine.ftpSync().GetState(), FtpClient::NotConnected) << "logged out after the file";
    // Said once the kept queue no longer holds the file.
    EXPECT_TRUE(PumpUntil([&] { return eventLog().contains(" : 127.0.0.1 - ALARMS.DAT transferred\r\n"); }))
        << eventLog().constData();
}

// A sent file is said only once the kept queue without it is in place: a
// kill before then sends it again at the next start, and the line would
// have said it went for good.
TEST_F(TransferEngineTest, TheTransferredLineWaitsUntilTheQueueWithoutTheFileIsKept)
{
    queue("Data/Alarms.dat");
    {
        // While held, folder syncs of Sync/Temp block until Release. This holds back the point at
        // which the queue without the file is kept.
        OrderedDiskSync disk;
        disk.Hold("/Sync/Temp");
        tick();
        EXPECT_EQ(folder.read("Peer/Alarms.dat"), "content of Data/Alarms.dat");
        // Waits until the queue's save is actually blocked on the held sync.
        ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() >= 1; })) << "the queue's folder sync is out";
        // Gives the logging time it would need, so that a too-early line would show up here.
        PumpFor(200);
        EXPECT_FALSE(eventLog().contains("ALARMS.DAT transferred")) << eventLog().constData();
        disk.Release();
        EXPECT_TRUE(PumpUntil([&] { return eventLog().contains(" : 127.0.0.1 - ALARMS.DAT transferred\r\n"); }))
            << eventLog().constData();
    }
}

// With the default 10 s gap, the first tick (10 s) sends A. A further 9 s is not enough for B, and
// 1 s more (10 s in all) is.
TEST_F(TransferEngineTest, KeepsTheGapBetweenAttempts)
{
    queue("Data/A.dat");
    queue("Data/B.dat");
    tick(10);
    EXPECT_EQ(transfers.Count(), 1);
    tick(9);
    EXPECT_EQ(transfers.Count(), 1) << "9 s after the last upload";
    tick(1);
    EXPECT_EQ(transfers.Count(), 0);

    // ApplyOptions changes the gap of the running engine: after 59 s nothing is sent, and at 60 s
    // C goes.
    SyncOptions extended;
    extended.TransferGap = 60;
    engine.ApplyOptions(extended);
    queue("Data/C.dat");
    tick(59);
    EXPECT_EQ(transfers.Count(), 1);
    tick(1);
    EXPECT_EQ(transfers.Count(), 0);
}

TEST_F(TransferEngineTest, ARefusedLogInRaisesTheTriesCountsNoFailureAndWaitsOutTheGap)
{
    engine.SetSite({"site", "sesame-42"}, peer.ServerPort());
    queue("Data/A.dat");
    tick();
    // The refused log-in adds one try to the entry and is not counted as a failed transfer.
    EXPECT_EQ(tries(), std::vector<int>{1});
    EXPECT_EQ(engine.FailedTransfers(), 0);
    EXPECT_EQ(engine.LastTransferTime, clock.Now()) << "the gap starts after a failed log-in too";
    EXPECT_TRUE(eventLog().contains(" : 127.0.0.1 - FtpSync Error : Login incorrect\r\n")) << eventLog().constData();
    // No time passes on this tick, so the gap after the refused log-in blocks a second attempt.
    tick(0);
    EXPECT_EQ(tries(), std::vector<int>{1}) << "no retry at once";
    // After 10 s the same entry is tried again and refused again; no file ever reaches the peer.
    tick();
    EXPECT_EQ(tries(), std::vector<int>{2});
    EXPECT_FALSE(QFile::exists(folder.file("Peer/A.dat")));
}

TEST_F(TransferEngineTest, AFileTheServerRefusesIsAFailureAndGetsNoMarker)
{
    FtpServerPeer readOnly;
    // The pyftpdlib permissions "elr" grant no write, so the upload itself is refused after a good
    // log-in.
    ASSERT_TRUE(readOnly.StartPyftpdlib(folder.file("Peer"), "site", "Sesame-42", "elr"));
    engine.SetSite({"site", "Sesame-42"}, readOnly.Port());
    queue("Data/A.dat");
    tick();
    EXPECT_EQ(engine.FailedTransfers(), 1);
    EXPECT_EQ(engine.CompletedTransfers(), 0);
    EXPECT_EQ(tries(), std::vector<int>{1});
    // A failed file gets no marker.
    EXPECT_FALSE(QFile::exists(folder.file("Peer/Data.ctx")));
    EXPECT_EQ(engine.LastTransferTime, clock.Now());
    EXPECT_TRUE(eventLog().contains("FtpSync Error : ")) << eventLog().constData();
}

TEST_F(TransferEngineTest, TheLeastTriedEntryGoesFirstAndTheRetryTierOncePerMinute)
{
    // Each attempt fails at log-in, so each chosen entry only gains one try; the tries vector
    // shows which entry was chosen.
    engine.SetSite({"site", "Sesame-42"}, FreeLoopbackPort()); // nothing listens: every log-in fails
    for (const char* f : {"Data/A.dat", "Data/B.dat", "Data/C.dat"})
        queue(f);
    transfers.Item(0).Tries = 3;
    tick();
    // With tries 3, 0, 0, the earliest least-tried entry (B) is chosen; on the next tick C is, at
    // 0.
    EXPECT_EQ(tries(), (std::vector<int>{3, 1, 0}));
    tick();
    EXPECT_EQ(tries(), (std::vector<int>{3, 1, 1}));

    for (int i = 0; i < 3; ++i)
        transfers.Item(i).Tries = qint16(12 - i); // 12, 11, 10
    tick();
    // With 12, 11 and 10 tries, C is still chosen at once despite the tier limit on the others.
    EXPECT_EQ(tries(), (std::vector<int>{12, 11, 11})) << "10 tries is still the first tier";
    // Marks the retry tier as already searched in the current minute.
    engine.LastRetryMinute = clock.Now().time().minute();
    tick();
    EXPECT_EQ(tries(), (std::vector<int>{12, 11, 11})) << "retry tier already searched this minute";
    // Sixty seconds moves the clock into the next minute. Of the two entries at 11, the earlier
    // one is chosen, and the minute is recorded.
    tick(60);
    EXPECT_EQ(tries(), (std::vector<int>{12, 12, 11}));
    EXPECT_EQ(engine.LastRetryMinute, clock.Now().time().minute());

    transfers.Item(0).Tries = 81;
    transfers.Item(1).Tries = 90;
    // The two queued random values decide the redrawn counts: 0.0 gives 50 and 0.999 gives 80.
    clock.queueRnd(0.0);
    clock.queueRnd(0.999);
    tick(60);
    EXPECT_EQ(tries(), (std::vector<int>{50, 80, 12})) << "above 80 drops back to 50..80 before the choice";
}

TEST_F(TransferEngineTest, TheSentEntryIsTheChosenOneWhateverMovedMeanwhile)
{
    queue("Data/A.dat");
    clock.advance(10'000);
    // Starts a tick by hand, so the queue can be changed while that tick is logging in.
    engine.tmrTX_Timer();
    // The chosen entry A leaves the queue and B takes its position before the upload finishes.
    transfers.Clear();
    queue("Data/B.dat");
    PumpUntil([&] { return ticksEnded > 0; }, 60000);
    engine.tmrTX().stop();
    EXPECT_EQ(folder.read("Peer/A.dat"), "content of Data/A.dat");
    ASSERT_EQ(transfers.Count(), 1);
    EXPECT_TRUE(transfers.Item(0).TransferFilename.endsWith("B.dat"));
    // A is the file that is sent, and B is neither removed nor charged a try.
    EXPECT_EQ(transfers.Item(0).Tries, 0);
}

TEST_F(TransferEngineTest, APcThatNeverEndsItsGreetingHoldsUpNoOtherPc)
{
    // The same port on another loopback address: the engine's PCs all
    // listen on the site's one port.
    StallingFtpServer stalling(StallingFtpServer::Script::EndlessGreeting, 50, QHostAddress("127.0.0.2"),
                               peer.ServerPort());
    // Both servers must share the port, because the engine has a single site port for every PC.
    ASSERT_EQ(stalling.Port(), peer.ServerPort());
    // A short timeout bounds how long the endless greeting can hold the tick.
    engine.ftpSync().Timeout = 400;
    queue("Data/A.dat", "127.0.0.2");
    queue("Data/B.dat", "127.0.0.1");
    tick();
    // Only A is charged for the stall; B has not been touched yet.
    EXPECT_EQ(tries(), (std::vector<int>{1, 0}));
    tick();
    // B, now the least tried, is sent on the next tick.
    EXPECT_EQ(folder.read("Peer/B.dat"), "content of Data/B.dat");
    ASSERT_EQ(transfers.Count(), 1);
    EXPECT_TRUE(transfers.Item(0).TransferFilename.endsWith("A.dat")) << "kept for a later try";
}

TEST_F(TransferEngineTest, AFileTakenAtATrickleEndsAtTheTransferDeadline)
{
    StallingFtpServer trickle(StallingFtpServer::Script::TrickleData, 20);
    engine.SetSite({"site", "Sesame-42"}, trickle.Port());
    engine.ftpSync().Timeout = 500;
    // At 32 MiB/s, the 8 MiB file takes 250 ms. With the 500 ms timeout, that gives 4 × 500 + 250
    // = 2250 ms, which the log reports as 2.25 s.
    engine.MinimumBytesPerSecond = 32 * 1024 * 1024;
    constexpr int size = 8 * 1024 * 1024;
    queue("Data/Big.dat");
    // queue made a small file first; it is overwritten here with the 8 MiB body before the tick
    // reads it.
    folder.write("Data/Big.dat", QByteArray(size, 'x'));
    EXPECT_EQ(engine.TransferDeadline(size), 4 * 500 + 250);
    tick();
    EXPECT_GT(trickle.BytesTaken(), 0) << "the file was on its way";
    EXPECT_LT(trickle.BytesTaken(), size);
    // Missing the deadline with part of the file taken counts as a failed transfer.
    EXPECT_EQ(engine.FailedTransfers(), 1);
    EXPECT_EQ(tries(), std::vector<int>{1}) << "queued for a later try";
    EXPECT_EQ(engine.LastTransferTime, clock.Now());
    EXPECT_EQ(engine.ftpSync().GetState(), FtpClient::NotConnected);
    EXPECT_TRUE(eventLog().contains(" : 127.0.0.1 - FtpSync Error : no complete transfer within 2.25 s; tried again later"))
        << eventLog().constData();
}

TEST(FileNameFromPath, TakesTheTextAfterTheLastSeparator)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Data\\Alarms.dat", "Alarms.dat"}, {"Alarms.dat", "Alarms.dat"},
        {"/srv/zek1/Sync/Out/a.lav", "a.lav"},  {"C:\\ZEK1\\", ""},
    };
    // Both backslash and slash count as separators. A path ending in a separator gives an empty
    // name, and a bare name is returned as it is.
    for (const auto& [path, name] : cases)
        EXPECT_EQ(FileNameFromPath(path), name) << path;
}

} // namespace

namespace {

// A PC that cannot be reached (from the engine's own address no route leads
// to it) fails its log-in at once, inside the connection's start. Neither
// the PC after it nor a second try to it may pay for that: the one that
// answers gets its file, whichever of them is tried first.
TEST_F(TransferEngineTest, APcThatCannotBeReachedSpoilsNoLaterLogIn)
{
    // The third argument sets the engine's own local address to 127.0.0.2.
    engine.SetSite({"site", "Sesame-42"}, peer.ServerPort(), QHostAddress("127.0.0.2"));
    const QByteArray unreachable = "203.0.113.7";
    queue("Data/A.dat", unreachable);
    queue("Data/B.dat", "127.0.0.1");
    // The failure comes at once: the tick ends after the log-in returns.
    const auto tickToItsEnd = [&] {
        const int before = ticksEnded;
        tick();
        // tick only pumps while a connection is in progress; after an immediate failure it can
        // return early, so this waits for the tick's status change itself.
        ASSERT_TRUE(PumpUntil([&] { return ticksEnded > before; }));
        engine.tmrTX().stop();
    };
    tickToItsEnd();
    // A, tried first, fails and B is not charged.
    EXPECT_EQ(tries(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(eventLog().contains(" : " + unreachable + " - FtpSync Error : ")) << eventLog().constData();
    tickToItsEnd();
    // The failure at A leaves the next PC's log-in intact.
    EXPECT_EQ(folder.read("Peer/B.dat"), "content of Data/B.dat") << eventLog().constData();
    ASSERT_EQ(transfers.Count(), 1);
    EXPECT_TRUE(transfers.Item(0).TransferFilename.endsWith("A.dat")) << "kept for a later try";
    // Tried again, and failing again the same way, not on what was left.
    tickToItsEnd();
    // A fails again as an unreachable PC, gaining a second try.
    EXPECT_EQ(tries(), std::vector<int>{2});
    queue("Data/C.dat", "127.0.0.1");
    tickToItsEnd();
    EXPECT_EQ(folder.read("Peer/C.dat"), "content of Data/C.dat") << eventLog().constData();
    // B and C are the two completed transfers; A is never counted.
    EXPECT_EQ(engine.CompletedTransfers(), 2);
}

} // namespace
