#include "platform/profile/PrivateProfile.h"
#include "platform/durability/FolderLock.h"
#include "platform/durability/Replacements.h"
#include "platform/runtime/RuntimeError.h"
#include "support/BackgroundReplacements.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/QtPrint.h"
#include "platform/durability/Stake.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

class ProfileFile : public ::testing::Test {
protected:
    ProfileFile() { EnsureApplication(); } // the turns' timers
    QString path(const QString& name = "test.ini") const { return dir.path() + '/' + name; }
    void store(const QByteArray& bytes) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The rewrites waiting for their turn, and those in flight, done.
    static void settle()
    {
        EXPECT_TRUE(PumpUntil([] { return rt::FolderLock::Waiting() == 0; }));
        EXPECT_TRUE(rt::InFlightReplacements().Settle(std::chrono::seconds(10)));
    }
    // The file as the disk holds it, once the rewrites are done.
    QByteArray contents() const
    {
        settle();
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QByteArray read(const QByteArray& section, const QByteArray& key, const QByteArray& def = "<default>",
                    int size = 255) const
    {
        return profile::GetPrivateProfileString(section, key, def, size, path());
    }
    void write(const QByteArray& section, const QByteArray& key, const QByteArray& value) const
    {
        profile::WritePrivateProfileString(section, key, value, path());
    }
    // A wait for a folder's lock that ran out stays with the process, and
    // writer processes started from it inherit it: no test leaves it behind.
    void TearDown() override
    {
        settle();
        rt::FolderLock::ForgetRunOuts();
    }
    void expectWritersInSeveralProcessesLoseNoKey();
    QTemporaryDir dir;
};

const QByteArray Sample = "; Brennor settings\r\n"
                          "[Main]\r\n"
                          "  MaxNodes = 128 \t\r\n"
                          "Empty=\r\n"
                          "Blanks=   \r\n"
                          "Quoted=\"  spaced  \"\r\n"
                          "Single='x'\r\n"
                          "HalfQuoted=\"x\r\n"
                          "Equals=a=b\r\n"
                          "\r\n"
                          "[ Ports ]\r\n"
                          "Base=1471\r\n"
                          "garbage line\r\n"
                          "=no name\r\n"
                          "Next=1472\r\n"
                          "[Broken\r\n"
                          "Hidden=1\r\n"
                          "[Tail]\r\n"
                          "Last=end";

struct ReadCase {
    const char* section;
    const char* key;
    const char* defaultValue;
    const char* expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << '[' << c.section << "] " << c.key; }

class ProfileRead : public ProfileFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileRead, FindsTheValueAsWindowsDoes)
{
    store(Sample);
    const ReadCase& c = GetParam();
    EXPECT_EQ(read(c.section, c.key, c.defaultValue), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lookup, ProfileRead,
    ::testing::Values(ReadCase{"Main", "MaxNodes", "255", "128"},   // blanks around key and value
                      ReadCase{"MAIN", "maxnodes", "255", "128"},   // names without regard to case
                      ReadCase{" Main ", " MaxNodes ", "255", "128"},
                      ReadCase{"Main", "Empty", "255", ""},         // present but empty is not missing
                      ReadCase{"Main", "Blanks", "255", ""},
                      ReadCase{"Main", "Missing", "255", "255"},
                      ReadCase{"Main", "Missing", "dflt  ", "dflt"}, // trailing blanks of the default go
                      ReadCase{"Nowhere", "MaxNodes", "7", "7"},
                      ReadCase{"Main", "Quoted", "", "  spaced  "},  // one pair of matching quotes goes
                      ReadCase{"Main", "Single", "", "x"},
                      ReadCase{"Main", "HalfQuoted", "", "\"x"},
                      ReadCase{"Main", "Equals", "", "a=b"},
                      ReadCase{"Ports", "Base", "0", "1471"},
                      ReadCase{"Ports", "Next", "0", "1472"},         // read on past malformed lines
                      ReadCase{"Ports", "Hidden", "0", "0"},          // not taken from a broken section
                      ReadCase{"Broken", "Hidden", "0", "0"},
                      ReadCase{"Tail", "Last", "", "end"},            // last line without a line break
                      ReadCase{"Ports", "MaxNodes", "0", "0"}));      // a key belongs to its own section

TEST_F(ProfileFile, ReportsMalformedLinesByNumber)
{
    store(Sample);
    QList<int> malformed;
    profile::GetPrivateProfileString("Main", "MaxNodes", "", 255, path(), &malformed);
    EXPECT_EQ(malformed, QList<int>({13, 14, 16}));
}

TEST_F(ProfileFile, MissingFileGivesTheDefault)
{
    EXPECT_EQ(read("Main", "MaxNodes", "255"), "255");
    EXPECT_FALSE(QFile::exists(path())); // reading creates nothing
}

TEST_F(ProfileFile, ResultIsCutToTheBufferLessItsTerminator)
{
    const QByteArray long300(300, 'v');
    store("[Main]\r\nLong=" + long300 + "\r\n");
    EXPECT_EQ(read("Main", "Long"), long300.left(254));
    EXPECT_EQ(read("Main", "Long", "", 10), long300.left(9));
    EXPECT_EQ(read("Main", "Long", "", 1), "");
    EXPECT_EQ(read("Main", "Missing", long300), long300.left(254));
}

TEST_F(ProfileFile, EightBitBytesSurvive)
{
    const QByteArray value = "Zone \xC7 \xCA \x80\xFF";
    write("Texts", "Z\xE9", value);
    EXPECT_EQ(read("Texts", "Z\xE9"), value);
    EXPECT_EQ(contents(), "[Texts]\r\nZ\xE9=" + value + "\r\n");
}

TEST_F(ProfileFile, UnreadableFileFailsInsteadOfGivingTheDefault)
{
    QDir(dir.path()).mkdir("test.ini"); // a folder where the file should be
    EXPECT_THROW(read("Main", "MaxNodes"), rt::RuntimeError);
}

struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ProfileWrite : public ProfileFile, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyWhatItMust)
{
    const WriteCase& c = GetParam();
    if (c.before)
        store(c.before);
    write(c.section, c.key, c.value);
    EXPECT_EQ(contents(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Write, ProfileWrite,
    ::testing::Values(
        WriteCase{"NewFile", nullptr, "Main", "MaxNodes", "255", "[Main]\r\nMaxNodes=255\r\n"},
        WriteCase{"ReplaceInPlace", "; top\r\n[Main]\r\n a = 1\r\nMaxNodes = 12 \r\nz=3\r\n; end\r\n", "main",
                  "MAXNODES", "200", "; top\r\n[Main]\r\n a = 1\r\nMaxNodes=200\r\nz=3\r\n; end\r\n"},
        WriteCase{"ReplaceWithEmpty", "[Main]\r\nMaxNodes=12\r\n", "Main", "MaxNodes", "",
                  "[Main]\r\nMaxNodes=\r\n"},
        WriteCase{"NewKeyAfterTheSectionsLastLine", "[Main]\r\na=1\r\n\r\n[Ports]\r\nBase=1471\r\n", "Main", "b", "2",
                  "[Main]\r\na=1\r\nb=2\r\n\r\n[Ports]\r\nBase=1471\r\n"},
        WriteCase{"NewKeyInEmptySection", "[Main]\r\n[Ports]\r\n", "Main", "b", "2", "[Main]\r\nb=2\r\n[Ports]\r\n"},
        WriteCase{"NewKeyAtUnterminatedEnd", "[Main]\r\na=1", "Main", "b", "2", "[Main]\r\na=1\r\nb=2\r\n"},
        WriteCase{"NewSectionAtUnterminatedEnd", "[Main]\r\na=1", "Ports", "Base", "1471",
                  "[Main]\r\na=1\r\n[Ports]\r\nBase=1471\r\n"},
        WriteCase{"NewKeyAfterAFileCutAfterItsCr", "[Main]\r\na=1\r", "Main", "b", "2", "[Main]\r\na=1\r\nb=2\r\n"},
        WriteCase{"NewSectionAfterAFileCutAfterItsCr", "[Main]\r\na=1\r", "Ports", "Base", "1471",
                  "[Main]\r\na=1\r\n[Ports]\r\nBase=1471\r\n"},
        WriteCase{"KeepsTheFilesLineFeeds", "[Main]\na=1\n", "Main", "b", "2", "[Main]\na=1\nb=2\n"},
        WriteCase{"MalformedLinesStay", "[Main]\r\njunk\r\n[Bad\r\na=1\r\n", "Main", "a", "9",
                  "[Main]\r\njunk\r\na=9\r\n[Bad\r\na=1\r\n"},
        WriteCase{"EmptyFile", "", "Main", "a", "1", "[Main]\r\na=1\r\n"}));

TEST_F(ProfileFile, WriteThatWouldBreakTheLayoutFailsAndChangesNothing)
{
    const QByteArray before = "[Main]\r\na=1\r\n";
    store(before);
    const char* bad[][3] = {
        {"Main", "a", "1\r\n[Evil]"}, {"Main", "a", "x\ny"}, {"Main", "k=v", "1"},  {"Main", "", "1"},
        {"Main", "[k", "1"},         {"Ma\nin", "a", "1"},  {"Main", "a\r", "1"},
    };
    for (const auto& [section, key, value] : bad) {
        EXPECT_THROW(write(section, key, value), rt::RuntimeError) << key << " = " << value;
        EXPECT_EQ(contents(), before);
    }
}

struct KeysCase {
    const char* name;
    const char* before;
    const char* section;
    profile::ProfileKeys keys;
    const char* after;
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class ProfileWriteKeys : public ProfileFile, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(ProfileWriteKeys, WritesAllInOneGoAsKeyByKeyWould)
{
    const KeysCase& c = GetParam();
    if (c.before)
        store(c.before);
    profile::WritePrivateProfileKeys(c.section, c.keys, path());
    EXPECT_EQ(contents(), c.after);

    // The same keys written one by one give the same file.
    if (c.before)
        store(c.before);
    else
        QFile::remove(path());
    for (const auto& [key, value] : c.keys)
        write(c.section, key, value);
    EXPECT_EQ(contents(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    WriteKeys, ProfileWriteKeys,
    ::testing::Values(
        KeysCase{"InPlace", "; top\r\n[Main]\r\n a = 1\r\nb=2\r\nc = 3 \r\n[Other]\r\na=x\r\n", "MAIN",
                 {{"C", "30"}, {" a ", "10"}}, "; top\r\n[Main]\r\na=10\r\nb=2\r\nc=30\r\n[Other]\r\na=x\r\n"},
        KeysCase{"AppendedInOrderAfterTheLastLine", "[Main]\r\na=1\r\n; note\r\n\r\n[Ports]\r\nBase=1471\r\n", "Main",
                 {{"z", "26"}, {"a", "9"}, {"b", "2"}},
                 "[Main]\r\na=9\r\n; note\r\nz=26\r\nb=2\r\n\r\n[Ports]\r\nBase=1471\r\n"},
        KeysCase{"NewSectionAtTheEnd", "[Main]\na=1", "7", {{"Use", "-1"}, {"Site", ""}, {"S", "x"}},
                 "[Main]\na=1\n[7]\nUse=-1\nSite=\nS=x\n"},
        KeysCase{"NewFile", nullptr, "Main", {{"a", "1"}, {"b", "2"}}, "[Main]\r\na=1\r\nb=2\r\n"},
        KeysCase{"RepeatedKeyKeepsTheLastValue", "[Main]\r\n", "Main", {{"a", "1"}, {"A", "2"}},
                 "[Main]\r\na=2\r\n"},
        KeysCase{"NoKeysChangeNothing", "[Main]\r\na=1", "Main", {}, "[Main]\r\na=1"}));

TEST_F(ProfileFile, OneRefusedKeyRefusesTheWholeWriteAndChangesNothing)
{
    const QByteArray before = "[Main]\r\na=1\r\n";
    store(before);
    const profile::ProfileKeys bad[] = {
        {{"a", "2"}, {"b", "x\ny"}},
        {{"a", "2"}, {"k=v", "1"}},
        {{"[k", "1"}, {"a", "2"}},
        {{"a", "2"}, {"", "1"}},
        {{"a", "2"}, {QByteArray("n\0ul", 4), "1"}},
    };
    for (const profile::ProfileKeys& keys : bad) {
        EXPECT_THROW(profile::WritePrivateProfileKeys("Main", keys, path()), rt::RuntimeError) << keys.back().first.constData();
        EXPECT_EQ(contents(), before);
    }
    EXPECT_THROW(profile::WritePrivateProfileKeys("Ma\rin", {{"a", "2"}}, path()), rt::RuntimeError);
    EXPECT_EQ(contents(), before);
}

TEST_F(ProfileFile, RemovedKeysLeaveTheirSectionInTheSameRewrite)
{
    struct Case {
        const char* name;
        const char* before; // nullptr: no file
        profile::ProfileKeys keys;
        QList<QByteArray> removed; // from [7]
        const char* after;
    };
    const Case cases[] = {
        {"its line goes, whatever the case and blanks of its name", "[7]\r\nUse=-1\r\n learnt = -1 \r\nS=x\r\n", {},
         {" LEARNT "}, "[7]\r\nUse=-1\r\nS=x\r\n"},
        {"only the section's first line of that name", "[7]\r\nA=1\r\nA=2\r\n[8]\r\nA=3\r\n", {}, {"A"},
         "[7]\r\nA=2\r\n[8]\r\nA=3\r\n"},
        {"the last line, without a line break", "[7]\r\nUse=-1\r\nLearnt=-1", {}, {"Learnt"}, "[7]\r\nUse=-1\r\n"},
        {"with keys written", "[7]\r\nUse=0\r\nLearnt=-1\r\n", {{"Use", "-1"}, {"Site", "North"}}, {"Learnt"},
         "[7]\r\nUse=-1\r\nSite=North\r\n"},
        {"a key of another section stays", "[8]\r\nLearnt=-1\r\n[7]\r\nUse=-1\r\n", {}, {"Learnt"},
         "[8]\r\nLearnt=-1\r\n[7]\r\nUse=-1\r\n"},
        {"a missing key makes no file", nullptr, {}, {"Learnt"}, "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        if (c.before)
            store(c.before);
        profile::WritePrivateProfileKeys("7", c.keys, path(), c.removed);
        EXPECT_EQ(contents(), c.after);
    }
}

TEST_F(ProfileFile, WriteIntoAMissingFolderFailsAndCreatesNothing)
{
    const QString file = path("NoSuchFolder/x.ini");
    EXPECT_THROW(profile::WritePrivateProfileString("Main", "a", "1", file), rt::RuntimeError);
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ProfileFile, WriteLeavesNoOtherFileBehind)
{
    store("[Main]\r\na=1\r\n");
    write("Main", "a", "2");
    settle();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"test.ini"}));
}

// A folder this process may write into but not read can't be locked for a
// turn at the rewrite; the write goes on without it. Root passes over the
// folder's rights, so it plays another account by its file-system user.
TEST_F(ProfileFile, AFolderThatCannotBeLockedStillTakesTheWrite)
{
    store("[Main]\r\na=1\r\n");
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), root ? 0333 : 0300), 0);
    if (root)
        ::setfsuid(65534); // nobody
    const bool written = [&] {
        try {
            write("Main", "b", "2");
            return true;
        } catch (const rt::RuntimeError&) {
            return false;
        }
    }();
    if (root)
        ::setfsuid(0);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    EXPECT_TRUE(written);
    EXPECT_EQ(contents(), "[Main]\r\na=1\r\nb=2\r\n");
}

// Programs and the host simulator rewrite one shared file (the network
// managers' status file) at the same moment, each its own keys, some of
// them in a section they share. Every rewrite reads the file, changes it
// and replaces it; two that overlap must not lose one another's keys.
// Writer processes are let go together, each rewriting the file once per
// key, so that without turns nearly every run loses some.
void ProfileFile::expectWritersInSeveralProcessesLoseNoKey()
{
    constexpr int Writers = 8;
    constexpr int KeysEach = 30;
    const auto section = [](int writer, int key) {
        return key % 2 ? "Writer" + QByteArray::number(writer) : QByteArray("Shared");
    };
    const auto keyName = [](int writer, int key) {
        return 'W' + QByteArray::number(writer) + 'K' + QByteArray::number(key);
    };
    store("[Shared]\r\nFirst=1\r\n");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int writer = 0; writer < Writers; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char go;
            const bool released = ::read(gate[0], &go, 1) == 0; // the parent closed its end
            int failed = !released;
            for (int key = 0; key < KeysEach && !failed; ++key) {
                try {
                    write(section(writer, key), keyName(writer, key), QByteArray::number(writer * 1000 + key));
                } catch (const rt::RuntimeError&) {
                    failed = 1;
                }
            }
            // The rewrites whose turn was to come, and their syncs, end here.
            if (!PumpUntil([] { return rt::FolderLock::Waiting() == 0 && rt::InFlightReplacements().InFlight() == 0; }))
                failed = 1;
            ::_exit(failed);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer process " << pid;
    }
    QByteArrayList lost;
    for (int writer = 0; writer < Writers; ++writer) {
        for (int key = 0; key < KeysEach; ++key) {
            if (read(section(writer, key), keyName(writer, key)) != QByteArray::number(writer * 1000 + key))
                lost.append(keyName(writer, key));
        }
    }
    EXPECT_EQ(lost.join(' '), "");
    EXPECT_EQ(read("Shared", "First"), "1");
    // Taking turns leaves no file of its own beside the shared one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"test.ini"}));
}

TEST_F(ProfileFile, WritersInSeveralProcessesAtOnceLoseNoKey) { expectWritersInSeveralProcessesLoseNoKey(); }

// A stuck holder of another folder ran a wait out a moment ago: the
// writers, started from this process, still wait for each other, however
// long their queue takes on a busy machine.
TEST_F(ProfileFile, WritersInSeveralProcessesLoseNoKeyInTheSecondsAfterAWaitRanOut)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("Held"));
    const QByteArray held = QFile::encodeName(path("Held"));
    const int stuck = ::open(held.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(stuck, LOCK_EX | LOCK_NB), 0);
    bool passed = false;
    rt::FolderLock::WhenTurn(path("Held/Current.Nwm"), [&](const rt::FolderLock::Hold&) { passed = true; });
    ASSERT_TRUE(PumpUntil([&] { return passed; }));
    ::close(stuck);
    ASSERT_EQ(rt::FolderLock::TakeFoundHeld(), QStringList{path("Held")});
    ASSERT_TRUE(QDir(path("Held")).removeRecursively());

    expectWritersInSeveralProcessesLoseNoKey();
}

// Another process holds the folder: the write returns at once, the key
// reads back at once, and the rewrite runs at the turn, over what the
// holder wrote meanwhile; the turn is kept until the new file is in place.
TEST_F(ProfileFile, AWriteWhoseFolderIsHeldReadsBackAtOnceAndKeepsTheHoldersChange)
{
    const BackgroundReplacements background;
    store("[Main]\r\nOld=1\r\n");
    const QByteArray folder = QFile::encodeName(dir.path());
    const int holder = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    write("Main", "Mine", "2");
    EXPECT_EQ(rt::FolderLock::Waiting(), 1);
    EXPECT_EQ(read("Main", "Mine"), "2");
    EXPECT_EQ(read("Main", "Old"), "1");
    store("[Main]\r\nOld=1\r\nTheirs=3\r\n"); // the holder's rewrite
    ::flock(holder, LOCK_UN);
    ASSERT_TRUE(PumpUntil([] { return rt::FolderLock::Waiting() == 0; }));
    EXPECT_EQ(contents(), "[Main]\r\nOld=1\r\nTheirs=3\r\nMine=2\r\n");
    ::close(holder);
}

// The turn is kept from the read until the new file is in place: while
// its sync hangs, another process does not get the folder.
TEST_F(ProfileFile, TheTurnIsKeptUntilTheNewFileIsInPlace)
{
    const BackgroundReplacements background;
    const QByteArray folder = QFile::encodeName(dir.path());
    const auto othersMayTake = [&] {
        const int other = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool free = ::flock(other, LOCK_EX | LOCK_NB) == 0;
        ::close(other);
        return free;
    };
    OrderedDiskSync disk;
    disk.Hold();
    write("Main", "Key", "1");
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == 1; }));
    EXPECT_FALSE(othersMayTake());
    disk.Release();
    EXPECT_EQ(contents(), "[Main]\r\nKey=1\r\n");
    EXPECT_TRUE(othersMayTake());
}

// Another process's hold on the folder: a lock of its own open, which
// conflicts with every other open of it, this process's too.
class FolderHolder {
public:
    explicit FolderHolder(const QString& folder)
        : fd_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~FolderHolder() { ::close(fd_); }
    FolderHolder(const FolderHolder&) = delete;
    FolderHolder& operator=(const FolderHolder&) = delete;
    void LetGo() const { ::flock(fd_, LOCK_UN); }

private:
    int fd_;
};

// Why a write is put off to its folder's turn: another process holds the
// folder, or this one let go of it a moment ago (and gives the others way).
enum class PutOff { HeldByAnother, LetGoAMomentAgo };

void PrintTo(PutOff why, std::ostream* os)
{
    *os << (why == PutOff::HeldByAnother ? "HeldByAnother" : "LetGoAMomentAgo");
}

class ProfilePutOff : public ProfileFile, public ::testing::WithParamInterface<PutOff> {
protected:
    // Writes the key as a frame would, put off to the folder's turn; the
    // stake its reply takes.
    rt::Stake writePutOff(const QByteArray& key, const QByteArray& value)
    {
        if (GetParam() == PutOff::HeldByAnother) {
            holder = std::make_unique<FolderHolder>(dir.path());
            return writeInFrame(key, value);
        }
        // The moment may pass before the write on a busy machine: tried again.
        for (int tries = 0; tries < 50; ++tries) {
            rt::FolderLock::Hold turn;
            rt::FolderLock::WhenTurn(path(), [&](rt::FolderLock::Hold taken) { turn = std::move(taken); });
            turn.reset();
            rt::Stake stake = writeInFrame(key, value);
            if (rt::FolderLock::Waiting() > 0)
                return stake;
            settle();
        }
        ADD_FAILURE() << "no write was put off";
        return {};
    }
    rt::Stake writeInFrame(const QByteArray& key, const QByteArray& value) const
    {
        rt::StakeCollector frame;
        write("Main", key, value);
        return frame.Take();
    }
    // The turn comes.
    void letGo() const
    {
        if (holder)
            holder->LetGo();
    }
    // The file as the disk holds it now.
    QByteArray onDisk() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    const BackgroundReplacements background;
    std::unique_ptr<FolderHolder> holder;
};

// A reply to a write put off to its folder's turn does not leave before
// the write is in place: its stake waits for the turn, then for the new
// file's sync, and is safe only once the file holds the key.
TEST_P(ProfilePutOff, ItsReplyWaitsUntilTheWriteIsInPlace)
{
    store("[Main]\r\nOld=1\r\n");
    OrderedDiskSync disk;
    disk.Hold();
    const rt::Stake stake = writePutOff("Mine", "2");
    ASSERT_EQ(rt::FolderLock::Waiting(), 1);
    EXPECT_TRUE(stake.Waiting()) << "the write is still to come";

    letGo();
    ASSERT_TRUE(PumpUntil([] { return rt::FolderLock::Waiting() == 0; }));
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() > 0; })) << "the new file's sync";
    PumpFor(50);
    EXPECT_TRUE(stake.Waiting()) << "its new file is not synced";
    EXPECT_EQ(onDisk(), "[Main]\r\nOld=1\r\n");

    disk.Release();
    ASSERT_TRUE(PumpUntil([&] { return !stake.Waiting(); }));
    EXPECT_TRUE(stake.Safe());
    EXPECT_EQ(onDisk(), "[Main]\r\nOld=1\r\nMine=2\r\n") << "safe only once in place";
}

// The write cannot be made when its turn comes (the file grew past the
// bound meanwhile): the reply never leaves, and its sender sends again.
TEST_P(ProfilePutOff, ItsReplyIsDroppedWhenTheWriteFailsAtItsTurn)
{
    store("[Main]\r\nOld=1\r\n");
    const rt::Stake stake = writePutOff("Mine", "2");
    ASSERT_EQ(rt::FolderLock::Waiting(), 1);
    const QByteArray big = "[Main]\r\nOld=1\r\n" + QByteArray(profile::MaxFileSize, ';');
    store(big);
    letGo();
    ASSERT_TRUE(PumpUntil([] { return rt::FolderLock::Waiting() == 0; }));
    EXPECT_TRUE(PumpUntil([&] { return stake.Lost(); }));
    EXPECT_EQ(contents(), big);
}

// Rewrites put off to their turn that all fail there (dozens of keys of a
// status file at a start, on a full disk) are said in one line that names
// the file and the reason, and their end in one more with their count.
TEST_F(ProfileFile, RewritesThatFailAtTheirTurnAreSaidOnceAnEpisodeAndSoIsTheirEnd)
{
    const BackgroundReplacements background;
    QByteArrayList reports;
    rt::InFlightReplacements().SetReport([&](const QByteArray& text) { reports << text; });
    const auto reported = qScopeGuard([] { rt::InFlightReplacements().SetReport(nullptr); });
    store("[Main]\r\nOld=1\r\n");
    constexpr int Rewrites = 5;
    {
        const FolderHolder holder(dir.path());
        for (int i = 0; i < Rewrites; ++i)
            write("Main", "Key" + QByteArray::number(i), "1");
        ASSERT_EQ(rt::FolderLock::Waiting(), Rewrites);
        store("[Main]\r\nOld=1\r\n" + QByteArray(profile::MaxFileSize, ';')); // past what a rewrite takes
        holder.LetGo();
        ASSERT_TRUE(PumpUntil([] { return rt::FolderLock::Waiting() == 0; }));
    }
    const QByteArray file = QFile::encodeName(path());
    ASSERT_EQ(reports.size(), 1) << reports.join('\n').constData();
    EXPECT_TRUE(reports[0].startsWith(file + " was not rewritten at its turn: ")) << reports[0].constData();
    EXPECT_TRUE(reports[0].endsWith("; its rewrites that fail after this are counted, and a line says when one is made"))
        << reports[0].constData();

    store("[Main]\r\nOld=1\r\n");
    write("Main", "Key", "2");
    EXPECT_EQ(contents(), "[Main]\r\nOld=1\r\nKey=2\r\n");
    ASSERT_EQ(reports.size(), 2) << reports.join('\n').constData();
    EXPECT_EQ(reports[1], file + " is rewritten again, after 5 of its rewrites failed at their turn");
}

// The end of the program, where the loop turns no more, runs the writes
// still waiting for their turn, and they land before it ends.
TEST_P(ProfilePutOff, TheEndOfTheProgramRunsTheWritesStillWaiting)
{
    store("[Main]\r\nOld=1\r\n");
    writePutOff("Mine", "2");
    ASSERT_EQ(rt::FolderLock::Waiting(), 1);
    letGo();
    rt::FolderLock::RunWaiting();
    EXPECT_EQ(rt::FolderLock::Waiting(), 0);
    EXPECT_TRUE(rt::InFlightReplacements().Settle(std::chrono::seconds(10)));
    EXPECT_EQ(onDisk(), "[Main]\r\nOld=1\r\nMine=2\r\n");
}

INSTANTIATE_TEST_SUITE_P(Turns, ProfilePutOff, ::testing::Values(PutOff::HeldByAnother, PutOff::LetGoAMomentAgo));

// A holder that never lets go holds the end of the program no longer than
// the turn's bounds: the write goes on without its turn.
TEST_F(ProfileFile, TheEndOfTheProgramRunsAWriteWhoseHolderNeverLetsGoWithinTheBounds)
{
    const BackgroundReplacements background;
    const FolderHolder stuck(dir.path());
    write("Main", "Mine", "2");
    ASSERT_EQ(rt::FolderLock::Waiting(), 1);
    const auto started = std::chrono::steady_clock::now();
    rt::FolderLock::RunWaiting();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7));
    EXPECT_EQ(contents(), "[Main]\r\nMine=2\r\n");
    EXPECT_EQ(rt::FolderLock::TakeFoundHeld(), QStringList{dir.path()});
}

// A removal of a section the bytes in flight no longer hold changes
// nothing, yet its reply stands on them: it waits until they are in place.
TEST_F(ProfileFile, AWriteThatChangesNothingWaitsForTheSameBytesInFlight)
{
    store("[Main]\r\nKey=1\r\n[Other]\r\nKey=2\r\n");
    const BackgroundReplacements background;
    OrderedDiskSync disk;
    disk.Hold();
    const auto inFrame = [&] {
        rt::StakeCollector frame;
        profile::RemovePrivateProfileSection("Main", path());
        return frame.Take();
    };
    const rt::Stake first = inFrame();
    const rt::Stake again = inFrame();
    PumpFor(50);
    EXPECT_TRUE(first.Waiting());
    EXPECT_TRUE(again.Waiting()) << "the bytes it stands on are not in place";
    disk.Release();
    ASSERT_TRUE(PumpUntil([&] { return again.Safe(); }));
    EXPECT_EQ(contents(), "[Other]\r\nKey=2\r\n");
}

} // namespace

// A file far larger than any settings file is refused whole, for reading
// and writing alike, rather than read, kept and searched at every key.
TEST_F(ProfileFile, AFileAboveTheBoundIsRefusedAndLeftAlone)
{
    const QByteArray big = "[Main]\r\nMaxNodes=128\r\n" + QByteArray(profile::MaxFileSize, ';');
    store(big);
    EXPECT_THROW(read("Main", "MaxNodes"), rt::RuntimeError);
    EXPECT_THROW(write("Main", "MaxNodes", "64"), rt::RuntimeError);
    EXPECT_EQ(contents(), big);

    store(big.left(profile::MaxFileSize)); // at the bound it is still a settings file
    EXPECT_EQ(read("Main", "MaxNodes"), "128");
}

// The readers ask for their keys one by one, now and then from another
// file between (a setting, a log switch); each file is parsed once for them
// all, and again only when its bytes change, however quickly.
TEST_F(ProfileFile, ManyKeysOfOneFileParseItOnceAndAChangeIsSeenAtOnce)
{
    QByteArray file = "[Control]\r\n";
    for (int n = 0; n < 200; ++n)
        file += "Key" + QByteArray::number(n) + '=' + QByteArray::number(1000 + n) + "\r\n";
    store(file);
    QFile other(path("other.ini"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Options]\r\nVerbose=1\r\n");
    other.close();

    const int before = profile::Parses();
    for (int n = 0; n < 200; ++n) {
        EXPECT_EQ(read("Control", "Key" + QByteArray::number(n)), QByteArray::number(1000 + n));
        EXPECT_EQ(profile::GetPrivateProfileString("Options", "Verbose", "", 255, path("other.ini")), "1");
    }
    EXPECT_EQ(profile::Parses() - before, 2);

    // Rewritten in place with as many bytes, within the same instant: its
    // size and time tell nothing, only its bytes do.
    struct stat old {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &old), 0);
    file.replace("Key7=1007", "Key7=2007");
    store(file);
    const timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path()).constData(), times, 0), 0);
    EXPECT_EQ(read("Control", "Key7"), "2007");
    EXPECT_EQ(profile::Parses() - before, 3);
}

namespace {

// Resident bytes of this process.
qint64 residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

class ProfileKeptSize : public ProfileFile, public ::testing::WithParamInterface<const char*> {};

// The parsed files kept for later reads cost a few times their own size,
// whatever their lines: four files at the bound of nothing but short lines
// (blank, comments, keys) must not hold hundreds of megabytes.
TEST_P(ProfileKeptSize, FilesOfShortLinesKeepFewTimesTheirSize)
{
    const QByteArray line = GetParam();
    constexpr int Files = 4;
    const QByteArray bytes = line.repeated(profile::MaxFileSize / line.size());
    for (int f = 0; f < Files; ++f) {
        QFile out(path(QString("short%1.ini").arg(f)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    const qint64 before = residentBytes();
    ASSERT_GT(before, 0);
    for (int f = 0; f < Files; ++f)
        EXPECT_EQ(profile::GetPrivateProfileString("S", "k", "none", 255, path(QString("short%1.ini").arg(f))), "none");
    const qint64 grown = residentBytes() - before;
    EXPECT_LT(grown, 6 * Files * profile::MaxFileSize) << grown / 1024 << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Lines, ProfileKeptSize, ::testing::Values("\n", ";\n", "k=\n"));

} // namespace
