// The turn at a settings rewrite is waited for on the program's only
// thread, between a module's alarm and its acknowledgement: a holder that
// neither lets go nor changes the file holds the program back by about a
// second a moment, said once; a queue of rewrites is waited for.
#include "platform/runtime/FolderLock.h"
#include "platform/runtime/Paths.h"
#include "support/TempProgramFolder.h"

#include <atomic>
#include <chrono>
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

// How long taking the lock for the file took, in milliseconds.
qint64 msToLock(const QString& file)
{
    const auto started = std::chrono::steady_clock::now();
    const FolderLock lock(file);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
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

// A queue of rewrites as a waiter sees it: the folder's lock held and the
// file replaced every few tens of milliseconds, for as long as given, then
// let go (at the latest when this goes).
class Queue {
public:
    Queue(const QString& folder, const QString& file, std::chrono::milliseconds lasts) : holder_(folder)
    {
        rewrites_ = std::thread([this, file, lasts] {
            const auto end = std::chrono::steady_clock::now() + lasts;
            for (int n = 0; !stop_ && std::chrono::steady_clock::now() < end; ++n) {
                WriteFileAtomically(file, "[Main]\r\nn=" + QByteArray::number(n) + "\r\n");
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
    ASSERT_GE(msToLock(folder + "/Current.Nwm"), 900);
    ASSERT_EQ(FolderLock::TakeFoundHeld(), QStringList{folder});
}

// What a wait ran out on stays with the process; no test leaves it to the next.
struct FolderLockTest : ::testing::Test {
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

    const qint64 first = msToLock(temp + "/Current.Nwm");
    EXPECT_GE(first, 900);
    EXPECT_LT(first, 1500) << "the wait is bounded near a second";
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{temp});

    // The same moment's other writes in that folder (a program's
    // announcement rewrites the status file some sixty times) share the
    // second: together they hold the program back about once.
    const auto announced = std::chrono::steady_clock::now();
    for (int key = 0; key < 60; ++key)
        msToLock(temp + "/Current.Nwm");
    msToLock(temp + "/Intercom.Zek");
    EXPECT_LT(std::chrono::steady_clock::now() - announced, std::chrono::milliseconds(600));
    // Another folder held too is still given the time of a rewrite.
    const qint64 other = msToLock(data + "/00000.kvn");
    EXPECT_GE(other, 400);
    EXPECT_LT(other, 900);
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{data});
    msToLock(temp + "/Current.Nwm");
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty()) << "said once while it holds on";

    // Once let go, the lock is taken at once and held for the write.
    onTemp.LetGo();
    {
        const FolderLock taken(temp + "/Current.Nwm");
        EXPECT_FALSE(onTemp.CanTake());
    }
    EXPECT_TRUE(onTemp.CanTake());
    // Held again: said again, and waited for shortly only.
    EXPECT_LT(msToLock(temp + "/Current.Nwm"), 900);
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{temp});
}

// Our own programs rewriting one after another hold the lock for longer
// than a wait, but the file keeps changing: a waiter passing them would
// lose their keys or its own. So they are waited for, also in the seconds
// after a wait ran out elsewhere, when a still holder costs half a second
// only.
TEST_F(FolderLockTest, AQueueThatKeepsReplacingTheFileIsWaitedForPastTheWait)
{
    const QString temp = folder.file("Temp");
    for (const bool afterRunOut : {false, true}) {
        SCOPED_TRACE(afterRunOut ? "after a run-out" : "at once");
        if (afterRunOut)
            runOutOn(folder.file("Data"));
        const Queue queue(temp, temp + "/Current.Nwm", std::chrono::milliseconds(1800));
        const auto started = std::chrono::steady_clock::now();
        const FolderLock turn(temp + "/Current.Nwm");
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1700));
        EXPECT_FALSE(isFree(temp)) << "the turn was taken";
        EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty()) << "a queue is no holder to report";
    }
}

// A holder that keeps changing the file but never lets go (or writers
// that passed a stuck holder, rewriting meanwhile) is passed over in the
// end all the same.
TEST_F(FolderLockTest, AHolderThatKeepsChangingTheFileButNeverLetsGoIsPassedOverInTheEnd)
{
    const QString temp = folder.file("Temp");
    const Queue endless(temp, temp + "/Current.Nwm", std::chrono::minutes(1));
    const qint64 waited = msToLock(temp + "/Current.Nwm");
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
        const auto started = std::chrono::steady_clock::now();
        const FolderLock turn(held + "/Current.Nwm");
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40)) << held.toStdString();
        EXPECT_FALSE(isFree(held)) << held.toStdString() << ": the turn was taken";
    };
    waitedFor(data);
    std::this_thread::sleep_for(std::chrono::seconds(5)); // the moment's end
    waitedFor(temp);
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty()) << "a sibling's rewrite is no holder to report";
}

TEST_F(FolderLockTest, AFreeFolderIsTakenAtOnceAndNothingIsSaid)
{
    EXPECT_LT(msToLock(folder.file("Temp/Current.Nwm")), 300);
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty());
}
