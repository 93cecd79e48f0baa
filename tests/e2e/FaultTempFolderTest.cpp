// A Temp folder that cannot be written: the transfer files, and the host's
// reading of them, fail for a while and then work again.
//
// The tests run as root, for whom neither permissions nor a read-only bit
// stop a write, and mounting a small full file system needs privileges.
// So the folder is moved aside and a plain file named Temp takes its place:
// no process, root included, can create or read a file below it. Open
// connections (the host link among them) are not touched by that, as they
// would not be by a full disk.
#include "FaultFixture.h"
#include "support/HostLooksAway.h"

#include <QDir>

namespace {

struct TempFolderFaultE2E : FaultFixture {
    void beginOutage()
    {
        ASSERT_TRUE(QDir().rename(folder.file("Temp"), folder.file("Temp.aside")));
        folder.write("Temp", "a file where the folder was");
    }
    void endOutage()
    {
        ASSERT_TRUE(QFile::remove(folder.file("Temp")));
        ASSERT_TRUE(QDir().rename(folder.file("Temp.aside"), folder.file("Temp")));
    }
    qsizetype writeFailures() const { return errorFile().count("Error 76 (Path not found) in procedure ParseKVNMessages"); }
    bool hostRecorded(const QByteArray& text) { return recordedTexts(*host).contains(text); }
};

TEST_F(TempFolderFaultE2E, AnUnwritableTempGivesErrorLinesNotACrashAndEverythingFlowsAgainWhenItIsBack)
{
    useNodes(1, 1);
    startBrennorWithHost();
    auto module = startModules("1");
    // An event handed over while the host looks away, so the host first
    // meets its file while Temp is gone.
    ASSERT_TRUE(HostLooksAway(*host, 1.5));
    module->say(fire(1, "BEFORE"));
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*module).contains("BEFORE"); }));
    beginOutage();

    ASSERT_TRUE(host->waitForLine("HELD 0 NTX:", 30000)) << host->lines().join('\n').constData();
    for (int i = 0; i < 3; ++i)
        module->say(fire(1, "DURING" + QByteArray::number(i)));
    ASSERT_TRUE(PumpUntil([&] { return writeFailures() == 3; }, 30000)) << errorFile().constData();
    EXPECT_EQ(brennor->process().state(), QProcess::Running);

    endOutage();
    module->say(fire(1, "AFTER"));
    EXPECT_TRUE(PumpUntil([&] { return hostRecorded("BEFORE") && hostRecorded("AFTER"); }, 30000))
        << host->lines().join('\n').constData();
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
}

// A module sends again, after a while, an event it got no acknowledgement
// for, so an event whose record could not be written must not be
// acknowledged: then it is sent again and nothing is lost.
TEST_F(TempFolderFaultE2E, NoEventIsAcknowledgedThatCouldNotBeWrittenSoNoneIsLost)
{
    useNodes(1, 1);
    startBrennorWithHost();
    auto module = startModules("1");
    beginOutage();
    const QByteArrayList during = {"DURING0", "DURING1", "DURING2"};
    for (const QByteArray& text : during)
        module->say(fire(1, text));
    ASSERT_TRUE(PumpUntil([&] { return writeFailures() == 3; }, 30000)) << errorFile().constData();
    PumpFor(300);
    endOutage();

    for (const QByteArray& text : during) {
        if (!acknowledgedTexts(*module).contains(text))
            module->say(fire(1, text));
    }
    ASSERT_TRUE(PumpUntil([&] { return acknowledgements(*module) == during.size(); }, 30000));
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledgedTexts(*module), {host.get()}).isEmpty(); }, 30000))
        << show(missing(acknowledgedTexts(*module), {host.get()}));
}

} // namespace
