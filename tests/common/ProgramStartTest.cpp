// What every program does before its start-up: one copy per program
// folder, the program folder named in ZEK1_HOME, the command line.
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "common/SingleInstanceLock.h"
#include "support/TempProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <vector>
#include <gtest/gtest.h>

namespace {
QByteArray ownPid() { return QByteArray::number(QCoreApplication::applicationPid()); }
} // namespace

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
    EXPECT_EQ(RefusedStartError(), ENOTDIR) << "the system's error, for a log that numbers its lines";
    EXPECT_TRUE(QFileInfo(folder.file("Temp")).isFile());
}

// A lock file that no running copy holds keeps nothing out, whatever it
// says: a power cut right after a start leaves it empty, a damaged disk
// garbled, a crash with the number of a process that is gone or that is
// now another program's.
TEST(SingleInstanceLock, ALockFileNobodyHoldsIsTakenOver)
{
    struct Case {
        const char* why;
        QByteArray content;
        const char* said;
    };
    const Case cases[] = {
        {"empty", "", "left empty"},
        {"garbage", QByteArray("\xff\x00\x13#!garbage", 13), "left damaged"},
        {"a process that is gone", "99999999\nBrennor\nhost\n", "left by process 99999999, which no longer holds it"},
        {"a running process that holds no lock", "1\nBrennor\nhost\n", "left by process 1, which no longer holds it"},
    };
    TempProgramFolder folder;
    for (const Case& c : cases) {
        folder.write("Temp/Brennor.lck", c.content);
        testing::internal::CaptureStderr();
        auto lock = ClaimSingleInstance("\\Temp\\Brennor.lck");
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(lock, nullptr) << c.why;
        EXPECT_NE(said.find("took over the lock file " + folder.file("Temp/Brennor.lck").toStdString() + ", " + c.said),
                  std::string::npos)
            << c.why << ": " << said;
        EXPECT_TRUE(folder.read("Temp/Brennor.lck").startsWith(ownPid() + "\n")) << c.why;
        EXPECT_EQ(ClaimSingleInstance("\\Temp\\Brennor.lck"), nullptr) << c.why << ": the lock taken over holds";
        lock.reset();
        EXPECT_FALSE(QFileInfo::exists(folder.file("Temp/Brennor.lck"))) << c.why << ": an orderly end removes it";
    }
}

// The refusal names the running copy from what its file says.
TEST(SingleInstanceLock, ASecondClaimNamesTheHolder)
{
    TempProgramFolder folder;
    const auto first = ClaimSingleInstance("\\Temp\\Tandrel.lck");
    ASSERT_NE(first, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ClaimSingleInstance("\\Temp\\Tandrel.lck"), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is held by process " + ownPid().toStdString() + ")"), std::string::npos) << said;
    EXPECT_EQ(SingleInstanceLock::HolderNamedIn("4242\nTandrel\nhost\n"), 4242);
    EXPECT_EQ(SingleInstanceLock::HolderNamedIn("4242"), 4242);
    EXPECT_EQ(SingleInstanceLock::HolderNamedIn("-3\n"), 0);
    EXPECT_EQ(SingleInstanceLock::HolderNamedIn("x1\n"), 0);
}

// A link planted where the lock file goes is not followed: the file it
// leads to is left as it is, and the program does not run unguarded.
TEST(SingleInstanceLock, ALinkInPlaceOfTheLockFileIsNotFollowed)
{
    TempProgramFolder folder;
    folder.write("precious.txt", "keep me");
    ASSERT_TRUE(QFile::link(folder.file("precious.txt"), folder.file("Temp/Maivel.lck")));
    EXPECT_EQ(ClaimSingleInstance("\\Temp\\Maivel.lck"), nullptr);
    EXPECT_EQ(RefusedStartStatus(), 1);
    EXPECT_EQ(folder.read("precious.txt"), "keep me");
}

// A Temp that is a link to another folder is not written through, the lock
// file first: the program does not start, and says why.
TEST(SingleInstanceLock, ATempThatIsALinkRefusesTheStart)
{
    TempProgramFolder folder;
    QDir(folder.file("Temp")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder.file("elsewhere")));
    ASSERT_TRUE(QFile::link(folder.file("elsewhere"), folder.file("Temp")));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ClaimSingleInstance("\\Temp\\Brennor.lck"), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(RefusedStartStatus(), 1);
    EXPECT_NE(said.find(folder.file("Temp").toStdString() + " is a symbolic link"), std::string::npos) << said;
    EXPECT_TRUE(QDir(folder.file("elsewhere")).isEmpty());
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
    const char* home; // "<dir>" a folder that exists, "<name>" a name no folder has
    bool refused;
    // The unit's private folder the line names; "" none; unset for "<dir>",
    // which lies wherever the test's temporary folder does.
    const char* privateTmp = nullptr;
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
        // A trial's folder made under /tmp from a shell, which the unit's
        // private /tmp does not hold.
        {"under /tmp", "/tmp/<name>", true, "/tmp"},
        {"under /var/tmp", "/var/tmp/<name>/Data/..", true, "/var/tmp"},
        {"/tmp's name as a prefix only", "/tmp<name>", true, ""},
        {"elsewhere", "/srv/<name>", true, ""},
    };
    const QByteArray saved = qgetenv("ZEK1_HOME");
    for (const FolderCase& c : cases) {
        const QByteArray home = QByteArray(c.home)
                                    .replace("<dir>", QFile::encodeName(folder.path()))
                                    .replace("<name>", "zek1-gone-" + QFileInfo(folder.path()).fileName().toUtf8());
        qputenv("ZEK1_HOME", home);
        const QByteArray problem = ProgramFolderProblem();
        EXPECT_EQ(!problem.isEmpty(), c.refused) << c.why;
        if (c.refused)
            EXPECT_TRUE(problem.contains(home)) << problem.constData();
        const QByteArray note = " (the unit zek1-nwm@.service gives each program a private " + QByteArray(c.privateTmp)
            + " of its own, so a folder made there outside the unit is not the one the program sees:"
              " put the program folder elsewhere); nothing is started";
        if (c.privateTmp && *c.privateTmp)
            EXPECT_TRUE(problem.contains(note)) << c.why << ": " << problem.constData();
        else if (c.privateTmp)
            EXPECT_FALSE(problem.contains("private")) << c.why << ": " << problem.constData();
    }
    qputenv("ZEK1_HOME", saved);
    EXPECT_FALSE(QFileInfo::exists(folder.file("Sytem")));
}

// The command line is read as a whole: the developer word only where the
// program takes it and only alone, each answer alone, and any other word,
// or a right word beside another, is refused.
TEST(CommandLine, OnlyTheWordsAProgramTakesAloneRunOrAnswer)
{
    using R = CommandLineRequest;
    const auto word = ArgumentsTaken::DeveloperWord;
    const auto none = ArgumentsTaken::None;
    struct Case {
        std::vector<const char*> arguments; // after the program's name
        ArgumentsTaken taken;
        R request;
    };
    const Case cases[] = {
        {{}, word, R::Run},
        {{"QUORLT"}, word, R::Run},
        {{"--help"}, word, R::Help},
        {{"-h"}, none, R::Help},
        {{"--version"}, word, R::Version},
        {{"--version"}, none, R::Version},
        {{"QUORLT"}, none, R::Refused},
        {{"quorlt"}, word, R::Refused},
        {{"--bogus"}, word, R::Refused},
        {{"-v"}, word, R::Refused},
        {{""}, word, R::Refused},
        {{"QUORLT", "x"}, word, R::Refused},
        {{"--help", "--bogus"}, word, R::Refused},
        {{"--version", "--help"}, none, R::Refused},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"Brennor"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        for (const char* argument : c.arguments)
            shown += std::string(" \"") + argument + '"';
        EXPECT_EQ(ReadCommandLine(int(argv.size()), argv.data(), c.taken), c.request) << shown;
    }
}

// The offscreen platform warns at every window shown that it cannot raise
// it or pass on its size hints; only those two lines are dropped.
TEST(CommandLine, OnlyThePlatformsRaiseAndSizeHintWarningsAreDropped)
{
    DropPlatformNoise();
    testing::internal::CaptureStderr();
    qWarning("This plugin does not support raise()");
    qWarning("This plugin does not support propagateSizeHints()");
    qWarning("This plugin does not support lower()");
    qWarning("This plugin does not support raise() here");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("support raise()\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("propagateSizeHints"), std::string::npos) << said;
    EXPECT_NE(said.find("This plugin does not support lower()"), std::string::npos) << said;
    EXPECT_NE(said.find("This plugin does not support raise() here"), std::string::npos) << said;
}
