// Temp read-only while Brennor runs, as when the file system it is on
// remounted itself read-only after errors: no transfer file can be made
// until it is writable again.
#include "FaultFixture.h"

#include "platform/runtime/Paths.h"
#include "support/ReadOnlyFolder.h"

namespace {

struct ReadOnlyTempE2E : FaultFixture {
    // Brennor's standard error so far.
    QByteArray said()
    {
        standardError += brennor->process().readAllStandardError();
        return standardError;
    }
    QByteArray standardError;
};

// The events are not acknowledged, each with a line that gives the
// system's reason; the journal and the error file hear of the episode once,
// with that reason, and hear when records are safe again; the modules'
// repeats are then acknowledged and reach the host.
TEST_F(ReadOnlyTempE2E, EventsWaitForAWritableTempAndTheReasonIsSaidOnce)
{
    useNodes(1, 1);
    startBrennorWithHost();
    auto module = startModules("1");
    module->say(fire(1, "BEFORE"));
    // Handed over: the next record needs a new transfer file.
    ASSERT_TRUE(PumpUntil([&] { return recordedTexts(*host).contains("BEFORE"); }, 30000))
        << host->lines().join('\n').constData();

    ReadOnlyFolder temp(folder.file("Temp"));
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    const QByteArrayList during = {"DURING0", "DURING1", "DURING2"};
    for (const QByteArray& text : during)
        module->say(fire(1, text));
    const QByteArray perEvent = "Error 75 (Path/File access error: Read-only file system) in procedure ParseKVNMessages";
    ASSERT_TRUE(PumpUntil([&] { return errorFile().count(perEvent) == during.size(); }, 30000))
        << errorFile().constData();
    EXPECT_EQ(acknowledgements(*module), 1);
    const QByteArray episode = "Records cannot be made safe on disk: open of " + rt::PathBytes(folder.file("Temp"));
    // Standard error is read as it arrives: the line may follow the error file's.
    EXPECT_TRUE(PumpUntil([&] { return said().contains(episode); }, 30000)) << said().constData();
    EXPECT_EQ(said().count(episode), 1) << said().constData();
    EXPECT_TRUE(said().contains(" failed (Path/File access error: Read-only file system); what they hold is not acknowledged"))
        << said().constData();
    EXPECT_EQ(errorFile().count(episode), 1) << errorFile().constData();

    temp.MakeWritable();
    for (const QByteArray& text : during)
        module->say(fire(1, text));
    EXPECT_TRUE(PumpUntil([&] { return acknowledgements(*module) == during.size() + 1; }, 30000))
        << module->lines().join('\n').constData();
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledgedTexts(*module), {host.get()}).isEmpty(); }, 30000))
        << show(missing(acknowledgedTexts(*module), {host.get()}));
    EXPECT_TRUE(PumpUntil([&] { return said().contains("Records are safe on disk again"); }, 30000))
        << said().constData();
    EXPECT_EQ(said().count("Records are safe on disk again"), 1) << said().constData();
    EXPECT_EQ(errorFile().count("Records are safe on disk again"), 1) << errorFile().constData();
    EXPECT_EQ(said().count(episode), 1) << said().constData();
}

} // namespace
