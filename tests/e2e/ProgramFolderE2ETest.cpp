// Brennor in a program folder whose name is not plain ASCII: the host's
// files are named by paths built from 8-bit texts, and each must still name
// the file on disk.
#include "FaultFixture.h"

namespace {

struct ProgramFolderE2E : FaultFixture {
    ProgramFolderE2E() : FaultFixture(QString::fromUtf8("zek1-Ü-XXXXXX"))
    {
        folder.write("Data/00000.kvn", "[1]\r\nUse=1\r\nType=HV\r\nNodeName=Caf\xe9 \xc4st\r\n");
    }
};

TEST_F(ProgramFolderE2E, EventsAndCommandsTravelThroughAFolderNamedWithAnUmlaut)
{
    ASSERT_TRUE(folder.path().contains(QString::fromUtf8("Ü")));
    startBrennorWithHost();
    auto modules = startModules("1");

    modules->say(fire(1, "UMLAUT"));
    ASSERT_TRUE(PumpUntil([&] { return recordedTexts(*host).contains("UMLAUT"); }, 60000))
        << host->lines().join('\n').constData();
    // The host's acknowledgement deletes the file it took.
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();

    // A host command file in the same folder reaches the module.
    host->say("mtx 0 action=15 node=1");
    // (Command 45 is the start-up command every node gets once online.)
    const auto commandArrived = [&] {
        for (const QByteArray& line : modules->lines())
            if (line.startsWith("RX 1 CMD|") && line.split('|').value(5) != "45")
                return true;
        return false;
    };
    EXPECT_TRUE(PumpUntil(commandArrived, 60000)) << modules->lines().join('\n').constData();

    EXPECT_FALSE(errorFile().contains("Error ")) << errorFile().constData();
    EXPECT_TRUE(folder.read("Data/00000.kvn").contains("NodeName=Caf\xe9 \xc4st\r\n"));
}

} // namespace
