// Secrets in settings files: stored protected with the installation's key,
// plain values of older files still read.
#include "common/ProtectedSetting.h"
#include "platform/runtime/RuntimeError.h"
#include "support/TempProgramFolder.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(ProtectedSetting, RoundTripWithAFreshFormEachTime)
{
    TempProgramFolder folder;
    const QByteArray secret = "pa\xE9ss word|;=";
    const QByteArray first = ProtectSetting(secret);
    const QByteArray second = ProtectSetting(secret);
    EXPECT_TRUE(first.startsWith(ProtectedMark));
    EXPECT_NE(first, second);
    EXPECT_FALSE(first.contains("pa"));
    EXPECT_EQ(UnprotectSetting(first), secret);
    EXPECT_EQ(UnprotectSetting(second), secret);
    EXPECT_EQ(QFile(folder.file("System/Settings.key")).size(), 32);
    EXPECT_FALSE(QFile(folder.file("System/Settings.key")).permissions()
                 & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

TEST(ProtectedSetting, PlainAndEmptyValues)
{
    TempProgramFolder folder;
    EXPECT_EQ(ProtectSetting(""), "");
    EXPECT_EQ(UnprotectSetting(""), "");
    EXPECT_EQ(UnprotectSetting("plain old"), "plain old");
    EXPECT_FALSE(QFile::exists(folder.file("System/Settings.key"))) << "no key made for nothing to protect";
}

TEST(ProtectedSetting, DamagedOrForeignValuesFail)
{
    TempProgramFolder folder;
    const QByteArray stored = ProtectSetting("secret");
    for (const QByteArray& bad : {QByteArray("PROTECTED:"), QByteArray("PROTECTED:!!!"), stored.left(stored.size() - 4),
                                  QByteArray(stored).replace(12, 1, stored[12] == 'A' ? "B" : "A")})
        EXPECT_THROW(UnprotectSetting(bad), rt::RuntimeError) << bad.constData();
    folder.write("System/Settings.key", QByteArray(32, 'k'));
    EXPECT_THROW(UnprotectSetting(stored), rt::RuntimeError);
    folder.write("System/Settings.key", "short");
    EXPECT_THROW(ProtectSetting("x"), rt::RuntimeError);
}

} // namespace
