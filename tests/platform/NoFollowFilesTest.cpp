#include "platform/durability/KeptOpenFile.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/durability/Replacements.h"
#include "platform/runtime/RuntimeError.h"
#include "support/BackgroundReplacements.h"
#include "support/Pump.h"
#include "support/NoFreeDescriptors.h"
#include "support/OrderedDiskSync.h"
#include "support/QtPrint.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rt;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(PathBytes(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What a refusal must say: the number the callers' error lines carry, the
// file's name, and why.
void expectRefusedLink(const std::function<void()>& write, const QString& path)
{
    try {
        write();
        ADD_FAILURE() << "written through the link";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), ErrPermissionDenied);
        EXPECT_TRUE(e.description().contains(PathBytes(path))) << e.description().constData();
        EXPECT_TRUE(e.description().contains("symbolic link")) << e.description().constData();
    }
}

// The program folder with a link planted at Data/target.dat, leading out
// of the folder to a file that exists or to none.
struct PlantedLink {
    TempProgramFolder folder;
    QTemporaryDir outside;
    QString link = folder.file("Data/target.dat");
    QString target = outside.filePath("victim");

    explicit PlantedLink(bool dangling)
    {
        QDir().mkpath(folder.file("Data"));
        if (!dangling) {
            QFile file(target);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("victim's own\n");
            file.close();
            EXPECT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        }
        EXPECT_EQ(::symlink(PathBytes(target).constData(), PathBytes(link).constData()), 0);
    }
    // A record refused at the link began the durability point's episode.
    ~PlantedLink() { folder.EndFailureEpisode(); }

    void expectUntouched(bool dangling) const
    {
        EXPECT_EQ(QFile::symLinkTarget(link), target) << "the link is still there, unchanged";
        if (dangling) {
            EXPECT_FALSE(QFileInfo::exists(target)) << "nothing was made where the link leads";
        } else {
            EXPECT_EQ(ReadWholeFile(target), "victim's own\n");
            EXPECT_EQ(modeOf(target), mode_t(0604));
        }
        EXPECT_EQ(QDir(folder.file("Data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{"target.dat"})
            << "no copy left beside it";
    }
};

struct Writer {
    const char* name;
    std::function<void(const QString& path)> write;
};

const std::vector<Writer>& writers()
{
    static const std::vector<Writer> all = {
        {"AppendToFile", [](const QString& p) { AppendToFile(p, "line\r\n"); }},
        {"KeptOpenFile", [](const QString& p) { KeptOpenFile().Append(PathBytes(p), "record\r\n"); }},
        {"WriteFileAtomically", [](const QString& p) { WriteFileAtomically(p, "table\r\n"); }},
        {"WriteFileAtomically owner only",
         [](const QString& p) { WriteFileAtomically(p, "secret\r\n", FileAccess::OwnerOnly); }},
        {"KeepNewerPart", [](const QString& p) { KeepNewerPart(p, 4); }},
        {"CopyFileKeepingTime",
         [](const QString& p) {
             const QString source = ProgramFolder() + "/source.dat";
             WriteFileAtomically(source, "copied\r\n");
             CopyFileKeepingTime(source, p);
         }},
        {"SetFileMode", [](const QString& p) { SetFileMode(p, 0600); }},
        {"OpenToWrite new name", [](const QString& p) { ::close(OpenToWrite(p, O_CREAT | O_EXCL)); }},
    };
    return all;
}

} // namespace

TEST(NoFollowFiles, EveryWriteRefusesALinkAndLeavesItAndWhereItLeadsAlone)
{
    for (const Writer& writer : writers()) {
        for (const bool dangling : {true, false}) {
            SCOPED_TRACE(std::string(writer.name) + (dangling ? ", dangling link" : ", link to a file outside"));
            // KeepNewerPart has nothing to cut in a missing file.
            if (dangling && std::string(writer.name) == "KeepNewerPart")
                continue;
            PlantedLink planted(dangling);
            expectRefusedLink([&] { writer.write(planted.link); }, planted.link);
            QFile::remove(planted.folder.file("source.dat"));
            planted.expectUntouched(dangling);
        }
    }
}

TEST(NoFollowFiles, PlainFilesAreWrittenAsBefore)
{
    TempProgramFolder folder;
    const QString f = folder.file("plain.dat");
    AppendToFile(f, "a");
    KeptOpenFile kept;
    kept.Append(PathBytes(f), "b");
    EXPECT_EQ(ReadWholeFile(f), "ab");

    // A replaced file keeps its rights; a private one is made private.
    ASSERT_TRUE(QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    WriteFileAtomically(f, "c");
    EXPECT_EQ(ReadWholeFile(f), "c");
    ASSERT_TRUE(InFlightReplacements().Settle(std::chrono::seconds(10)));
    EXPECT_EQ(modeOf(f), mode_t(0640));
    WriteFileAtomically(f, "d", FileAccess::OwnerOnly);
    ASSERT_TRUE(InFlightReplacements().Settle(std::chrono::seconds(10)));
    EXPECT_EQ(modeOf(f), mode_t(0600));
    SetFileMode(f, 0644);
    EXPECT_EQ(modeOf(f), mode_t(0644));

    EXPECT_THROW(::close(OpenToWrite(f, O_CREAT | O_EXCL)), RuntimeError) << "the name must be new";
    try {
        SetFileMode(folder.file("missing"), 0600);
        ADD_FAILURE() << "mode of a missing file set";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), ErrFileNotFound);
    }
}

// A call on a file that fails says what it met, in the classic number
// and text where one says it all and in the system's words where it does
// not: an I/O error of the device is no full disk, and a read-only file
// system or no descriptor left no refused permission. The same table for
// a write, a sync and an open (below).
TEST(NoFollowFiles, AFailedWriteOrSyncSaysTheErrorItMet)
{
    TempProgramFolder folder;
    const QString path = folder.file("prepared.dat");
    const auto failure = [](const std::function<void()>& step) -> QByteArray {
        try {
            step();
            return "none";
        } catch (const RuntimeError& e) {
            return QByteArray::number(e.number()) + ' ' + e.description();
        }
    };
    const struct {
        int error;
        const char* says;
    } errors[] = {
        {ENOENT, "76 Path not found"},
        {ENOTDIR, "76 Path not found"},
        {ENOSPC, "61 Disk full"},
        {EDQUOT, "61 Disk full"},
        {EIO, "57 Device I/O error"},
        {EACCES, "70 Permission denied"},
        {EPERM, "70 Operation not permitted"},
        {EMFILE, "67 Too many open files"},
        {ENFILE, "67 Too many open files in system"},
        {EROFS, "75 Path/File access error: Read-only file system"},
        {ENAMETOOLONG, "75 Path/File access error: File name too long"},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.says);
        const DiskFailure said = DiskFailureOf(c.error);
        EXPECT_EQ(QByteArray::number(said.number) + ' ' + said.words, c.says);
        OrderedDiskSync disk;
        disk.FailWith(c.error);
        EXPECT_EQ(failure([&] {
                      PreparedFile file(path);
                      WriteAll(file.fd(), "bytes", 5);
                      file.Sync();
                  }),
                  c.says);
    }

    const FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.get(), 0);
    EXPECT_EQ(failure([&] { WriteAll(full.get(), "bytes", 5); }), "61 Disk full");
    AppendToFile(path, "a");
    const FileDescriptor readOnly(::open(PathBytes(path).constData(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(failure([&] { WriteAll(readOnly.get(), "bytes", 5); }), "75 Path/File access error: Bad file descriptor");
}

// A file or folder that cannot be made fails with the number of what it
// met, as a write does, and says the system's reason: a read-only file
// system or no descriptor left is no refused permission. Every way to a
// new name alike.
TEST(NoFollowFiles, WhatCannotBeMadeKeepsItsNumberAndSaysTheSystemsReason)
{
    // Made before the descriptors run out: the sanitizer's checks of its
    // first calls need a descriptor of their own.
    InFlightReplacements();
    TempProgramFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.file("Temp")));
    const struct {
        char fault; // d: no descriptor left, m: the folder is missing, r: the folder is read-only
        int number;
        QByteArray description;
    } cases[] = {
        {'d', ErrTooManyFiles, "Too many open files"},
        {'m', ErrPathNotFound, "Path not found"},
        {'r', ErrPathFileAccess, "Path/File access error: Read-only file system"}, // may skip
    };
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
    } ways[] = {
        {"OpenToWrite", [](const QString& path) { ::close(OpenToWrite(path, O_APPEND | O_CREAT)); }},
        {"WriteFileAtomically", [](const QString& path) { WriteFileAtomically(path, ""); }},
        {"MakeFolder", [](const QString& path) { MakeFolder(path); }},
    };
    for (const auto& c : cases) {
        std::optional<ReadOnlyFolder> readOnly;
        if (c.fault == 'r') {
            readOnly.emplace(folder.file("Temp"));
            if (!readOnly->mounted())
                GTEST_SKIP() << readOnly->why().constData();
        }
        for (const auto& way : ways) {
            SCOPED_TRACE((c.description + " " + way.name).constData());
            const QString path = folder.file(c.fault == 'm' ? "Missing/new" : "Temp/new");
            std::optional<NoFreeDescriptors> noDescriptors;
            try {
                if (c.fault == 'd')
                    noDescriptors.emplace();
                way.make(path);
                noDescriptors.reset();
                ADD_FAILURE() << "made";
            } catch (const RuntimeError& e) {
                noDescriptors.reset();
                EXPECT_EQ(e.number(), c.number);
                EXPECT_EQ(e.description(), c.description);
            }
        }
    }
}

// The open file is given up for its name when a link takes the name's
// place: the next record is refused, not written where the link leads.
TEST(NoFollowFiles, AKeptOpenFileWhoseNameBecomesALinkIsNotWrittenThrough)
{
    PlantedLink planted(false);
    const QString f = planted.folder.file("Data/records.dat");
    KeptOpenFile kept;
    kept.Append(PathBytes(f), "first\r\n");
    ASSERT_TRUE(QFile::remove(f));
    ASSERT_EQ(::symlink(PathBytes(planted.target).constData(), PathBytes(f).constData()), 0);
    expectRefusedLink([&] { kept.Append(PathBytes(f), "second\r\n"); }, f);
    EXPECT_EQ(ReadWholeFile(planted.target), "victim's own\n");
}

// A link put at the name while the new file is on its way to the disk
// does not get the new file renamed over it either: that is said, once,
// while the file is written again for as long as the link is there.
TEST(NoFollowFiles, ALinkPutInPlaceDuringAReplacementIsRefused)
{
    const BackgroundReplacements background;
    PlantedLink planted(false);
    const QString f = planted.folder.file("Data/table.dat");
    WriteFileAtomically(f, "old\r\n");
    ASSERT_TRUE(InFlightReplacements().Settle(std::chrono::seconds(10)));
    QByteArrayList said;
    InFlightReplacements().SetReport([&](const QByteArray& text) { said.append(text); });
    WriteFileAtomically(f, "new\r\n");
    QFile::remove(f);
    ASSERT_EQ(::symlink(PathBytes(planted.target).constData(), PathBytes(f).constData()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !said.isEmpty(); }));
    PumpFor(1500); // written again, and refused again
    InFlightReplacements().Withdraw(f); // the test ends the tries
    ASSERT_TRUE(InFlightReplacements().Settle(std::chrono::seconds(10)));
    InFlightReplacements().SetReport(nullptr);
    EXPECT_EQ(QFile::symLinkTarget(f), planted.target);
    EXPECT_EQ(ReadWholeFile(planted.target), "victim's own\n");
    EXPECT_EQ(QDir(planted.folder.file("Data")).entryList(QDir::Files | QDir::System).size(), 2)
        << "the two links, no copy left beside them";
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains(PathBytes(f) + " was not replaced as written")) << said[0].constData();
    EXPECT_TRUE(said[0].contains("symbolic link")) << said[0].constData();
}

// A folder of the program folder made a link to another folder would lead
// every file written below it there: it is refused like a file that is a
// link, whichever routine writes or makes something below it.
TEST(NoFollowFiles, AFolderOnTheWayThatIsALinkIsRefusedAndNothingIsWrittenWhereItLeads)
{
    std::vector<Writer> all = writers();
    all.push_back({"EnsureParentFolder", [](const QString& p) { EnsureParentFolder(p + "/below/file.dat"); }});
    all.push_back({"MakeFolder below it", [](const QString& p) { MakeFolder(p + "/new"); }});
    all.push_back({"RemoveLink below it", [](const QString& p) { (void)RemoveLink(p); }});
    for (const Writer& writer : all) {
        SCOPED_TRACE(writer.name);
        TempProgramFolder folder;
        QTemporaryDir elsewhere;
        QFile victim(elsewhere.filePath("target.dat"));
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("victim's own\n");
        victim.close();
        const mode_t mode = modeOf(elsewhere.filePath("target.dat"));
        ASSERT_TRUE(QDir(folder.file("Data")).removeRecursively());
        ASSERT_TRUE(QFile::link(elsewhere.path(), folder.file("Data")));
        expectRefusedLink([&] { writer.write(folder.file("Data/target.dat")); }, folder.file("Data"));
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{"target.dat"});
        EXPECT_EQ(ReadWholeFile(elsewhere.filePath("target.dat")), "victim's own\n");
        EXPECT_EQ(modeOf(elsewhere.filePath("target.dat")), mode);
    }
}

TEST(NoFollowFiles, FoldersAreMadeOneLevelOrAllTheWayAndALinkInTheirPlaceIsRefused)
{
    TempProgramFolder folder;
    MakeFolder(folder.file("Temp/KvnZtext"));
    EXPECT_TRUE(QFileInfo(folder.file("Temp/KvnZtext")).isDir());
    MakeFolder(folder.file("Temp/KvnZtext")); // already there
    folder.write("Temp/file", "x");
    MakeFolder(folder.file("Temp/file")); // a file of that name is left as it is
    try {
        MakeFolder(folder.file("Sync/In"));
        ADD_FAILURE() << "made below a missing folder";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), ErrPathNotFound);
    }
    EnsureParentFolder(folder.file("Sync/In/sub/file.dat"));
    EXPECT_TRUE(QFileInfo(folder.file("Sync/In/sub")).isDir());

    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder.file("EmailDat")));
    expectRefusedLink([&] { MakeFolder(folder.file("EmailDat")); }, folder.file("EmailDat"));
    ASSERT_TRUE(QFile::link(folder.file("nowhere"), folder.file("History")));
    expectRefusedLink([&] { MakeFolder(folder.file("History")); }, folder.file("History"));
    EXPECT_FALSE(QFileInfo::exists(folder.file("nowhere")));
}

// Only the link goes, whether it leads to a file or nowhere; a name that is
// no link is left alone.
TEST(NoFollowFiles, RemoveLinkTakesTheLinkItselfAndNothingElse)
{
    for (const bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file outside");
        PlantedLink planted(dangling);
        EXPECT_EQ(RemoveLink(planted.link), std::optional<QByteArray>(PathBytes(planted.target)));
        EXPECT_FALSE(QFileInfo(planted.link).isSymLink());
        EXPECT_FALSE(NameTaken(planted.link));
        if (dangling) {
            EXPECT_FALSE(QFileInfo::exists(planted.target));
        } else {
            EXPECT_EQ(ReadWholeFile(planted.target), "victim's own\n");
        }
    }
    TempProgramFolder folder;
    folder.write("Temp/1.KVN", "record\r\n");
    EXPECT_EQ(RemoveLink(folder.file("Temp/1.KVN")), std::nullopt);
    EXPECT_EQ(RemoveLink(folder.file("Temp/2.KVN")), std::nullopt);
    EXPECT_EQ(folder.read("Temp/1.KVN"), "record\r\n");
}

namespace {
// Links refused as on a file system without them, for one test.
struct NoHardLinks {
    NoHardLinks() { RefuseHardLinksForTests(true); }
    ~NoHardLinks() { RefuseHardLinksForTests(false); }
};
} // namespace

// A file that must never replace another takes its name by a link, or on
// a file system without links by a synced copy made under a name that must
// be new: with its bytes and mode either way, and with its unfinished name
// beside it until it goes. A name that is taken (a file, a link) fails
// the step and is left as it was.
TEST(NoFollowFiles, AFileThatNeverReplacesAnotherTakesAFreeNameWithOrWithoutLinks)
{
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "with links" : "without links");
        std::optional<NoHardLinks> refused;
        if (!links)
            refused.emplace();
        PlantedLink planted(false);
        const QString data = planted.folder.file("Data");
        const QString f = data + "/aside.dat";
        {
            PreparedFile file(f, 0640);
            WriteAll(file.fd(), "bytes\r\n", 7);
            file.Sync();
            file.PutBesideUnfinished();
            EXPECT_EQ(ReadWholeFile(f), "bytes\r\n");
            EXPECT_EQ(modeOf(f), mode_t(0640));
            EXPECT_EQ(QDir(data).entryList(QDir::Files | QDir::NoSymLinks).size(), 2)
                << "its unfinished name stays meanwhile";
        }
        EXPECT_EQ(QDir(data).entryList(QDir::Files | QDir::NoSymLinks), QStringList{"aside.dat"});

        // A link put at the name while the file was written.
        const QString link = data + "/link.dat";
        for (const QString& taken : {f, link}) {
            PreparedFile file(taken, 0644);
            WriteAll(file.fd(), "other\r\n", 7);
            if (taken == link) {
                ASSERT_EQ(::symlink(PathBytes(planted.target).constData(), PathBytes(link).constData()), 0);
            }
            EXPECT_THROW(file.PutBesideUnfinished(), RuntimeError) << taken.toStdString();
        }
        EXPECT_EQ(ReadWholeFile(f), "bytes\r\n");
        EXPECT_EQ(QFile::symLinkTarget(link), planted.target);
        EXPECT_EQ(ReadWholeFile(planted.target), "victim's own\n");
        EXPECT_EQ(QDir(data).entryList(QDir::Files | QDir::System), QStringList({"aside.dat", "link.dat", "target.dat"}))
            << "no copy left beside them";
    }
}

// A file that takes its name only while it is free (the machine key) does
// so on a file system that refuses RENAME_NOREPLACE too (some network and
// FUSE ones): by a link, or without links by a synced copy made under the
// name. With its bytes and mode, and no unfinished name left; a taken name
// is answered EEXIST and keeps what it holds.
TEST(NoFollowFiles, AFileTakesOnlyAFreeNameWhereTheFlagIsRefused)
{
    const struct {
        const char* name;
        int refusal;
        bool links;
    } cases[] = {
        {"the flag taken", 0, true},         {"EINVAL", EINVAL, true},
        {"ENOSYS", ENOSYS, true},            {"EOPNOTSUPP", EOPNOTSUPP, true},
        {"EINVAL, and no links", EINVAL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefuseRenameNoReplaceForTests(c.refusal);
        std::optional<NoHardLinks> noLinks;
        if (!c.links)
            noLinks.emplace();
        TempProgramFolder folder;
        const QString data = folder.file("Data");
        QDir().mkpath(data);
        const QString f = data + "/machine.key";
        for (const QByteArray& bytes : {QByteArray("first\n"), QByteArray("second\n")}) {
            PreparedFile file(f, 0600);
            WriteAll(file.fd(), bytes.constData(), bytes.size());
            EXPECT_EQ(file.RenameIfFree(), bytes == "first\n" ? 0 : EEXIST);
        }
        RefuseRenameNoReplaceForTests(0);
        EXPECT_EQ(ReadWholeFile(f), "first\n");
        EXPECT_EQ(modeOf(f), mode_t(0600));
        EXPECT_EQ(QDir(data).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"machine.key"});
    }
}

// The name a file being prepared has, and the one it stands for.
TEST(NoFollowFiles, AnUnfinishedNameCarriesAMarkNoOperatorGives)
{
    const struct {
        const char* name;
        const char* target;
    } cases[] = {
        {"12.KVN.zek1-unfinished.k3j9x1", "12.KVN"},
        {"a.b.zek1-unfinished.0", "a.b"},
        {"12.KVN.k3j9x1", ""},
        {"12.KVN.zek1-unfinished.", ""},
        {"12.KVN.zek1-unfinished.K3J9X1", ""},
        {"12.KVN.zek1-unfinished.k3j9x1.gz", ""},
        {".zek1-unfinished.k3", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TargetOfUnfinished(c.name), QString(c.target)) << c.name;
    PlantedLink planted(false);
    const QString f = planted.folder.file("Data/12.KVN");
    PreparedFile file(f);
    const QStringList made = QDir(planted.folder.file("Data")).entryList(QDir::Files | QDir::NoSymLinks);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(TargetOfUnfinished(made[0]), "12.KVN") << made[0].toStdString();
}

namespace {
// The unfinished files in the folder.
QStringList unfinishedIn(const QString& folder)
{
    return QDir(folder).entryList({"*" + QString(UnfinishedMark) + "*"}, QDir::Files | QDir::System);
}
} // namespace

// A start's cleanup beside files in flight: it removes only what no
// writer holds. A file another program prepares (each PreparedFile marks
// its file, made nameless and named once marked, or on a file system
// without links made under its name and marked at once), or that anyone
// holds locked, stays; a leftover nobody holds goes.
TEST(NoFollowFiles, ACleanupRemovesOnlyAnUnfinishedFileNobodyHolds)
{
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "with links" : "without links");
        std::optional<NoHardLinks> refused;
        if (!links)
            refused.emplace();
        TempProgramFolder folder;
        const QString data = folder.file("Data");
        QDir().mkpath(data);
        const QString left = data + "/Left.ini.zek1-unfinished.k3";
        const QString held = data + "/Held.ini.zek1-unfinished.x9";
        folder.write("Data/Left.ini.zek1-unfinished.k3", "left by a kill");
        folder.write("Data/Held.ini.zek1-unfinished.x9", "held by another program");
        const FileDescriptor holder(::open(PathBytes(held).constData(), O_RDONLY));
        ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
        PreparedFile writing(data + "/Settings.ini");
        WriteAll(writing.fd(), "[A]\r\nB=1\r\n", 10);
        const QStringList before = unfinishedIn(data);
        ASSERT_EQ(before.size(), 3);

        for (const QString& name : before)
            EXPECT_EQ(RemoveUnfinishedIfAbandoned(data + '/' + name), data + '/' + name == left) << name.toStdString();
        EXPECT_FALSE(RemoveUnfinishedIfAbandoned(left)) << "gone already";

        EXPECT_EQ(ReadWholeFile(held), "held by another program");
        writing.PutInPlace();
        EXPECT_EQ(ReadWholeFile(data + "/Settings.ini"), "[A]\r\nB=1\r\n");
        EXPECT_EQ(unfinishedIn(data), QStringList{"Held.ini.zek1-unfinished.x9"});
    }
}

// A new file removed under its writer (by an operator, or a cleanup of a
// program that did not look for the mark): the rename fails saying so,
// with both names, never as a refused permission.
TEST(NoFollowFiles, ARenameWhoseNewFileIsGoneSaysSo)
{
    TempProgramFolder folder;
    const QString data = folder.file("EmailDat");
    QDir().mkpath(data);
    PreparedFile file(data + "/Email.Dat");
    const QStringList made = unfinishedIn(data);
    ASSERT_EQ(made.size(), 1);
    ASSERT_TRUE(QFile::remove(data + '/' + made[0]));
    try {
        file.PutInPlace();
        ADD_FAILURE() << "renamed";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), ErrFileNotFound);
        EXPECT_EQ(e.description(), "File not found (renaming " + PathBytes(data + '/' + made[0]) + " to "
                                       + PathBytes(data + "/Email.Dat") + ')');
    }
}
