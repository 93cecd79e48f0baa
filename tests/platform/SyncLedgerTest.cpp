// The ledger of what is written and what is safe, on its own: a target's
// writes go from written to synced (a new file's only with its folder), to
// failed (waiting for the host, synced no more), to lost, or to
// acknowledged by the host; the bytes written one after the other are
// known by their span; a descriptor is closed once nothing waits on it and
// no call may still use it.
#include "platform/durability/SyncLedger.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace rt;

namespace {

struct SyncLedgerTest : ::testing::Test {
    // A file of the test's folder, open to append, holding its bytes.
    int open(const QByteArray& name)
    {
        const int fd = ::open((folder() + '/' + name).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        return fd;
    }
    // Writes bytes at the file's end and tells the ledger.
    Stake::Part write(int fd, const QByteArray& name, bool created, const QByteArray& bytes)
    {
        const qint64 at = ::lseek(fd, 0, SEEK_END);
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        return ledger.Wrote(fd, folder() + '/' + name, created, at, bytes);
    }
    // Hands every target due to a sync and returns it with that errno,
    // the files' first (as the point does), the folders' after.
    void syncAll(int error = 0, bool folders = true)
    {
        for (SyncLedger::Target* t : ledger.Due()) {
            if (t->fd < 0 && !folders)
                continue;
            const quint64 id = t->id;
            ledger.Sent(*t, std::make_shared<SyncLedger::Ticket>(), ++seq, 0);
            ledger.Returned(id, seq, error, 0);
        }
    }
    static bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
    QByteArray folder() const { return QFile::encodeName(dir.path()); }

    QTemporaryDir dir;
    SyncLedger ledger;
    quint64 seq = 0;
};

} // namespace

TEST(SyncLedgerSpan, KnowsBytesWrittenOneAfterTheOther)
{
    const struct {
        const char* name;
        QList<std::pair<qint64, QByteArray>> writes;
        bool known;
        QByteArray readsAs;
    } cases[] = {
        {"none", {}, false, ""},
        {"one", {{10, "abc"}}, true, "abc"},
        {"following", {{10, "abc"}, {13, "de"}}, true, "abcde"},
        {"a gap", {{10, "abc"}, {14, "de"}}, false, ""},
        {"over the last", {{10, "abc"}, {12, "de"}}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncLedger::Span span;
        for (const auto& [at, bytes] : c.writes)
            span.Add(at, bytes);
        EXPECT_EQ(span.Known(), c.known);
        if (!c.known)
            continue;
        EXPECT_TRUE(span.ReadsAs(c.readsAs));
        EXPECT_FALSE(span.ReadsAs(c.readsAs.chopped(1))) << "cut short";
        EXPECT_FALSE(span.ReadsAs(QByteArray(c.readsAs.size(), '\0'))) << "zeros in its place";
    }
}

// An existing file is safe once its sync returns well; a new one only once
// its folder's sync has too, whichever returns first.
TEST_F(SyncLedgerTest, WrittenIsSafeOnceSyncedAndANewFileOnlyWithItsFolder)
{
    const int old = open("old.rec");
    const Stake::Part existing = write(old, "old.rec", false, "one\r\n");
    const int made = open("new.rec");
    const Stake::Part created = write(made, "new.rec", true, "two\r\n");
    EXPECT_TRUE(ledger.Waiting());
    EXPECT_EQ(ledger.Due().size(), 3); // both files and the folder

    syncAll(0, false);
    EXPECT_TRUE(existing.safe());
    EXPECT_FALSE(created.safe()) << "its name is not on disk yet";
    syncAll();
    EXPECT_TRUE(created.safe());
    EXPECT_FALSE(ledger.Waiting());
    EXPECT_TRUE(ledger.Due().isEmpty());

    const Stake::Part more = write(old, "old.rec", false, "three\r\n");
    EXPECT_FALSE(more.safe());
    EXPECT_EQ(ledger.Due().size(), 1) << "synced again for what came after";
    syncAll();
    EXPECT_TRUE(more.safe());
    ledger.Close(old);
    ledger.Close(made);
}

// A file whose sync failed is synced no more; its records, and those its
// writer adds before it lets it go, wait for the host: acknowledged while
// they read as written they are safe, read otherwise (or never read) they
// are lost, with the errno their sync failed with, which tells why.
TEST_F(SyncLedgerTest, AFailedFileWaitsForTheHostAndIsSafeOnlyAsWritten)
{
    for (const bool asWritten : {true, false}) {
        SCOPED_TRACE(asWritten ? "as written" : "otherwise");
        const QByteArray name = asWritten ? "a.rec" : "b.rec";
        const int error = asWritten ? EIO : ENOSPC;
        const int fd = open(name);
        const Stake::Part part = write(fd, name, false, "LOG|9|0|3|fire\r\n");
        syncAll(error);
        EXPECT_FALSE(part.safe());
        EXPECT_FALSE(part.lost()) << "the host may read it whole";
        ASSERT_NE(ledger.OpenFile(fd), nullptr);
        EXPECT_TRUE(ledger.OpenFile(fd)->failed);
        EXPECT_TRUE(ledger.TakeNewlyLost().isEmpty()) << "not lost: the host may read it whole";
        const Stake::Part later = write(fd, name, false, "LOG|9|0|3|later\r\n");
        EXPECT_TRUE(ledger.Due().isEmpty()) << "never synced again";
        EXPECT_FALSE(later.safe());
        ledger.Close(fd);
        EXPECT_TRUE(isOpen(fd)) << "kept to read what the host acknowledges";

        if (!asWritten) { // the system dropped what it failed to write back
            const int other = ::open((folder() + '/' + name).constData(), O_WRONLY | O_CLOEXEC);
            ASSERT_EQ(::pwrite(other, "\0\0\0", 3, 0), 3);
            ::close(other);
        }
        QList<SyncLedger::Target*> toRead;
        const QList<SyncLedger::LostFile> lost = ledger.HostAcknowledged(folder() + '/' + name, toRead);
        EXPECT_TRUE(toRead.isEmpty()) << "memory tells on this file system";
        EXPECT_EQ(part.safe(), asWritten);
        EXPECT_EQ(part.lost(), !asWritten);
        EXPECT_EQ(later.safe(), asWritten);
        EXPECT_EQ(later.lost(), !asWritten);
        const QList<SyncLedger::LostFile> dropped = {{folder() + '/' + name, ENOSPC}};
        EXPECT_EQ(lost, asWritten ? QList<SyncLedger::LostFile>() : dropped);
        EXPECT_FALSE(ledger.Waiting());
        EXPECT_FALSE(isOpen(fd)) << "closed once nothing waits on it";
    }
}

// A folder whose sync failed loses its own entries at once; a new file
// whose name stood on it waits for the host like a failed file, and is
// lost when the host will not read it; a name made later takes a new sync.
TEST_F(SyncLedgerTest, AFailedFolderLosesItsEntriesAndItsNewFilesWaitForTheHost)
{
    const Stake::Part entry = ledger.FolderChanged(folder());
    const int fd = open("c.rec");
    const Stake::Part file = write(fd, "c.rec", true, "three\r\n");
    syncAll(0, false);
    syncAll(EIO);
    EXPECT_TRUE(entry.lost());
    EXPECT_FALSE(file.safe());
    EXPECT_FALSE(file.lost());
    EXPECT_TRUE(ledger.OpenFile(fd)->failed);

    ledger.NotRead(folder());
    EXPECT_TRUE(file.lost());
    ledger.Close(fd);
    EXPECT_FALSE(isOpen(fd));

    const Stake::Part later = ledger.FolderChanged(folder());
    EXPECT_FALSE(later.lost());
    syncAll();
    EXPECT_TRUE(later.safe());
}

// What the host acknowledged needs no sync: its sync, not yet started, is
// taken back; a write after it is lost, and the file takes no more.
TEST_F(SyncLedgerTest, WhatTheHostAcknowledgedNeedsNoSyncAndAWriteAfterItIsLost)
{
    const int fd = open("d.rec");
    const Stake::Part before = write(fd, "d.rec", false, "four\r\n");
    SyncLedger::Target* t = ledger.Due().value(0);
    ASSERT_NE(t, nullptr);
    const quint64 id = t->id;
    auto call = std::make_shared<SyncLedger::Ticket>();
    ledger.Sent(*t, call, ++seq, 0);
    QList<SyncLedger::Target*> toRead;
    EXPECT_TRUE(ledger.HostAcknowledged(folder() + "/d.rec", toRead).isEmpty());
    EXPECT_TRUE(before.safe());
    EXPECT_FALSE(call->Start()) << "taken back";
    EXPECT_EQ(ledger.Returned(id, seq, ECANCELED, 0), nullptr);

    const Stake::Part after = write(fd, "d.rec", false, "five\r\n");
    EXPECT_TRUE(after.lost());
    EXPECT_EQ(ledger.TakeNewlyLost(), QList<QByteArray>{folder() + "/d.rec"}) << "its writer is to let it go";
    ledger.Close(fd);
    EXPECT_FALSE(isOpen(fd));
}

// A descriptor is closed when its writer let it go and nothing waits on
// it: at once, or when its sync returns; one given up while a thread is in
// its sync stays open until that call returns, so its number is never
// reused under the call.
TEST_F(SyncLedgerTest, ADescriptorIsClosedOnlyOnceNothingWaitsAndNoCallUsesIt)
{
    const int quiet = open("e.rec");
    ledger.Close(quiet);
    EXPECT_FALSE(isOpen(quiet)) << "nothing written: closed at once";

    QList<int> fds;
    QList<quint64> ids;
    QList<std::shared_ptr<SyncLedger::Ticket>> calls;
    for (int i = 0; i < 3; ++i) {
        const QByteArray name = "f" + QByteArray::number(i) + ".rec";
        fds << open(name);
        write(fds.last(), name, false, "six\r\n");
        SyncLedger::Target* t = ledger.Due().value(0);
        ASSERT_NE(t, nullptr);
        ids << t->id;
        calls << std::make_shared<SyncLedger::Ticket>();
        ledger.Sent(*t, calls.last(), ++seq, 0);
        ledger.Close(fds.last());
    }
    ASSERT_TRUE(calls[0]->Start()); // a thread is in the oldest's sync
    EXPECT_EQ(ledger.GiveUpBeyond(1).size(), 2);
    EXPECT_TRUE(isOpen(fds[0])) << "a call may still use it";
    EXPECT_FALSE(isOpen(fds[1])) << "its call was taken back";
    EXPECT_TRUE(isOpen(fds[2])) << "within the bound";
    EXPECT_EQ(ledger.Returned(ids[0], seq - 2, 0, 0), nullptr) << "no longer waited for";
    ledger.Forget();
    EXPECT_FALSE(isOpen(fds[0]));
    EXPECT_NE(ledger.Returned(ids[2], seq, 0, 0), nullptr);
    ledger.Forget();
    EXPECT_FALSE(isOpen(fds[2]));
    EXPECT_FALSE(ledger.Waiting());
}
