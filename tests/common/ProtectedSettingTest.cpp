// Passwords in settings files: sealed with the machine key, plain values
// still read, a value that does not open reported.
#include "common/Program.h"
#include "common/ProtectedSetting.h"
#include "platform/protect/DataProtection.h"
#include "platform/runtime/RuntimeError.h"
#include "support/FakeClock.h"
#include "support/RecordingSound.h"
#include "support/TempProgramFolder.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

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
