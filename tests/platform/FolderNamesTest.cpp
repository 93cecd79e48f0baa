#include "platform/runtime/Paths.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rt;

namespace {

// A change made to the program folder behind the path helper's back, after
// it has looked into the folders once.
struct ChangeCase {
    const char* name;
    std::vector<const char*> before; // files present at first
    const char* primed;              // looked up before the change
    std::function<void(const QString& root)> change;
    const char* asked;
    const char* found; // relative to the program folder
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

void touch(const QString& path)
{
    QDir().mkpath(path.section('/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

void move(const QString& from, const QString& to) { ASSERT_EQ(::rename(QFile::encodeName(from), QFile::encodeName(to)), 0); }

const ChangeCase kChanges[] = {
    {"FileCreated", {}, "\\temp\\zone.txt", [](const QString& root) { touch(root + "/Temp/ZONE.TXT"); }, "\\temp\\zone.txt",
        "Temp/ZONE.TXT"},
    // The folder named in its own case: only the last name is looked for.
    {"FileCreatedInAKnownFolder", {}, "\\Temp\\zone.txt", [](const QString& root) { touch(root + "/Temp/ZONE.TXT"); },
        "\\Temp\\zone.txt", "Temp/ZONE.TXT"},
    {"FileDeletedFromAKnownFolder", {"Temp/ZONE.TXT"}, "\\Temp\\zone.txt",
        [](const QString& root) { QFile::remove(root + "/Temp/ZONE.TXT"); }, "\\Temp\\zone.txt", "Temp/zone.txt"},
    {"KnownFolderReplaced", {"Temp/OLD.TXT"}, "\\Temp\\old.txt",
        [](const QString& root) {
            QDir(root + "/Temp").removeRecursively();
            touch(root + "/TEMP/New.Txt");
        },
        "\\Temp\\new.txt", "TEMP/New.Txt"},
    {"FileDeleted", {"Temp/ZONE.TXT"}, "\\temp\\zone.txt", [](const QString& root) { QFile::remove(root + "/Temp/ZONE.TXT"); },
        "\\temp\\zone.txt", "Temp/zone.txt"},
    {"FileRenamedInItsFolder", {"Temp/A.TXT"}, "\\temp\\a.txt", [](const QString& root) { move(root + "/Temp/A.TXT", root + "/Temp/B.TXT"); },
        "\\temp\\b.txt", "Temp/B.TXT"},
    {"FileRenamedAwayLeavesNoName", {"Temp/A.TXT"}, "\\temp\\a.txt",
        [](const QString& root) { move(root + "/Temp/A.TXT", root + "/Temp/B.TXT"); }, "\\temp\\a.txt", "Temp/a.txt"},
    {"FileMovedInFromAnotherFolder", {"Other/X.TXT"}, "\\temp\\x.txt",
        [](const QString& root) { move(root + "/Other/X.TXT", root + "/Temp/X.TXT"); }, "\\temp\\x.txt", "Temp/X.TXT"},
    {"FolderReplaced", {"Temp/OLD.TXT"}, "\\temp\\old.txt",
        [](const QString& root) {
            QDir(root + "/Temp").removeRecursively();
            touch(root + "/TEMP/New.Txt");
        },
        "\\temp\\new.txt", "TEMP/New.Txt"},
    {"FolderMovedAwayAndAnotherTakesItsName", {"Temp/F.TXT"}, "\\temp\\f.txt",
        [](const QString& root) {
            move(root + "/Temp", root + "/Gone");
            touch(root + "/temp/g.TXT");
        },
        "\\TEMP\\G.txt", "temp/g.TXT"},
    {"FolderMovedAwayKeepsNoNamesAtItsOldPath", {"Temp/Sub/F.TXT"}, "\\temp\\sub\\f.txt",
        [](const QString& root) {
            move(root + "/Temp", root + "/Gone");
            touch(root + "/Temp/SUB/other");
        },
        "\\temp\\sub\\f.txt", "Temp/SUB/f.txt"},
};

// Each change is seen whether the names are kept by inotify or listed on
// every look-up, as on a system without inotify.
class FolderNamesChange : public ::testing::TestWithParam<std::tuple<ChangeCase, bool>> {
protected:
    void TearDown() override { WatchFolderNames(true); }
    TempProgramFolder folder;
};

TEST_P(FolderNamesChange, IsSeenAtTheNextLookUp)
{
    const auto& [c, watching] = GetParam();
    WatchFolderNames(watching);
    QDir().mkpath(folder.path() + "/Temp");
    for (const char* file : c.before)
        touch(folder.file(file));
    ResolvePath(c.primed);
    ResolvePath("\\temp\\not-there");
    c.change(folder.path());
    const QString found = folder.path() + '/' + c.found;
    // Asked first for an existing file, which trusts the kept names alone
    // when the name is missing from them.
    EXPECT_EQ(ResolveExistingFile(c.asked), QFileInfo(found).isFile() ? found : QString());
    EXPECT_EQ(ResolvePath(c.asked), found);
}

INSTANTIATE_TEST_SUITE_P(Paths, FolderNamesChange, ::testing::Combine(::testing::ValuesIn(kChanges), ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Watched" : "Listed");
    });

TEST(FolderNames, AKnownFolderIsNotListedAgain)
{
    TempProgramFolder folder;
    folder.write("Temp/Zone/Zone1.txt", "x");
    ResolvePath("\\temp\\zone\\zone2.txt");
    const int listings = FolderListings();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ResolvePath("\\temp\\zone\\zone2.txt"), folder.path() + "/Temp/Zone/zone2.txt");
        EXPECT_EQ(ResolvePath("\\TEMP\\ZONE\\ZONE1.TXT"), folder.path() + "/Temp/Zone/Zone1.txt");
        EXPECT_EQ(ResolvePath("\\Temp\\Zone\\Zone1.txt"), folder.path() + "/Temp/Zone/Zone1.txt");
    }
    EXPECT_EQ(FolderListings(), listings);
}

TEST(FolderNames, AnExistingFileIsARegularFileOrALinkToOne)
{
    TempProgramFolder folder;
    folder.write("Temp/Zone/Plain", "x");
    QDir().mkpath(folder.file("Temp/Zone/Folder"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.file("Temp/Zone/Fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(folder.file("Temp/Zone/Plain"), folder.file("Temp/Zone/Link")));
    ASSERT_TRUE(QFile::link(folder.file("Temp/Zone/Missing"), folder.file("Temp/Zone/Dangling")));
    ResolvePath("\\temp\\zone\\x"); // the folder's names are kept from here on
    EXPECT_EQ(ResolveExistingFile("\\temp\\zone\\PLAIN"), folder.file("Temp/Zone/Plain"));
    EXPECT_EQ(ResolveExistingFile("\\Temp\\Zone\\Link"), folder.file("Temp/Zone/Link"));
    for (const char* none : {"Folder", "Fifo", "Dangling", "Missing"})
        EXPECT_EQ(ResolveExistingFile("\\Temp\\Zone\\" + QByteArray(none)), QString()) << none;
}

TEST(FolderNames, TheExactNameWinsOverOthersOfAnotherCase)
{
    TempProgramFolder folder;
    folder.write("Temp/a.txt", "x");
    folder.write("Temp/A.TXT", "x");
    EXPECT_EQ(ResolvePath("\\temp\\A.TXT"), folder.path() + "/Temp/A.TXT");
    EXPECT_EQ(ResolvePath("\\temp\\a.txt"), folder.path() + "/Temp/a.txt");
    QFile::remove(folder.file("Temp/a.txt"));
    EXPECT_EQ(ResolvePath("\\temp\\a.txt"), folder.path() + "/Temp/A.TXT");
}

int maxQueuedEvents()
{
    QFile limit("/proc/sys/fs/inotify/max_queued_events");
    return limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toInt() : 0;
}

// When the kernel drops changes it could not queue, every folder is read
// afresh instead of trusting names that may be stale.
TEST(FolderNames, AQueueOverflowReadsTheFoldersAfresh)
{
    const int limit = maxQueuedEvents();
    if (limit <= 0 || limit > 200000)
        GTEST_SKIP() << "inotify's queue limit is unknown or too large to fill here";
    TempProgramFolder folder;
    folder.write("Temp/x", "");
    EXPECT_EQ(ResolvePath("\\temp\\late.txt"), folder.path() + "/Temp/late.txt");
    const QByteArray churn = QFile::encodeName(folder.file("Temp/churn"));
    for (int i = 0; i < limit / 2 + 10; ++i) { // two events each
        ::mkdir(churn.constData(), 0700);
        ::rmdir(churn.constData());
    }
    touch(folder.file("Temp/LATE.TXT")); // its event is past the overflow
    const int listings = FolderListings();
    EXPECT_EQ(ResolvePath("\\temp\\late.txt"), folder.path() + "/Temp/LATE.TXT");
    EXPECT_GT(FolderListings(), listings);
}

TEST(FolderNames, DotPartsStayAsGiven)
{
    TempProgramFolder folder;
    folder.write("Temp/X.TXT", "");
    EXPECT_EQ(ResolvePath("\\temp\\..\\temp\\x.txt"), folder.path() + "/Temp/../Temp/X.TXT");
}

} // namespace
