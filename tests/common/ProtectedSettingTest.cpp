// Passwords in settings files: sealed with the machine key, plain values
// still read, a value that does not open reported.
#include "common/Program.h"
#include "common/ProtectedSetting.h"
#include "platform/durability/SyncThreads.h"
#include "platform/protect/DataProtection.h"
#include "platform/runtime/DiskSync.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/RuntimeError.h"
#include "support/FakeClock.h"
#include "support/BackgroundReplacements.h"
#include "support/FileSizeLimit.h"
#include "support/HeldFolderSyncs.h"
#include "support/Pump.h"
#include "support/RecordingSound.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <gtest/gtest.h>
#include <iostream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct ProtectedSettingTest : ::testing::Test {
    ProtectedSettingTest()
    {
        SetProgram(ProgramProfile{});
        qputenv("ZEK1_MACHINE_KEY", QFile::encodeName(folder.file("keys/machine.key")));
    }
    ~ProtectedSettingTest() override { qunsetenv("ZEK1_MACHINE_KEY"); }
    QByteArray errors() const { return folder.read("System/KVNNWM.Err"); }
    TempProgramFolder folder;
    FakeClock clock;
    RecordingSound sound;
};
} // namespace

TEST_F(ProtectedSettingTest, AWrittenPasswordIsSealedAndReadsBack)
{
    WriteProtectedSetting("Email", "Password", "p@ss word=1", "DAVUdi.ini");
    const QByteArray ini = folder.read("DAVUdi.ini");
    EXPECT_FALSE(ini.contains("p@ss")) << ini.constData();
    EXPECT_TRUE(ini.contains("Password=Protected:"));
    EXPECT_EQ(ReadProtectedSetting("Email", "Password", "", "DAVUdi.ini"), "p@ss word=1");
    EXPECT_EQ(QFileInfo(folder.file("keys/machine.key")).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0)
        << "only the key's owner may read it";
    // A new sealing of the same password differs: nothing can be learnt by comparing files.
    WriteProtectedSetting("Email", "Password", "p@ss word=1", "DAVUdi.ini");
    EXPECT_NE(folder.read("DAVUdi.ini"), ini);
}

TEST_F(ProtectedSettingTest, PlainMissingAndEmptyValues)
{
    folder.write("sync.ini", "[FTP]\r\nFtpPassword=plain\r\nEmpty=\r\n");
    EXPECT_EQ(ReadProtectedSetting("FTP", "FtpPassword", "dflt", "sync.ini"), "plain");
    EXPECT_EQ(ReadProtectedSetting("FTP", "Missing", "dflt", "sync.ini"), "dflt");
    EXPECT_EQ(ReadProtectedSetting("FTP", "Empty", "dflt", "sync.ini"), "");
    ProtectPlainSetting("FTP", "FtpPassword", "sync.ini");
    ProtectPlainSetting("FTP", "Empty", "sync.ini");
    ProtectPlainSetting("FTP", "Missing", "sync.ini");
    const QByteArray ini = folder.read("sync.ini");
    EXPECT_FALSE(ini.contains("plain"));
    EXPECT_TRUE(ini.contains("Empty=\r\n"));
    EXPECT_FALSE(ini.contains("Missing"));
    EXPECT_EQ(ReadProtectedSetting("FTP", "FtpPassword", "", "sync.ini"), "plain");
}

TEST_F(ProtectedSettingTest, AValueThatDoesNotOpenIsReportedWithoutItsText)
{
    WriteProtectedSetting("Email", "Password", "secret", "DAVUdi.ini");
    const QByteArray ini = folder.read("DAVUdi.ini");
    const QByteArray sealed = ini.mid(ini.indexOf("Password=") + 9).trimmed();
    struct Case {
        const char* name;
        QByteArray stored;
    };
    const Case cases[] = {
        {"moved to another key", sealed},
        {"damaged", "Protected:AAAA" + sealed.mid(14)},
        {"not base64 at all", "Protected:???"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("sync.ini", "[FTP]\r\nFtpPassword=" + c.stored + "\r\n");
        EXPECT_EQ(ReadProtectedSetting("FTP", "FtpPassword", "dflt", "sync.ini"), "");
    }
    EXPECT_EQ(errors().count("ReadProtectedSetting: [FTP] FtpPassword of sync.ini does not open"), 3)
        << errors().constData();
    EXPECT_FALSE(errors().contains("secret"));
}

TEST_F(ProtectedSettingTest, AnotherMachinesKeyDoesNotOpenIt)
{
    const QByteArray sealed = protect::Protect("secret", "FTP/FtpPassword");
    QFile::remove(folder.file("keys/machine.key"));
    protect::Protect("other", "x"); // makes a new key
    EXPECT_THROW(protect::Unprotect(sealed, "FTP/FtpPassword"), rt::RuntimeError);
}

// A key others could have copied, or one another user could have put
// there, is not used: sealing and opening fail with a line that says why,
// and the key file is left as it is.
TEST_F(ProtectedSettingTest, AKeyOthersMayReadOrAnotherUserOwnsIsRefused)
{
    WriteProtectedSetting("Email", "Password", "secret", "DAVUdi.ini");
    const QByteArray path = QFile::encodeName(folder.file("keys/machine.key"));
    const QByteArray key = folder.read("keys/machine.key");
    const QByteArray ini = folder.read("DAVUdi.ini");
    const uid_t me = ::geteuid();
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;
        QByteArray says;
    } cases[] = {
        {"readable by all", 0644, me, "may be read or changed by others (mode 0644)"},
        {"readable by its group", 0640, me, "may be read or changed by others (mode 0640)"},
        {"writable by its group", 0620, me, "may be read or changed by others (mode 0620)"},
        {"another user's", 0600, me + 1, "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != me && me != 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": giving a file away needs root\n";
            continue;
        }
        ASSERT_EQ(::chown(path.constData(), c.owner, gid_t(-1)), 0);
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        EXPECT_EQ(ReadProtectedSetting("Email", "Password", "dflt", "DAVUdi.ini"), "");
        WriteProtectedSetting("Email", "Password", "other", "DAVUdi.ini");
        EXPECT_EQ(folder.read("DAVUdi.ini"), ini) << "nothing sealed with it";
        EXPECT_EQ(errors().count("Machine key " + path + " " + c.says), 2) << errors().constData();
        EXPECT_EQ(folder.read("keys/machine.key"), key);
        ASSERT_EQ(::chown(path.constData(), me, gid_t(-1)), 0);
        ASSERT_EQ(::chmod(path.constData(), 0600), 0);
    }
    EXPECT_EQ(ReadProtectedSetting("Email", "Password", "dflt", "DAVUdi.ini"), "secret");
}

// Every sealed value stands on the machine key: nothing is sealed with a
// new one until it is in place, its folder synced after its rename. One
// that cannot be put in place seals nothing and says the system's reason.
// A key whose folder's sync failed keeps its name (another program may have
// sealed with it meanwhile): the next seal syncs it again and uses it. One
// the disk took only part of never had the name.
TEST_F(ProtectedSettingTest, NothingIsSealedWithANewKeyUntilItIsInPlace)
{
    const QString key = folder.file("keys/machine.key");
    {
        HeldFolderSyncs disk(true);
        auto sealing = std::async(std::launch::async, [] { return protect::Protect("secret", "FTP/FtpPassword"); });
        ASSERT_TRUE(PumpUntil([&] { return disk.Seen() >= 1; })) << "the key's folder is synced";
        EXPECT_EQ(sealing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "nothing sealed while the key's folder's sync is out";
        disk.Hold(false);
        EXPECT_EQ(protect::Unprotect(sealing.get(), "FTP/FtpPassword"), "secret");
    }
    struct Case {
        const char* name;
        QByteArray says;
        std::function<void(HeldFolderSyncs&)> fault;
        bool keyStays;
    };
    const Case cases[] = {
        {"its folder's sync fails", "Device I/O error", [](HeldFolderSyncs& disk) { disk.FailNext(EIO); }, true},
        {"the disk takes part of it", "File too large", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(key);
        HeldFolderSyncs disk;
        std::optional<FileSizeLimit> limit;
        if (c.fault)
            c.fault(disk);
        else
            limit.emplace(10);
        try {
            protect::Protect("secret", "FTP/FtpPassword");
            ADD_FAILURE() << "sealed";
        } catch (const rt::RuntimeError& e) {
            EXPECT_TRUE(e.description().startsWith("Machine key could not be written")) << e.description().constData();
            EXPECT_TRUE(e.description().contains(c.says)) << e.description().constData();
        }
        limit.reset();
        EXPECT_EQ(QFile::exists(key), c.keyStays);
        EXPECT_EQ(QDir(folder.file("keys")).entryList(QDir::Files | QDir::Hidden),
                  c.keyStays ? QStringList{"machine.key"} : QStringList{})
            << "nothing else left";
        const QByteArray left = folder.read("keys/machine.key");
        const int synced = disk.Seen();
        EXPECT_EQ(protect::Unprotect(protect::Protect("again", "x"), "x"), "again");
        if (c.keyStays) {
            EXPECT_EQ(folder.read("keys/machine.key"), left) << "the key left is the one used";
            EXPECT_GT(disk.Seen(), synced) << "its folder synced again before it seals";
        }
    }
}

namespace {
// Folder syncs held; the first to begin (the key's maker's) fails once
// they are let go, the others succeed.
struct MakersSyncFails : HeldFolderSyncs {
    MakersSyncFails() : HeldFolderSyncs(true) {}
    ~MakersSyncFails() override { LetAllGo(); }
    int SyncFolder(const QByteArray& folder) override
    {
        const bool first = begun_.fetch_add(1) == 0;
        const int error = HeldFolderSyncs::SyncFolder(folder);
        return first ? EIO : error;
    }
    std::atomic<int> begun_{0};
};
} // namespace

// Another program finds the key while its maker's folder sync is out, and
// seals with it; the maker's sync then fails. The key keeps its name, so
// what the other sealed still opens: it synced the key's folder itself
// before sealing, and nothing was sealed before that sync was back.
TEST_F(ProtectedSettingTest, AKeyAnotherProgramSealedWithOutlivesItsMakersFailedSync)
{
    MakersSyncFails disk;
    auto maker = std::async(std::launch::async, [] { return protect::Protect("maker's", "Email/Password"); });
    ASSERT_TRUE(PumpUntil([&] { return disk.Seen() >= 1; })) << "the maker's key has its name";
    auto other = std::async(std::launch::async, [] { return protect::Protect("secret", "FTP/FtpPassword"); });
    ASSERT_TRUE(PumpUntil([&] { return disk.Seen() >= 2 || other.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(disk.Seen(), 2) << "the other program syncs the key's folder before it seals";
    disk.Hold(false);
    EXPECT_THROW(maker.get(), rt::RuntimeError) << "the maker's own seal fails";
    const QByteArray sealed = other.get();
    EXPECT_TRUE(QFile::exists(folder.file("keys/machine.key")));
    EXPECT_EQ(protect::Unprotect(sealed, "FTP/FtpPassword"), "secret");
}

namespace {
// A rename that may not replace refused, as some network and FUSE file
// systems refuse it, for one test; links too, when asked.
struct RenameFlagRefused {
    RenameFlagRefused(int error, bool links)
    {
        rt::RefuseRenameNoReplaceForTests(error);
        rt::RefuseHardLinksForTests(!links);
    }
    ~RenameFlagRefused()
    {
        rt::RefuseRenameNoReplaceForTests(0);
        rt::RefuseHardLinksForTests(false);
    }
};
} // namespace

// Where the file system refuses RENAME_NOREPLACE the key is still made,
// taking only a free name, and what is sealed opens.
TEST_F(ProtectedSettingTest, AKeyIsMadeWhereTheFileSystemRefusesRenameNoReplace)
{
    const struct {
        const char* name;
        int error;
        bool links;
    } cases[] = {
        {"EINVAL", EINVAL, true},
        {"ENOSYS", ENOSYS, true},
        {"EOPNOTSUPP", EOPNOTSUPP, true},
        {"EINVAL, and no links", EINVAL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder.file("keys/machine.key"));
        RenameFlagRefused refused(c.error, c.links);
        WriteProtectedSetting("Email", "Password", "typed", "DAVUdi.ini");
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(ReadProtectedSetting("Email", "Password", "", "DAVUdi.ini"), "typed");
        EXPECT_EQ(QDir(folder.file("keys")).entryList(QDir::Files | QDir::Hidden), QStringList{"machine.key"});
        EXPECT_EQ(QFileInfo(folder.file("keys/machine.key")).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    }
}

namespace {
QByteArray storedValue(const TempProgramFolder& folder, const QByteArray& file, const QByteArray& key)
{
    const QByteArray ini = folder.read(QString::fromLatin1(file));
    const qsizetype at = ini.indexOf(key + '=');
    return at < 0 ? QByteArray() : ini.mid(at + key.size() + 1, ini.indexOf('\r', at) - at - key.size() - 1);
}
} // namespace

// While the program serves, the loop never waits for the machine key: a
// password set is kept in memory and read back from there until the key
// is in place, then stored sealed. Meanwhile another program may make the
// key (it is used instead, synced first), the password may be set again
// (the newest is stored), and the program may end (each one waiting is
// said, as not stored).
TEST_F(ProtectedSettingTest, APasswordSetWhileTheKeyIsInFlightIsStoredOnceItIsInPlace)
{
    BackgroundReplacements background;
    const QString key = folder.file("keys/machine.key");
    {
        // A new key waits in its sync, before its rename: the window where
        // another program may take the name.
        HeldSyncs disk(HeldSyncs::Of::Files, true);
        WriteProtectedSetting("FTP", "FtpPassword", "first", "sync.ini");
        ASSERT_TRUE(PumpUntil([&] { return disk.Seen() >= 1; })) << "the new key's sync is out";
        EXPECT_EQ(ReadProtectedSetting("FTP", "FtpPassword", "", "sync.ini"), "first");
        EXPECT_FALSE(folder.read("sync.ini").contains("FtpPassword")) << "nothing stored before the key is safe";
        EXPECT_FALSE(QFile::exists(key));
        // Another program's key takes the name first.
        folder.write("keys/machine.key", QByteArray(32, 'k'));
        ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0600), 0);
        WriteProtectedSetting("FTP", "FtpPassword", "newer", "sync.ini");
        disk.Hold(false);
        ASSERT_TRUE(PumpUntil([&] { return IsProtectedValue(storedValue(folder, "sync.ini", "FtpPassword")); }));
    }
    EXPECT_EQ(folder.read("keys/machine.key"), QByteArray(32, 'k')) << "the other program's key is used";
    const QByteArray stored = storedValue(folder, "sync.ini", "FtpPassword");
    EXPECT_EQ(protect::Unprotect(stored.mid(sizeof ProtectedMark - 1), "FTP/FtpPassword"), "newer");
    EXPECT_EQ(QDir(folder.file("keys")).entryList(QDir::Files | QDir::Hidden), QStringList{"machine.key"});

    // The program ends while a new key's sync is out.
    QFile::remove(key);
    {
        HeldSyncs disk(HeldSyncs::Of::Files, true);
        WriteProtectedSetting("Email", "Password", "typed", "DAVUdi.ini");
        ASSERT_TRUE(PumpUntil([&] { return disk.Seen() >= 1; }));
        SayProtectedSettingsNotStored();
        EXPECT_TRUE(errors().contains("WriteProtectedSetting: [Email] Password of DAVUdi.ini is not stored: the program "
                                      "ended before the machine key was on disk"))
            << errors().constData();
        EXPECT_FALSE(errors().contains("typed"));
    }
    // A later one is stored once the key is in place: the one said is not.
    WriteProtectedSetting("Email", "Other", "later", "DAVUdi.ini");
    ASSERT_TRUE(PumpUntil([&] { return IsProtectedValue(storedValue(folder, "DAVUdi.ini", "Other")); }));
    EXPECT_FALSE(folder.read("DAVUdi.ini").contains("Password="));
}

// A key that cannot be put in place stores none of the passwords waiting
// for it, and says so for each; it keeps its name, and the next password
// set syncs it and is stored. So too a key another program made and left
// at its name: it is synced before anything is sealed with it, as its
// maker's sync may have failed.
TEST_F(ProtectedSettingTest, APasswordWaitingForAKeyThatFailsIsSaidNotStored)
{
    BackgroundReplacements background;
    const QString key = folder.file("keys/machine.key");
    const struct {
        const char* name;
        QByteArray found; // at the key's name before; empty: none, it is made
    } cases[] = {
        {"a key made", ""},
        {"another program's key found at its name", QByteArray(32, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(key);
        QFile::remove(folder.file("DAVUdi.ini"));
        if (!c.found.isEmpty()) {
            folder.write("keys/machine.key", c.found);
            ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0600), 0);
        }
        const qsizetype said = errors().size();
        {
            HeldFolderSyncs disk;
            disk.FailNext(EIO);
            WriteProtectedSetting("Email", "Password", "typed", "DAVUdi.ini");
            ASSERT_TRUE(PumpUntil([&] { return errors().mid(said).contains("[Email] Password of DAVUdi.ini"); }))
                << "the key's folder is synced before the password is sealed: " << folder.read("DAVUdi.ini").constData();
        }
        EXPECT_TRUE(errors().mid(said).contains("not stored")) << errors().constData();
        EXPECT_FALSE(errors().contains("typed"));
        EXPECT_FALSE(folder.read("DAVUdi.ini").contains("Password"));
        EXPECT_EQ(ReadProtectedSetting("Email", "Password", "dflt", "DAVUdi.ini"), "dflt");
        EXPECT_TRUE(QFile::exists(key)) << "the key keeps its name";
        const QByteArray left = folder.read("keys/machine.key");

        WriteProtectedSetting("Email", "Password", "again", "DAVUdi.ini");
        ASSERT_TRUE(PumpUntil([&] { return IsProtectedValue(storedValue(folder, "DAVUdi.ini", "Password")); }));
        EXPECT_EQ(ReadProtectedSetting("Email", "Password", "", "DAVUdi.ini"), "again");
        EXPECT_EQ(folder.read("keys/machine.key"), left) << "the key left is the one used";
        // The failed folder sync began the durability point's failure
        // episode: it ends here, not in the next case or test.
        folder.EndFailureEpisode();
    }
}

namespace {
// A disk whose files' syncs fail from the nth on (the first is 1), while
// it lives; folders' syncs are the system's.
class FailingFileSyncs : public rt::DiskSync {
public:
    explicit FailingFileSyncs(int from) : from_(from) { rt::SetDisk(this); }
    ~FailingFileSyncs() override
    {
        rt::SyncPool().Drain();
        rt::SetDisk(nullptr);
    }
    int SyncData(int fd) override { return ++seen_ >= from_ ? EIO : rt::DiskSync::SyncData(fd); }

private:
    const int from_;
    std::atomic<int> seen_{0};
};

// The key's folder locked as a maker copying the key under its name locks
// it, for as long as this lives.
struct MakerCopying {
    explicit MakerCopying(const QString& folder)
        : fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    ~MakerCopying() { ::close(fd); }
    int fd;
};
} // namespace

// Where the file system has neither the rename that keeps a taken name nor
// links, the key is copied under its own name, and a maker that ends
// part-way leaves part of a key there. A key shorter than a key whose
// maker is gone is made anew, on either road to a seal; one whose maker is
// still copying it is left to it, as is one longer than a key.
TEST_F(ProtectedSettingTest, AKeyCutShortWhoseMakerIsGoneIsMadeAnew)
{
    const QString key = folder.file("keys/machine.key");
    const struct {
        const char* name;
        QByteArray left;
        bool makerCopying;
        bool background;
        bool madeAnew;
    } cases[] = {
        {"empty, sealed at once", "", false, false, true},
        {"a byte short, sealed in the background", QByteArray(31, 'k'), false, true, true},
        {"empty, its maker still copying", "", true, false, false},
        {"empty, its maker still copying, in the background", "", true, true, false},
        {"longer than a key", QByteArray(33, 'k'), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder.file("DAVUdi.ini"));
        folder.write("keys/machine.key", c.left);
        ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0600), 0);
        const qsizetype said = errors().size();
        std::optional<BackgroundReplacements> background;
        if (c.background)
            background.emplace();
        std::optional<MakerCopying> maker;
        if (c.makerCopying)
            maker.emplace(folder.file("keys"));
        WriteProtectedSetting("Email", "Password", "typed", "DAVUdi.ini");
        if (c.madeAnew) {
            ASSERT_TRUE(PumpUntil([&] { return IsProtectedValue(storedValue(folder, "DAVUdi.ini", "Password")); }))
                << errors().mid(said).constData();
            EXPECT_EQ(errors().mid(said), "");
            EXPECT_EQ(QFileInfo(key).size(), 32);
            EXPECT_EQ(ReadProtectedSetting("Email", "Password", "", "DAVUdi.ini"), "typed");
        } else {
            ASSERT_TRUE(PumpUntil([&] { return errors().mid(said).contains("Machine key"); }));
            EXPECT_EQ(folder.read("keys/machine.key"), c.left) << "left as it is";
            EXPECT_FALSE(folder.read("DAVUdi.ini").contains("Password"));
        }
        EXPECT_EQ(QDir(folder.file("keys")).entryList(QDir::Files | QDir::Hidden), QStringList{"machine.key"});
    }
}

// On that road a copy whose every byte is under the name keeps it when its
// sync fails: another program may have read it and sealed with it
// already. The next seal syncs it again and uses it.
TEST_F(ProtectedSettingTest, AWholeCopyOfTheKeyWhoseSyncFailsKeepsItsName)
{
    const QString key = folder.file("keys/machine.key");
    RenameFlagRefused refused(EINVAL, false);
    {
        // The first sync is the new key's own, beside its name; the second the copy's.
        FailingFileSyncs disk(2);
        try {
            protect::Protect("secret", "FTP/FtpPassword");
            ADD_FAILURE() << "sealed";
        } catch (const rt::RuntimeError& e) {
            EXPECT_TRUE(e.description().contains("Device I/O error")) << e.description().constData();
        }
    }
    const QByteArray left = folder.read("keys/machine.key");
    EXPECT_EQ(left.size(), 32) << "the whole copy keeps the name";
    EXPECT_EQ(protect::Unprotect(protect::Protect("again", "x"), "x"), "again");
    EXPECT_EQ(folder.read("keys/machine.key"), left) << "the key left is the one used";
    EXPECT_EQ(QDir(folder.file("keys")).entryList(QDir::Files | QDir::Hidden), QStringList{"machine.key"});
}
