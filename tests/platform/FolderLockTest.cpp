// The turn at a settings rewrite is never waited for on the program's only
// thread: a rewrite whose folder another process holds runs later, when a
// timer finds the turn. A holder that neither lets go nor changes the
// folder costs the rewrites about a second a moment, said once; a queue
// of rewrites of any file of the folder is waited for.
#include "platform/durability/FolderLock.h"
#include "platform/runtime/Paths.h"
#include "support/BackgroundReplacements.h"
#include "support/Pump.h"
#include "support/TempProgramFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace rt;

namespace {

// Another process's hold on a folder: a lock of its own open, which
// conflicts with every other open of the folder, this process's too.
class Holder {
public:
    explicit Holder(const QString& folder) : fd_(::open(PathBytes(folder).constData(), O_RDONLY | O_DIRECTORY))
    {
        EXPECT_EQ(::flock(fd_.get(), LOCK_EX | LOCK_NB), 0);
    }
    void LetGo() { ::flock(fd_.get(), LOCK_UN); }
    bool CanTake() { return ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }

private:
    FileDescriptor fd_;
};

// Whether another open of the folder could take its lock now.
bool isFree(const QString& folder)
{
    const FileDescriptor fd(::open(PathBytes(folder).constData(), O_RDONLY | O_DIRECTORY));
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// How long the turn at the file's folder took to come, in milliseconds,
// the event loop running meanwhile; the turn is kept in `kept` when given.
qint64 msToTurn(const QString& file, FolderLock::Hold* kept = nullptr)
{
    const auto started = std::chrono::steady_clock::now();
    bool came = false;
    FolderLock::WhenTurn(file, [&](FolderLock::Hold turn) {
        came = true;
        if (kept)
            *kept = std::move(turn);
    });
    EXPECT_TRUE(PumpUntil([&] { return came; }, 10000));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

// A rewrite as another process makes it: a new file renamed over the
// old, or a file changed in place.
enum class Rewrite { Replace, ChangeInPlace };

void rewriteAsAnotherProcess(const QString& file, Rewrite how, int n)
{
    const QByteArray bytes = "[Main]\r\nn=" + QByteArray::number(n) + "\r\n";
    if (how == Rewrite::ChangeInPlace) {
        QFile out(file);
        if (out.open(QIODevice::Append))
            out.write(bytes);
        return;
    }
    QFile out(file + ".new");
    if (out.open(QIODevice::WriteOnly))
        out.write(bytes);
    out.close();
    std::rename(PathBytes(file + ".new").constData(), PathBytes(file).constData());
}

// A sibling's rewrite: holds the folder's lock for a few tens of
// milliseconds, then lets go.
class BriefHolder {
public:
    explicit BriefHolder(const QString& folder) : holder_(folder)
    {
        letGo_ = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            holder_.LetGo();
        });
    }
    ~BriefHolder() { letGo_.join(); }

private:
    Holder holder_;
    std::thread letGo_;
};

// A queue of rewrites as a waiter sees it: the folder's lock held and a
// file of it rewritten every few tens of milliseconds, for as long as
// given, then let go (at the latest when this goes).
class Queue {
public:
    Queue(const QString& folder, const QString& file, std::chrono::milliseconds lasts, Rewrite how = Rewrite::Replace)
        : holder_(folder)
    {
        rewrites_ = std::thread([this, file, lasts, how] {
            const auto end = std::chrono::steady_clock::now() + lasts;
            for (int n = 0; !stop_ && std::chrono::steady_clock::now() < end; ++n) {
                rewriteAsAnotherProcess(file, how, n);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            holder_.LetGo();
        });
    }
    ~Queue()
    {
        stop_ = true;
        rewrites_.join();
    }

private:
    Holder holder_;
    std::atomic<bool> stop_ = false;
    std::thread rewrites_;
};

// Lets a holder run a wait out on the folder.
void runOutOn(const QString& folder)
{
    Holder stuck(folder);
    ASSERT_GE(msToTurn(folder + "/Current.Nwm"), 900);
    ASSERT_EQ(FolderLock::TakeFoundHeld(), QStringList{folder});
}

// What a wait ran out on stays with the process; no test leaves it to the next.
struct FolderLockTest : ::testing::Test {
    FolderLockTest() { EnsureApplication(); } // the waits' timers
    void TearDown() override { FolderLock::ForgetRunOuts(); }
    TempProgramFolder folder;
};

} // namespace

TEST_F(FolderLockTest, AHolderThatDoesNotLetGoCostsASecondAMomentSaidOnce)
{
    const QString temp = folder.file("Temp");
    const QString data = folder.file("Data");
    Holder onTemp(temp);
    Holder onData(data);

    const qint64 first = msToTurn(temp + "/Current.Nwm");
    EXPECT_GE(first, 900);
    EXPECT_LT(first, 1500) << "the wait is bounded near a second";
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{temp});

    // The same moment's other writes in that folder (a program's
    // announcement rewrites the status file some sixty times) share the
    // second: together they hold the program back about once.
    const auto announced = std::chrono::steady_clock::now();
    for (int key = 0; key < 60; ++key)
        msToTurn(temp + "/Current.Nwm");
    msToTurn(temp + "/Intercom.Zek");
    EXPECT_LT(std::chrono::steady_clock::now() - announced, std::chrono::milliseconds(600));
    // Another folder held too is still given the time of a rewrite.
    const qint64 other = msToTurn(data + "/00000.kvn");
    EXPECT_GE(other, 400);
    EXPECT_LT(other, 900);
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{data});
    msToTurn(temp + "/Current.Nwm");
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty()) << "said once while it holds on";

    // Once let go, the turn comes at once and its lock is held for as long
    // as the rewrite keeps the turn.
    onTemp.LetGo();
    {
        FolderLock::Hold taken;
        EXPECT_TRUE(FolderLock::WhenTurn(temp + "/Current.Nwm", [&](FolderLock::Hold turn) { taken = turn; }));
        EXPECT_FALSE(onTemp.CanTake());
    }
    EXPECT_TRUE(onTemp.CanTake());
    // Held again: said again, and waited for shortly only.
    EXPECT_LT(msToTurn(temp + "/Current.Nwm"), 900);
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{temp});
}

// Our own programs rewriting one after another hold the lock for longer
// than a wait, but the file keeps changing: a waiter passing them would
// lose their keys or its own. So they are waited for, also in the seconds
// after a wait ran out elsewhere, when a still holder costs half a second
// only.
// The lock guards the folder, so a holder rewriting any file of it, by a
// new file or in place, is making its way too.
TEST_F(FolderLockTest, AQueueThatKeepsRewritingFilesOfTheFolderIsWaitedForPastTheWait)
{
    const QString temp = folder.file("Temp");
    const struct {
        const char* name;
        bool afterRunOut;
        QString file;
        Rewrite how;
    } cases[] = {
        {"the same file", false, temp + "/Current.Nwm", Rewrite::Replace},
        {"the same file, after a run-out", true, temp + "/Current.Nwm", Rewrite::Replace},
        {"another file of the folder", false, temp + "/Intercom.Zek", Rewrite::Replace},
        {"another file changed in place", false, temp + "/Intercom.Zek", Rewrite::ChangeInPlace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.afterRunOut)
            runOutOn(folder.file("Data"));
        const Queue queue(temp, c.file, std::chrono::milliseconds(1800), c.how);
        FolderLock::Hold turn;
        EXPECT_GE(msToTurn(temp + "/Current.Nwm", &turn), 1700);
        EXPECT_FALSE(isFree(temp)) << "the turn was taken";
        EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty()) << "a queue is no holder to report";
    }
}

// Rewrites started while one waits for the folder wait behind it and run
// in their order at the turn, sharing it; the program's loop runs on
// meanwhile.
TEST_F(FolderLockTest, RewritesWaitingForAFolderRunInTheirOrderAtTheTurn)
{
    const BackgroundReplacements background;
    const QString temp = folder.file("Temp");
    Holder holder(temp);
    QList<int> ran;
    QList<FolderLock::Hold> turns;
    for (int n = 0; n < 3; ++n)
        EXPECT_FALSE(FolderLock::WhenTurn(temp + "/File" + QString::number(n), [&, n](FolderLock::Hold turn) {
            ran.append(n);
            turns.append(turn);
        }));
    EXPECT_EQ(FolderLock::Waiting(), 3);
    PumpFor(100);
    EXPECT_TRUE(ran.isEmpty()) << "not before the turn";
    holder.LetGo();
    ASSERT_TRUE(PumpUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (QList<int>{0, 1, 2}));
    EXPECT_TRUE(turns[0] == turns[2]) << "one turn, shared";
    EXPECT_FALSE(isFree(temp));
    // One started while the turn is kept shares it at once.
    bool shared = false;
    EXPECT_TRUE(FolderLock::WhenTurn(temp + "/Other", [&](const FolderLock::Hold& turn) { shared = turn == turns[0]; }));
    EXPECT_TRUE(shared);
    turns.clear();
    EXPECT_TRUE(isFree(temp)) << "let go with the last rewrite that kept it";
}

// A wait that ends within a turn of the loop taken from a handler (the
// stop's, from the handler of the signal) leaves no timer behind that
// fires for it again before the loop comes back to its own level.
TEST_F(FolderLockTest, AWaitEndedWithinANestedTurnOfTheLoopLeavesNoTimerBehind)
{
    const BackgroundReplacements background;
    const QString temp = folder.file("Temp");
    Holder holder(temp);
    int ran = 0;
    EXPECT_FALSE(FolderLock::WhenTurn(temp + "/Current.Nwm", [&](const FolderLock::Hold&) { ++ran; }));
    holder.LetGo();
    bool handled = false;
    QTimer::singleShot(0, [&] {
        QDeadlineTimer deadline(WaitMs(10000));
        while (ran == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // The rest of the stop, longer than the timer's interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        handled = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return handled; }));
    PumpFor(50);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(FolderLock::Waiting(), 0);
}

// A holder that keeps changing the file but never lets go (or writers
// that passed a stuck holder, rewriting meanwhile) is passed over in the
// end all the same.
TEST_F(FolderLockTest, AHolderThatKeepsChangingTheFileButNeverLetsGoIsPassedOverInTheEnd)
{
    const QString temp = folder.file("Temp");
    const Queue endless(temp, temp + "/Current.Nwm", std::chrono::minutes(1));
    const qint64 waited = msToTurn(temp + "/Current.Nwm");
    EXPECT_GE(waited, 4500);
    EXPECT_LT(waited, 7000);
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{temp});
}

// In the seconds after a wait ran out, a sibling's rewrite of a few tens of
// milliseconds in a folder not found held is still waited for, and in the
// folder found held once the moment is over: passing it would lose its
// keys or ours.
TEST_F(FolderLockTest, AfterARunOutARewriteThatLetsGoSoonIsStillWaitedFor)
{
    const QString temp = folder.file("Temp");
    const QString data = folder.file("Data");
    runOutOn(temp);

    const auto waitedFor = [&](const QString& held) {
        BriefHolder sibling(held);
        FolderLock::Hold turn;
        EXPECT_GE(msToTurn(held + "/Current.Nwm", &turn), 40) << held.toStdString();
        EXPECT_FALSE(isFree(held)) << held.toStdString() << ": the turn was taken";
    };
    waitedFor(data);
    std::this_thread::sleep_for(std::chrono::seconds(5)); // the moment's end
    waitedFor(temp);
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty()) << "a sibling's rewrite is no holder to report";
}

TEST_F(FolderLockTest, AFreeFolderIsTakenAtOnceAndNothingIsSaid)
{
    EXPECT_TRUE(FolderLock::WhenTurn(folder.file("Temp/Current.Nwm"), [](const FolderLock::Hold&) {}));
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty());
}

// A rewrite that passed over its holder found the file replaced since its
// read: the holder was making its way after all. Before the rewrite is
// made again it waits for the turn, and has it once the holder lets go;
// a holder that leaves the folder as it is for a second is passed over
// again.
TEST_F(FolderLockTest, APassedOverRewriteTakesItsTurnBeforeItIsMadeAgain)
{
    const QString temp = folder.file("Temp");
    const QString file = temp + "/Current.Nwm";
    const auto msToTakeTurn = [](FolderLock& hold) {
        const auto started = std::chrono::steady_clock::now();
        hold.TakeTurn();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    };
    {
        Holder holder(temp);
        FolderLock::Hold passed;
        ASSERT_GE(msToTurn(file, &passed), 900);
        ASSERT_TRUE(passed);
        std::thread makesItsWay([&] {
            rewriteAsAnotherProcess(file, Rewrite::Replace, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder.LetGo();
        });
        EXPECT_GE(msToTakeTurn(*passed), 250);
        makesItsWay.join();
        EXPECT_FALSE(isFree(temp)) << "the turn is the rewrite's";
        passed.reset();
        EXPECT_TRUE(isFree(temp)) << "and let go with it";
    }
    {
        Holder stuck(temp);
        FolderLock::Hold passed;
        msToTurn(file, &passed); // at once: the moment's budget is spent
        ASSERT_TRUE(passed);
        const qint64 waited = msToTakeTurn(*passed);
        EXPECT_GE(waited, 900);
        EXPECT_LT(waited, 3000);
        passed.reset();
        EXPECT_FALSE(isFree(temp)) << "the stuck holder keeps its lock";
    }
}
