// Host paths from control files mapped onto the program folder, and the
// trimming of bounded logs.
#include "platform/runtime/Paths.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <gtest/gtest.h>

struct MapCase {
    const char* hostPath;
    const char* mapped; // below the program folder; nullptr when refused
};

TEST(MapHostPath, RootsTheHostTreeInTheProgramFolderAndRefusesWhatLiesOutside)
{
    TempProgramFolder folder;
    // Made so the lowercase host path in the table has folders on disk whose case its mapped name
    // is expected to take.
    QDir(folder.path()).mkpath("History/Analog");
    // A drive path is cut after its ZEK1 folder, whatever lies above it; a rooted or relative one
    // goes below the program folder; one that climbs out with "..", a Unix absolute path, a bare
    // drive or an empty string is refused.
    const MapCase cases[] = {
        {"C:\\ZEK1\\Data\\Points.dat", "Data/Points.dat"},
        {"D:\\Program Files\\ZEK1\\History\\Analog\\1.lav", "History/Analog/1.lav"},
        {"c:\\zek1\\history\\analog\\1.lav", "History/Analog/1.lav"},
        {"C:\\ZEK1\\Sync\\Temp\\x.dat", "Sync/Temp/x.dat"},
        {"C:\\ZEK1\\Oem.inf", "Oem.inf"},
        {"\\Data\\Points.dat", "Data/Points.dat"},
        {"Data\\Points.dat", "Data/Points.dat"},
        {"C:\\ZEK1\\Data\\..\\..\\Windows\\win.ini", nullptr},
        {"\\..\\outside.dat", nullptr},
        {"/etc/passwd", nullptr},
        {"C:", nullptr},
        {"", nullptr},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.hostPath);
        EXPECT_EQ(rt::MapHostPath(c.hostPath), c.mapped ? folder.file(c.mapped) : QString());
    }
    // A path already below the program folder maps to itself.
    EXPECT_EQ(rt::MapHostPath(folder.file("Data/x.dat").toLatin1()), folder.file("Data/x.dat"));
}

TEST(KeepNewerPart, AFileOverItsLimitKeepsItsNewerHalfFromALineStart)
{
    TempProgramFolder folder;
    QByteArray lines;
    for (int i = 0; i < 100; ++i)
        lines += "line " + QByteArray::number(i).rightJustified(4, '0') + "\r\n"; // 11 bytes each
    folder.write("System/x.log", lines);

    rt::KeepNewerPart(folder.file("System/x.log"), 1100);
    EXPECT_EQ(folder.read("System/x.log"), lines) << "at the limit nothing changes";

    rt::KeepNewerPart(folder.file("System/x.log"), 1000);
    const QByteArray kept = folder.read("System/x.log");
    EXPECT_TRUE(kept.startsWith("line 0055\r\n")) << kept.left(20).constData();
    EXPECT_TRUE(kept.endsWith("line 0099\r\n"));
}
