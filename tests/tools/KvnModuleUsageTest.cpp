// The module simulator explains itself to a newcomer.
#include "support/Pump.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Uses ZEK1_BUILD_DIR when it is set, otherwise the folder above this test program's own, and adds
// the simulator's path below it.
QString ModuleBinary()
{
    EnsureApplication();
    QString build = qEnvironmentVariable("ZEK1_BUILD_DIR");
    if (build.isEmpty())
        build = QCoreApplication::applicationDirPath() + "/..";
    return build + "/tools/kvnmodule/kvnmodule";
}

TEST(KvnModuleUsage, HelpPrintsTheUsageAndEnds)
{
    QProcess module;
    module.start(ModuleBinary(), {"--help"});
    ASSERT_TRUE(module.waitForFinished(WaitMs(30000)));
    EXPECT_EQ(module.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(module.exitCode(), 0);
    const QByteArray usage = module.readAllStandardOutput();
    // Each word only has to appear somewhere in standard output; when one is missing, the failure
    // shows that word and the whole usage.
    for (const char* word : {"Usage: kvnmodule", "--port", "--modules", "--listen", "--answer", "--script", "--stay",
                             "docs/kvnmodule.md"})
        EXPECT_TRUE(usage.contains(word)) << word << "\n" << usage.constData();
}

} // namespace
