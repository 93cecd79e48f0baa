// The turn at a settings rewrite is waited for on the program's only
// thread, between a module's alarm and its acknowledgement: a holder that
// does not let go holds the program back by one bounded wait, said once.
#include "platform/runtime/FolderLock.h"
#include "platform/runtime/Paths.h"
#include "support/TempProgramFolder.h"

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

// What a wait ran out on stays with the process; no test leaves it to the next.
struct FolderLockTest : ::testing::Test {
    void TearDown() override { FolderLock::ForgetRunOuts(); }
    TempProgramFolder folder;
};

} // namespace

TEST_F(FolderLockTest, AHolderThatDoesNotLetGoCostsOneBoundedWaitSaidOnce)
{
    const QString temp = folder.file("Temp");
    const QString data = folder.file("Data");
    Holder onTemp(temp);
    Holder onData(data);

    const qint64 first = msToLock(temp + "/Current.Nwm");
    EXPECT_GE(first, 900);
    EXPECT_LT(first, 1500) << "the wait is bounded near a second";
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{temp});

    // The same moment's other writes, in that folder or another one held
    // too, wait the short wait only: together they hold the program back
    // about once.
    for (const QString& file : {temp + "/Intercom.Zek", data + "/00000.kvn"}) {
        const qint64 other = msToLock(file);
        EXPECT_GE(other, 150) << file.toStdString();
        EXPECT_LT(other, 500) << file.toStdString();
    }
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{data});
    EXPECT_LT(msToLock(temp + "/Current.Nwm"), 500);
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty()) << "said once while it holds on";

    // Once let go, the lock is taken at once and held for the write.
    onTemp.LetGo();
    {
        const FolderLock taken(temp + "/Current.Nwm");
        EXPECT_FALSE(onTemp.CanTake());
    }
    EXPECT_TRUE(onTemp.CanTake());
    // Held again: said again, and waited for shortly only.
    EXPECT_LT(msToLock(temp + "/Current.Nwm"), 500);
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{temp});
}

// In the seconds after a wait ran out, and in the very folder found held,
// a sibling's rewrite of a few tens of milliseconds is still waited for:
// passing it would lose its keys or ours.
TEST_F(FolderLockTest, AfterARunOutARewriteThatLetsGoSoonIsStillWaitedFor)
{
    const QString temp = folder.file("Temp");
    const QString data = folder.file("Data");
    {
        Holder stuck(temp);
        ASSERT_GE(msToLock(temp + "/Current.Nwm"), 900);
    }
    ASSERT_EQ(FolderLock::TakeFoundHeld(), QStringList{temp});

    for (const QString& held : {data, temp}) {
        BriefHolder sibling(held);
        const auto started = std::chrono::steady_clock::now();
        const FolderLock turn(held + "/Current.Nwm");
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40)) << held.toStdString();
        EXPECT_FALSE(isFree(held)) << held.toStdString() << ": the turn was taken";
    }
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty()) << "a sibling's rewrite is no holder to report";
}

TEST_F(FolderLockTest, AFreeFolderIsTakenAtOnceAndNothingIsSaid)
{
    EXPECT_LT(msToLock(folder.file("Temp/Current.Nwm")), 300);
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty());
}
