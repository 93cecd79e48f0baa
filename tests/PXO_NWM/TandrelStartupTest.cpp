// Tandrel's start-up as its logs tell it.
#include "LoopbackNode.h"
#include "PXOFixture.h"

#include "PXO_NWM/Tandrel.h"
#include "common/Settings.h"
#include "support/Pump.h"

namespace {
// Fresh free ports for Port and NodePort, and debug on, are written before any Tandrel is built,
// so that Start reads them on loading.
struct TandrelStartupTest : PXOFixture {
    TandrelStartupTest()
    {
        EnsureApplication();
        WriteToIniFile("Setup", "Port", QByteArray::number(LoopbackNode::FreePort()), PXOSettingsFile);
        WriteToIniFile("Setup", "NodePort", QByteArray::number(LoopbackNode::FreePort()), PXOSettingsFile);
        WriteToIniFile("Setup", "Debug", "1", PXOSettingsFile);
    }
};
} // namespace

// Shutdown comes before the log is read. The start line must carry the "NWM" name once and never
// as "NWM NWM".
TEST_F(TandrelStartupTest, TheDebugLogNamesTheProgramOnceInItsStartLine)
{
    Tandrel tandrel{QStringList{"Tandrel"}};
    ASSERT_TRUE(tandrel.Start());
    tandrel.Shutdown();
    EXPECT_TRUE(debugLog().contains(": TCP v2 NWM started [v2.0.17] - Rev.")) << debugLog().constData();
    EXPECT_FALSE(debugLog().contains("NWM NWM"));
}
