// A FIFO put at the name of a file Brennor reads (the host's channel file,
// a node file) must not hold it: it says what it found, goes on serving the
// modules, takes its channel once the real file is back, and ends on a
// termination signal.
#include "FaultFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <sys/stat.h>

namespace {

struct IrregularFilesE2E : FaultFixture {
    void makeFifo(const QString& relative)
    {
        QFile::remove(folder.file(relative));
        ASSERT_EQ(::mkfifo(QFile::encodeName(folder.file(relative)).constData(), 0666), 0);
    }
    // The error file's refusal of the FIFO at the file.
    bool fifoSaid(const QByteArray& name) const
    {
        return errorFile().contains(name + " is a FIFO, not a regular file: not read");
    }
    // The module's poll is answered: the program is not held.
    static bool answered(TestProcess& modules, const QByteArray& node)
    {
        modules.say("send " + node + " POL");
        return modules.waitForLine("RX " + node + " PAK|");
    }
    // The termination signal is served by the program's loop, at once.
    static void expectEndsOnTermination(TestProcess& program)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        program.process().terminate();
        ASSERT_TRUE(program.waitForEnd(10000)) << "still running after the termination signal";
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
        EXPECT_LT(elapsed.elapsed(), WaitMs(5000));
    }
    // The host assigns channel 0; a fire of node 1 reaches it.
    void expectLinkAndFire(TestProcess& modules, const QByteArray& text)
    {
        startQuickHost();
        ASSERT_TRUE(host->waitForLine("LINK 0 up", 60000)) << host->lines().join('\n').constData();
        modules.say(fire(1, text));
        EXPECT_TRUE(PumpUntil([&] { return recordedTexts(*host).contains(text); }, 30000))
            << host->lines().join('\n').constData();
        // Its ACK leaves once the record is safe, which may be a moment
        // after the host read it.
        EXPECT_TRUE(PumpUntil([&] { return acknowledgedTexts(modules).contains(text); }, 30000))
            << modules.lines().join('\n').constData();
    }
};

TEST_F(IrregularFilesE2E, AFifoAtTheChannelFileAtStartHoldsNothingAndTheRealFileBringsTheChannel)
{
    useNodes(1, 1);
    makeFifo("Temp/Current.Nwm");
    brennor = startBrennor();
    ASSERT_TRUE(PumpUntil([&] { return startupComplete() && fifoSaid("Current.Nwm"); }, 30000))
        << errorFile().constData();
    auto modules = startModules("1");
    EXPECT_TRUE(answered(*modules, "1")) << modules->lines().join('\n').constData();

    ASSERT_TRUE(QFile::remove(folder.file("Temp/Current.Nwm")));
    expectLinkAndFire(*modules, "FIRE-AFTER-FIFO");
    expectEndsOnTermination(*brennor);
}

TEST_F(IrregularFilesE2E, AFifoPutAtTheChannelFileWhileItWaitsHoldsNothing)
{
    useNodes(1, 1);
    brennor = startBrennor();
    ASSERT_TRUE(PumpUntil([&] { return startupComplete() && errorFile().contains("it waits for the host"); }, 30000))
        << errorFile().constData();
    // Its rewrite of the channel file takes the name once synced: the FIFO
    // goes there after it.
    ASSERT_TRUE(PumpUntil([&] { return QDir(folder.file("Temp")).entryList({"*.zek1-unfinished.*"}).isEmpty(); }, 30000));
    makeFifo("Temp/Current.Nwm");
    // Read again at the next look for the channel, and refused.
    ASSERT_TRUE(PumpUntil([&] { return fifoSaid("Current.Nwm"); }, 30000)) << errorFile().constData();
    auto modules = startModules("1");
    EXPECT_TRUE(answered(*modules, "1")) << modules->lines().join('\n').constData();

    ASSERT_TRUE(QFile::remove(folder.file("Temp/Current.Nwm")));
    expectLinkAndFire(*modules, "FIRE-AFTER-FIFO");
    // A look every few seconds: the error file counts them rather than
    // taking a line for each.
    EXPECT_LE(errorFile().count("is a FIFO"), 11) << errorFile().constData();
    expectEndsOnTermination(*brennor);
}

TEST_F(IrregularFilesE2E, AFifoAtANodeFileHoldsNothing)
{
    makeFifo("Data/00000.kvn");
    startBrennorWithHost();
    EXPECT_TRUE(fifoSaid("00000.kvn")) << errorFile().constData();
    auto modules = startModules("1");
    EXPECT_TRUE(answered(*modules, "1")) << modules->lines().join('\n').constData();
    modules->say(fire(1, "FIRE-BESIDE-FIFO"));
    EXPECT_TRUE(PumpUntil([&] { return recordedTexts(*host).contains("FIRE-BESIDE-FIFO"); }, 30000))
        << host->lines().join('\n').constData();
    expectEndsOnTermination(*brennor);
}

} // namespace
