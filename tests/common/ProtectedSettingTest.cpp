// Passwords in settings files: sealed with the machine key, plain values
// still read, a value that does not open reported.
#include "common/Program.h"
#include "common/ProtectedSetting.h"
#include "platform/protect/DataProtection.h"
#include "platform/runtime/RuntimeError.h"
#include "support/FakeClock.h"
#include "support/FileSizeLimit.h"
#include "support/HeldFolderSyncs.h"
#include "support/Pump.h"
#include "support/RecordingSound.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <gtest/gtest.h>
#include <iostream>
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
// that cannot be put in place (its folder's sync fails, the disk takes
// part of it) seals nothing, says the system's reason, and leaves no key
// behind; the next seal makes one.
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
    };
    const Case cases[] = {
        {"its folder's sync fails", "Device I/O error", [](HeldFolderSyncs& disk) { disk.FailNext(EIO); }},
        {"the disk takes part of it", "File too large", nullptr},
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
        EXPECT_FALSE(QFile::exists(key));
        EXPECT_EQ(QDir(folder.file("keys")).entryList(QDir::Files | QDir::Hidden), QStringList{}) << "nothing left";
        EXPECT_EQ(protect::Unprotect(protect::Protect("again", "x"), "x"), "again");
    }
}
