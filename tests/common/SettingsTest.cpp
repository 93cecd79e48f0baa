#include "common/Program.h"
#include "common/SettingRange.h"
#include "common/Settings.h"
#include "platform/sound/Sound.h"
#include "support/RecordingSound.h"
#include "support/FakeClock.h"
#include "support/OrderedDiskSync.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <cerrno>
#include <gtest/gtest.h>

namespace {
struct SettingsFixture : ::testing::Test {
    SettingsFixture() { SetProgram(ProgramProfile{}); }
    QByteArray errors() const { return folder.read("System/KVNNWM.Err"); }
    TempProgramFolder folder;
    FakeClock clock;
    RecordingSound sound;
};
} // namespace

TEST_F(SettingsFixture, PathIsTheProgramFolderAndTheArgumentWithOneSeparator)
{
    EXPECT_EQ(IniFilePath("KVNMan.ini"), folder.path() + "/KVNMan.ini");
    EXPECT_EQ(IniFilePath("\\Temp\\Current.Nwm"), folder.path() + "/Temp/Current.Nwm");
    EXPECT_EQ(IniFilePath("\\Oem.inf"), folder.path() + "/Oem.inf");
    folder.write("Temp/Current.Nwm", "[DDEChannel]\r\n702=2\r\n");
    EXPECT_EQ(ReadFromIniFile("ddechannel", "702", "-1", "\\TEMP\\current.nwm"), "2"); // found whatever the case
}

TEST_F(SettingsFixture, MissingFileOrKeyGivesTheDefaultAndPresentButEmptyGivesEmpty)
{
    EXPECT_EQ(ReadFromIniFile("Main", "MaxNodes", "255", "KVNMan.ini"), "255");
    folder.write("KVNMan.ini", "[Main]\r\nBasePort=\r\n");
    EXPECT_EQ(ReadFromIniFile("Main", "BasePort", "1471", "KVNMan.ini"), "");
    EXPECT_EQ(ReadFromIniFile("Main", "MaxNodes", "255", "KVNMan.ini"), "255");
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(SettingsFixture, LongValueReadsBackCutTo254)
{
    const QByteArray value(300, 'x');
    WriteToIniFile("Main", "Long", value, "KVNMan.ini");
    EXPECT_EQ(ReadFromIniFile("Main", "Long", "", "KVNMan.ini"), value.left(254));
    EXPECT_TRUE(folder.read("KVNMan.ini").contains(value)); // the file keeps it whole
}

TEST_F(SettingsFixture, WriteCreatesTheFileWithCrLfAndReplacesInPlace)
{
    WriteToIniFile("7", "Tag", "1", "\\Data\\Warn.ini");
    WriteToIniFile("7", "Other", "\xC7\xCA", "\\Data\\Warn.ini");
    WriteToIniFile("7", "TAG", "0", "\\Data\\Warn.ini");
    EXPECT_EQ(folder.read("Data/Warn.ini"), "[7]\r\nTag=0\r\nOther=\xC7\xCA\r\n");
    EXPECT_EQ(ReadFromIniFile("7", "Other", "", "\\Data\\Warn.ini"), "\xC7\xCA");
}

// An unreadable file must not read as a file of empty values: the caller
// gets its default, as for a missing file, and the line names the file.
TEST_F(SettingsFixture, FailedReadIsReportedAndGivesTheDefault)
{
    QDir(folder.path()).mkpath("Temp/Current.Nwm"); // a folder where the file should be
    EXPECT_EQ(ReadFromIniFile("DDEChannel", "702", "-1", "\\Temp\\Current.Nwm"), "-1");
    EXPECT_TRUE(errors().contains(" - ReadFromIniFile: \\Temp\\Current.Nwm; its repeats are counted, and a line says when "
                                  "it is done again - 1/0/0\r\n"))
        << errors().constData();
}

TEST_F(SettingsFixture, FailedWriteIsReportedAndLeavesTheKeyAsItWas)
{
    WriteToIniFile("Main", "Name", "x", "\\NoSuchFolder\\a.ini");
    EXPECT_FALSE(QFile::exists(folder.file("NoSuchFolder/a.ini")));
    folder.write("KVNMan.ini", "[Main]\r\nName=old\r\n");
    WriteToIniFile("Main", "Name", "new\r\n[Main]\r\nMaxNodes=1", "KVNMan.ini"); // would forge a key
    EXPECT_EQ(folder.read("KVNMan.ini"), "[Main]\r\nName=old\r\n");
    const QList<QByteArray> lines = errors().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" - WriteToIniFile: \\NoSuchFolder\\a.ini; its repeats are counted, and a line says when "
                                  "it is done again - 1/0/0\r"))
        << errors().constData();
    EXPECT_TRUE(lines[1].contains(" : 5 Invalid procedure call or argument - WriteToIniFile: KVNMan.ini - "));
}

// A settings file that fails at every key (a full disk) is said once an
// episode, naming the file, not once a key; a failure of another kind is
// said too, and the episode's end once, with the count.
TEST_F(SettingsFixture, AFileThatFailsAtEveryKeyIsSaidOnceAnEpisodeAndSoIsItsEnd)
{
    folder.write("EmailDat/Email.Dat", "[Main]\r\nOld=1\r\n");
    {
        OrderedDiskSync disk;
        disk.FailWith(ENOSPC);
        for (int key = 0; key < 11; ++key)
            WriteToIniFile("Main", "Key" + QByteArray::number(key), "1", "\\EmailDat\\Email.Dat");
        disk.FailWith(EIO);
        WriteToIniFile("Main", "Key", "1", "\\EmailDat\\Email.Dat");
    }
    QList<QByteArray> lines = errors().split('\n');
    ASSERT_EQ(lines.size(), 3) << errors().constData();
    EXPECT_TRUE(lines[0].contains(" : 61 the sync of its new file failed: Disk full - WriteToIniFile: \\EmailDat\\Email.Dat; "
                                  "its repeats are counted, "
                                  "and a line says when it is done again - "))
        << errors().constData();
    EXPECT_TRUE(lines[1].contains(" : 57 the sync of its new file failed: Device I/O error - WriteToIniFile: "
                                  "\\EmailDat\\Email.Dat; its repeats are counted"))
        << errors().constData();

    WriteToIniFile("Main", "Key", "2", "\\EmailDat\\Email.Dat");
    EXPECT_EQ(ReadFromIniFile("Main", "Key", "", "\\EmailDat\\Email.Dat"), "2");
    lines = errors().split('\n');
    ASSERT_EQ(lines.size(), 4) << errors().constData();
    EXPECT_TRUE(lines[2].contains(" : WriteToIniFile: \\EmailDat\\Email.Dat is done again, after it failed 12 times - "))
        << errors().constData();
}

// A program whose error lines name the module of its INI routines gets the
// standard text, still followed by the file.
TEST_F(SettingsFixture, FailureNamesTheProgramsIniModuleAndTheFile)
{
    ProgramProfile program;
    program.iniModule = "ElvoraGeneralSubs";
    SetProgram(program);
    QDir(folder.path()).mkpath("Temp/Current.Nwm");
    EXPECT_EQ(ReadFromIniFile("DDEChannel", "702", "-1", "\\Temp\\Current.Nwm"), "-1");
    WriteToIniFile("Main", "Name", "x", "\\NoSuchFolder\\a.ini");
    const QList<QByteArray> lines = errors().split('\n');
    ASSERT_EQ(lines.size(), 3) << errors().constData();
    EXPECT_TRUE(lines[0].contains(") in procedure ReadFromIniFile of Module ElvoraGeneralSubs: \\Temp\\Current.Nwm;"))
        << errors().constData();
    EXPECT_TRUE(lines[1].contains(") in procedure WriteToIniFile of Module ElvoraGeneralSubs: \\NoSuchFolder\\a.ini;"))
        << errors().constData();
}

TEST_F(SettingsFixture, MalformedLineIsReportedOnceAndSkipped)
{
    folder.write("KVNMan.ini", "[Main]\r\nthis is not a setting\r\nMaxNodes=64\r\n");
    EXPECT_EQ(ReadFromIniFile("Main", "MaxNodes", "255", "KVNMan.ini"), "64");
    EXPECT_EQ(ReadFromIniFile("Main", "BasePort", "1471", "KVNMan.ini"), "1471");
    const QList<QByteArray> lines = errors().split('\n');
    ASSERT_EQ(lines.size(), 2) << errors().constData();
    EXPECT_TRUE(lines[0].contains(" : 321 Invalid file format - ReadFromIniFile: line 2 of KVNMan.ini skipped - "));
}

// A request or control file of megabytes is refused with one line naming
// it, and every key of it reads as missing.
TEST_F(SettingsFixture, AFileAboveTheBoundIsRefusedWithItsErrorLine)
{
    folder.write("Temp/5.tickvane", "[Alarm]\r\nEventNumber=7\r\n" + QByteArray(2 << 20, 'x'));
    EXPECT_EQ(ReadFromIniFile("Alarm", "EventNumber", "0", "\\Temp\\5.tickvane"), "0");
    EXPECT_TRUE(errors().contains(" : 321 File larger than 1048576 bytes; not read - ReadFromIniFile: \\Temp\\5.tickvane - "))
        << errors().left(300).constData();
}

// A file of thousands of malformed lines gives a few lines and their count,
// not a line each.
TEST_F(SettingsFixture, ManyMalformedLinesGiveAFewLinesAndTheirCount)
{
    QByteArray file = "[Main]\r\nMaxNodes=64\r\n";
    for (int n = 0; n < 5000; ++n)
        file += "junk\r\n";
    folder.write("KVNMan.ini", file);
    EXPECT_EQ(ReadFromIniFile("Main", "MaxNodes", "255", "KVNMan.ini"), "64");
    const QList<QByteArray> lines = errors().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 11) << errors().left(2000).constData();
    EXPECT_TRUE(lines[9].contains("ReadFromIniFile: line 12 of KVNMan.ini skipped"));
    EXPECT_TRUE(lines[10].contains("ReadFromIniFile: 4990 more malformed lines of KVNMan.ini skipped"));
}

// A setting whose text is not wholly a number still gives its leading
// number, as it always has, and one line says so: Brennor once listened on
// port 24 for "24l00" without a word. A whole number, blanks around it
// included, and an empty text say nothing.
TEST_F(SettingsFixture, ASettingThatIsNotWhollyANumberKeepsItsLeadingNumberAndIsSaidOnce)
{
    struct Case {
        const char* key;
        const char* text;
        double value;
        bool said;
    };
    const Case cases[] = {
        {"BasePort", "24l00", 24, true},
        {"Port", "24O1", 24, true},
        {"Timeout", "one", 0, true},
        {"Debug", "1;on", 1, true},
        {"NodeTimeOut", " 2400 ", 2400, false},
        {"ZekAddress", "2400", 2400, false},
        {"Offset", "-12.5", -12.5, false},
        {"Restart", "", 0, false},
    };
    for (const Case& c : cases) {
        for (int read = 0; read < 2; ++read)
            EXPECT_EQ(SettingNumber("KVNMan.ini", "SetUp", c.key, c.text), c.value) << c.key;
        const QByteArray line = "KVNMan.ini [SetUp] " + QByteArray(c.key) + " = \"" + c.text
            + "\" is not wholly a number; " + QByteArray::number(c.value) + " taken";
        EXPECT_EQ(errors().count(line), c.said ? 1 : 0) << c.key << ": once, whatever the reads\n" << errors().constData();
    }
    EXPECT_EQ(errors().count("is not wholly a number"), 4) << errors().constData();
}

// A section goes whole, header and keys, and nothing else does; a file
// without it is not touched.
TEST_F(SettingsFixture, ASectionIsRemovedWithItsKeysAndNothingElse)
{
    folder.write("Temp/Current.Nwm", "[DDEChannel]\r\n507=3\r\n[-1]\r\nProgName=Maivel\r\n; note\r\n1A=\r\n\r\n[3]\r\nProgName=Maivel\r\n");
    RemoveIniSection("-1", "\\Temp\\Current.Nwm");
    EXPECT_EQ(folder.read("Temp/Current.Nwm"), "[DDEChannel]\r\n507=3\r\n\r\n[3]\r\nProgName=Maivel\r\n");
    RemoveIniSection("-1", "\\Temp\\Current.Nwm");
    RemoveIniSection("-1", "\\Temp\\Intercom.Zek");
    EXPECT_FALSE(QFile::exists(folder.file("Temp/Intercom.Zek")));
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
}
