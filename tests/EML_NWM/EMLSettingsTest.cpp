// DAVUdi.ini: defaults, the ranges kept on load, the protected password,
// and the set-up window's checks.
#include "EMLFixture.h"

#include "EML_NWM/EMLSetupData.h"
#include "common/ProtectedSetting.h"
#include "common/Settings.h"
#include "platform/runtime/Numeric.h"
#include "support/BackgroundReplacements.h"
#include "support/HeldFolderSyncs.h"
#include "support/Pump.h"

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>


namespace {

using EMLSettingsTest = EMLFixture;

TEST_F(EMLSettingsTest, AMissingFileGivesTheDefaults)
{
    // With no DAVUdi.ini, every setting takes its default and no error is reported.
    LoadEMLNWMData();
    const EmailSettingsData& s = EmailSettings();
    EXPECT_EQ(s.NodeBase, 0);
    EXPECT_EQ(s.Debug, 0);
    EXPECT_EQ(s.SMTPPort, 25);
    EXPECT_EQ(s.MaxQSize, 64);
    EXPECT_EQ(s.SmtpTimeout, 5);
    EXPECT_EQ(s.Multiple, 0);
    EXPECT_EQ(s.GridLines, 1);
    EXPECT_EQ(s.SMTPAuthorisation, 1);
    EXPECT_EQ(s.TLSPrivacy, 1);
    EXPECT_EQ(s.AddClassification, 0);
    EXPECT_EQ(s.SMTPServer, "");
    EXPECT_EQ(s.Password, "");
    EXPECT_EQ(s.EmailServer, "SMTP");
    EXPECT_EQ(errorFile(), "");
}

TEST_F(EMLSettingsTest, KeysAreFoundWhateverTheirCaseAndTheTransportIsAlwaysSmtp)
{
    // Section and key names arrive in mixed case ([setup], DEBUG, [EMAIL]) and are still found.
    // EmailServer=POP3 is read, but the setting stays SMTP.
    folder.write("DAVUdi.ini", "[setup]\r\nDEBUG=1\r\nZekAddress=12.5\r\n[EMAIL]\r\nLoginName=ops\r\nEmailServer=POP3\r\n"
                               "SMTPServer=mail.site.org\r\nFrom=zek1@site.org\r\nFooter=Site 4\r\n");
    LoadEMLNWMData();
    const EmailSettingsData& s = EmailSettings();
    EXPECT_EQ(s.Debug, 1);
    // 12.5 lies halfway between 12 and 13 and rounds to the even 12.
    EXPECT_EQ(s.NodeBase, 12) << "halves to even";
    EXPECT_EQ(s.LoginName, "ops");
    EXPECT_EQ(s.SMTPServer, "mail.site.org");
    EXPECT_EQ(s.From, "zek1@site.org");
    EXPECT_EQ(s.Footer, "Site 4");
    EXPECT_EQ(s.EmailServer, "SMTP");
}

TEST_F(EMLSettingsTest, ValuesOutsideTheirRangeAreKeptWithinItAndReported)
{
    struct Case {
        QByteArray key, value;
        // Exactly one of wide (32-bit members) and narrow (16-bit members) is set per case, and
        // the read below goes through whichever is non-null.
        qint32 EmailSettingsData::*wide;
        qint16 EmailSettingsData::*narrow;
        qint32 expected;
    };
    // MaxQSize keeps 8 to 256, so 0 and -5 become 8 and 1000 becomes 256. 40000 does not fit 16
    // bits and falls back to the default 64. Multiple tops out at 30, SmtpTimeout starts at 2, and
    // SMTPPort keeps 1 to 65535.
    const Case cases[] = {
        {"MaxQSize", "0", nullptr, &EmailSettingsData::MaxQSize, 8},
        {"MaxQSize", "-5", nullptr, &EmailSettingsData::MaxQSize, 8},
        {"MaxQSize", "1000", nullptr, &EmailSettingsData::MaxQSize, 256},
        {"MaxQSize", "40000", nullptr, &EmailSettingsData::MaxQSize, 64}, // no 16-bit number: the default
        {"MaxQSize", "100", nullptr, &EmailSettingsData::MaxQSize, 100},
        {"Multiple", "31", nullptr, &EmailSettingsData::Multiple, 30},
        {"SmtpTimeout", "1", nullptr, &EmailSettingsData::SmtpTimeout, 2},
        {"SMTPPort", "0", &EmailSettingsData::SMTPPort, nullptr, 1},
        {"SMTPPort", "70000", &EmailSettingsData::SMTPPort, nullptr, 65535},
        {"SMTPPort", "587", &EmailSettingsData::SMTPPort, nullptr, 587},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.key + "=" + c.value).toStdString());
        folder.write("DAVUdi.ini", "[Email]\r\n" + c.key + "=" + c.value + "\r\n");
        // The error file is emptied before each load, so the check below sees only this case's
        // report.
        folder.write("System/EMLNWM.Err", "");
        LoadEMLNWMData();
        const qint32 got = c.wide ? EmailSettings().*c.wide : EmailSettings().*c.narrow;
        EXPECT_EQ(got, c.expected);
        // A value changed on load must be reported with file, section, key and the quoted text as
        // read, while a value kept as read reports nothing. For 40000 the kept 64 differs from the
        // text, so it is reported.
        if (got != rt::Val(c.value))
            EXPECT_TRUE(errorFile().contains("DAVUdi.ini [Email] " + c.key + " = \"" + c.value + "\""))
                << errorFile().constData();
        else
            EXPECT_EQ(errorFile(), "");
    }
}

TEST_F(EMLSettingsTest, APlainPasswordIsUsedAndStoredProtectedAtOnce)
{
    folder.write("DAVUdi.ini", "[Email]\r\nPassword=s3cret pass\r\n");
    // Loading both uses the plain password and rewrites the file with the protected form, so the
    // plain text no longer appears in it.
    LoadEMLNWMData();
    EXPECT_EQ(EmailSettings().Password, "s3cret pass");
    const QByteArray stored = ReadFromIniFile("Email", "Password", "", "DAVUdi.ini");
    EXPECT_TRUE(IsProtectedValue(stored)) << stored.constData();
    EXPECT_FALSE(folder.read("DAVUdi.ini").contains("s3cret"));

    // Clearing the settings in memory makes the second load recover the password from the file
    // alone. The stored value must come back byte-identical, so it is not sealed a second time.
    EmailSettings() = {};
    LoadEMLNWMData();
    EXPECT_EQ(EmailSettings().Password, "s3cret pass") << "read back from its protected form";
    EXPECT_EQ(ReadFromIniFile("Email", "Password", "", "DAVUdi.ini"), stored) << "stored once";
}

TEST_F(EMLSettingsTest, ADamagedProtectedPasswordIsReportedAndNotUsed)
{
    StoreEmailPassword("right");
    QByteArray stored = ReadFromIniFile("Email", "Password", "", "DAVUdi.ini");
    // Flipping the third-last character between 'A' and 'B' always changes it while keeping the
    // length. The value still looks protected but cannot be opened.
    stored[stored.size() - 3] = stored[stored.size() - 3] == 'A' ? 'B' : 'A';
    WriteToIniFile("Email", "Password", stored, "DAVUdi.ini");
    LoadEMLNWMData();
    // A value that does not open leaves the password empty. The report names the file and section
    // without the password's text, and the damaged value stays in place.
    EXPECT_EQ(EmailSettings().Password, "");
    EXPECT_TRUE(errorFile().contains("[Email] Password of DAVUdi.ini does not open")) << errorFile().constData();
    EXPECT_FALSE(errorFile().contains("right"));
    EXPECT_EQ(ReadFromIniFile("Email", "Password", "", "DAVUdi.ini"), stored) << "left for the operator to set again";
}

// The first password sealed makes the machine key while Maivel serves:
// the key's folder sync hangs (as long as 10 s), the loop answers within a
// second all the same, the password set meanwhile is used at once and
// stored, sealed, once the key is in place.
TEST_F(EMLSettingsTest, APasswordSetWhileTheKeysFolderSyncHangsLeavesTheLoopServing)
{
    BackgroundReplacements background;
    // disk is created with true and released only by Hold(false) from the thread below. Seen() is
    // polled later to see the key's folder sync arrive.
    HeldFolderSyncs disk(true);
    std::mutex mutex;
    std::condition_variable checked;
    bool done = false;
    // The helper thread waits for done for at most ten seconds and then releases the hold either
    // way. An early return from the test therefore cannot leave the sync held, and the future's
    // destructor waits no longer than that.
    auto hang = std::async(std::launch::async, [&] {
        std::unique_lock lock(mutex);
        checked.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
        disk.Hold(false);
    });
    // done is set under the mutex before the notify, so the waiter's predicate sees it and the
    // wakeup cannot be lost. hang.wait() returns once the hold is released.
    const auto endHang = [&] {
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        checked.notify_all();
        hang.wait();
    };
    // Started with a password an older version kept in the clear: it is
    // used, and sealed once the key is in place.
    folder.write("DAVUdi.ini", "[Email]\r\nPassword=0ld pass\r\n");
    QElapsedTimer took;
    // Times the load and the apply together against the hang.
    took.start();
    LoadEMLNWMData();
    EXPECT_EQ(EmailSettings().Password, "0ld pass");
    SetupValues typed = LoadSetupData();
    EXPECT_EQ(typed.Password, "0ld pass");
    typed.Password = "S3cret";
    ApplySetupData(typed);
    EXPECT_LT(took.elapsed(), WaitMs(1000)) << "the loop waited for the key's folder";
    bool ticked = false;
    // A single-shot timer that fires while pumping shows the event loop still dispatches while the
    // sync is held.
    QTimer::singleShot(10, [&] { ticked = true; });
    EXPECT_TRUE(PumpUntil([&] { return ticked; }, 1000)) << "the loop answers while the key's sync hangs";
    EXPECT_TRUE(PumpUntil([&] { return disk.Seen() >= 1; }, 1000)) << "the key's folder sync is out";
    // The newly typed password is used in memory at once, although the file is not yet sealed.
    EXPECT_EQ(EmailSettings().Password, "S3cret") << "the newest used at once, not the older one in the file";
    EXPECT_FALSE(IsProtectedValue(ReadFromIniFile("Email", "Password", "", EMLSettingsFile)))
        << "not sealed with a key not yet on disk";
    QFile settings(folder.file(EMLSettingsFile)); // as it is now, not once what is in flight is in place
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settings.readAll().contains("S3cret"));
    EXPECT_LT(took.elapsed(), WaitMs(2000)) << "all within the hang";
    endHang();
    // Once the hold is released, the sealed value is written, and pumping waits for it to appear.
    ASSERT_TRUE(PumpUntil([&] { return IsProtectedValue(ReadFromIniFile("Email", "Password", "", EMLSettingsFile)); }));
    EXPECT_FALSE(folder.read("DAVUdi.ini").contains("S3cret"));
    // A fresh load from the file alone gives back the new password with no error.
    EmailSettings() = {};
    LoadEMLNWMData();
    EXPECT_EQ(EmailSettings().Password, "S3cret");
    EXPECT_EQ(errorFile(), "");
}

TEST_F(EMLSettingsTest, SmtpServerAndPortChecks)
{
    struct Case {
        QByteArray server;
        qint32 port;
        bool usable;
    };
    // mail.site.org, SMTP.site.org, Exchange01 and server.local pass, while relay.site.org and an
    // empty name fail. An address with three parts, a 256, a trailing dot or a trailing letter
    // fails, as does a name beginning with a digit. Ports 0 and 65536 fail.
    const Case cases[] = {
        {"mail.site.org", 25, true},     {"SMTP.site.org", 25, true},   {"Exchange01", 25, true},
        {"server.local", 25, true},      {"relay.site.org", 25, false}, {"", 25, false},
        {"192.168.1.20", 25, true},      {"192.168.1", 25, false},      {"192.168.1.256", 25, false},
        {"1host.site.org", 25, false},   {"192.168.1.", 25, false},     // an empty part names no server
        {"192.168.1.20x", 25, false},
        {"mail.site.org", 0, false},     {"mail.site.org", 65536, false},
    };
    for (const Case& c : cases) {
        EmailSettings().SMTPServer = c.server;
        EmailSettings().SMTPPort = c.port;
        EXPECT_EQ(ValidateSMTPSettings(), c.usable) << c.server.constData() << ":" << c.port;
    }
    // ValidatePop3Settings is expected to pass with these settings.
    EXPECT_TRUE(ValidatePop3Settings());
}

TEST_F(EMLSettingsTest, TextBoxClamp)
{
    struct Case {
        QByteArray text;
        qint32 min, max;
        QByteArray result;
    };
    // A number below min or above max moves to that bound, and a text with no number, or one too
    // large, gives min. An empty box stays empty when min is 0 but gets min when it is 2. "7.6"
    // and "12abc" are returned as typed, although 7.6 is below 8.
    const Case cases[] = {
        {"4", 8, 256, "8"},   {"300", 8, 256, "256"}, {"abc", 8, 256, "8"}, {"7.6", 8, 256, "7.6"},
        {"12abc", 8, 256, "12abc"}, {"", 0, 30, ""}, {"", 2, 30, "2"},   {"99999999999", 8, 256, "8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FixTextBoxValue(c.text, c.min, c.max), c.result) << c.text.constData();
}

} // namespace
