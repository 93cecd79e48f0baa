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

// How long taking the lock for the file took, in milliseconds.
qint64 msToLock(const QString& file)
{
    const auto started = std::chrono::steady_clock::now();
    const FolderLock lock(file);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

TEST(FolderLock, AHolderThatDoesNotLetGoCostsOneBoundedWaitSaidOnce)
{
    TempProgramFolder folder;
    const QString temp = folder.file("Temp");
    const QString data = folder.file("Data");
    Holder onTemp(temp);
    Holder onData(data);

    const qint64 first = msToLock(temp + "/Current.Nwm");
    EXPECT_GE(first, 900);
    EXPECT_LT(first, 1500) << "the wait is bounded near a second";
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{temp});

    // The same moment's other writes, in that folder or another one held
    // too, do not wait again: together they hold the program back once.
    EXPECT_LT(msToLock(temp + "/Intercom.Zek"), 300);
    EXPECT_LT(msToLock(data + "/00000.kvn"), 300);
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{data});
    EXPECT_LT(msToLock(temp + "/Current.Nwm"), 300);
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty()) << "said once while it holds on";

    // Once let go, the lock is taken at once and held for the write.
    onTemp.LetGo();
    {
        const FolderLock taken(temp + "/Current.Nwm");
        EXPECT_FALSE(onTemp.CanTake());
    }
    EXPECT_TRUE(onTemp.CanTake());
    // Held again: said again, and still not waited for in the moment.
    EXPECT_LT(msToLock(temp + "/Current.Nwm"), 300);
    EXPECT_EQ(FolderLock::TakeFoundHeld(), QStringList{temp});
}

TEST(FolderLock, AFreeFolderIsTakenAtOnceAndNothingIsSaid)
{
    TempProgramFolder folder;
    EXPECT_LT(msToLock(folder.file("Temp/Current.Nwm")), 300);
    EXPECT_TRUE(FolderLock::TakeFoundHeld().isEmpty());
}
