// What every program does before its start-up: one copy per program
// folder, the program folder named in ZEK1_HOME, --help.
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <gtest/gtest.h>

// A folder without Temp (a fresh installation, a cleaned one) gets it made,
// and the lock in it keeps a second copy out.
TEST(SingleInstanceLock, AMissingTempIsMadeAndTheLockInItHeld)
{
    TempProgramFolder folder;
    QDir(folder.file("Temp")).removeRecursively();
    ASSERT_FALSE(QFileInfo::exists(folder.file("Temp")));

    const auto first = ClaimSingleInstance("\\Temp\\Brennor.lck");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(QFileInfo(folder.file("Temp/Brennor.lck")).isFile());
    EXPECT_EQ(ClaimSingleInstance("\\Temp\\Brennor.lck"), nullptr);
    EXPECT_EQ(RefusedStartStatus(), 0) << "another copy runs: it does the work";
}

// When no lock can be made at all, a second copy could not be kept out:
// the program does not run, and says so with a status that is not 0.
TEST(SingleInstanceLock, ALockThatCannotBeMadeRefusesTheStart)
{
    TempProgramFolder folder;
    QDir(folder.file("Temp")).removeRecursively();
    folder.write("Temp", "a file where the folder should be");

    EXPECT_EQ(ClaimSingleInstance("\\Temp\\Orlaine.lck"), nullptr);
    EXPECT_EQ(RefusedStartStatus(), 1);
    EXPECT_TRUE(QFileInfo(folder.file("Temp")).isFile());
}

// The program folder itself is never made: that is ZEK1_HOME's check.
TEST(SingleInstanceLock, AMissingProgramFolderIsNotMade)
{
    QString gone;
    {
        TempProgramFolder folder;
        gone = folder.path();
        QDir(gone).removeRecursively();
        EXPECT_EQ(ClaimSingleInstance("\\Temp\\Maivel.lck"), nullptr);
    }
    EXPECT_FALSE(QFileInfo::exists(gone));
}

struct FolderCase {
    const char* why;
    const char* home; // "<dir>" a folder that exists, "<file>" a file
    bool refused;
};

TEST(ProgramFolderCheck, ZEK1HOMEMustNameAnExistingFolder)
{
    TempProgramFolder folder;
    folder.write("plain.txt", "x");
    const FolderCase cases[] = {
        {"not set: the executable's folder", "", false},
        {"an existing folder", "<dir>", false},
        {"a typing error", "<dir>/Sytem", true},
        {"a file", "<dir>/plain.txt", true},
    };
    const QByteArray saved = qgetenv("ZEK1_HOME");
    for (const FolderCase& c : cases) {
        const QByteArray home = QByteArray(c.home).replace("<dir>", QFile::encodeName(folder.path()));
        qputenv("ZEK1_HOME", home);
        const QByteArray problem = ProgramFolderProblem();
        EXPECT_EQ(!problem.isEmpty(), c.refused) << c.why;
        if (c.refused)
            EXPECT_TRUE(problem.contains(home)) << problem.constData();
    }
    qputenv("ZEK1_HOME", saved);
    EXPECT_FALSE(QFileInfo::exists(folder.file("Sytem")));
}

TEST(CommandLine, HelpIsAskedByEitherOption)
{
    const char* help[] = {"Brennor", "--help"};
    const char* shortHelp[] = {"Tandrel", "-h"};
    const char* developer[] = {"Maivel", "QUORLT"};
    const char* none[] = {"Tickvane"};
    EXPECT_TRUE(AsksForHelp(2, help));
    EXPECT_TRUE(AsksForHelp(2, shortHelp));
    EXPECT_FALSE(AsksForHelp(2, developer));
    EXPECT_FALSE(AsksForHelp(1, none));
}
