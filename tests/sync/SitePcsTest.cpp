// The site's PCs as the receiving server knows them: the PCs of
// \System\Tcpr.dat by address at once, by host name once looked up.
#include "SyncFixture.h"
#include "support/Pump.h"
#include "sync/SitePcs.h"

namespace {

class SitePcsTest : public SyncFixture {
protected:
    SitePcsTest()
    {
        EnsureApplication();
        QObject::connect(&pcs, &SitePcs::updated, [this] { ++updates; });
    }
    bool has(const char* address) const { return pcs.Addresses().contains(QHostAddress(QString::fromLatin1(address))); }

    SitePcs pcs;
    int updates = 0;
};

// A name that does not resolve is reported once, however often it is
// looked up again; the others are known meanwhile. A PC taken off the list
// is forgotten at the next refresh.
TEST_F(SitePcsTest, NamesAreLookedUpAndOneThatDoesNotResolveIsReportedOnce)
{
    folder.write("System/Tcpr.dat", "[1]\r\nName=127.0.0.9\r\nDisabled=DISABLED\r\n"
                                    "[2]\r\nName=localhost\r\nDisabled=ENABLED\r\n"
                                    "[3]\r\nName=nopc.invalid\r\nDisabled=ENABLED\r\n");
    pcs.Refresh();
    EXPECT_TRUE(has("127.0.0.9")) << "an address needs no lookup";
    // The list read, then one answer for each of the two names.
    ASSERT_TRUE(PumpUntil([&] { return updates == 3; }, 60'000)) << updates;
    EXPECT_TRUE(has("127.0.0.1"));
    EXPECT_EQ(errorLog().count("nopc.invalid"), 1) << errorLog().constData();
    EXPECT_TRUE(errorLog().contains("\\System\\Tcpr.dat: the PC \"nopc.invalid\" does not resolve to an address ("))
        << errorLog().constData();

    pcs.Refresh();
    ASSERT_TRUE(PumpUntil([&] { return updates == 6; }, 60'000)) << updates;
    EXPECT_EQ(errorLog().count("nopc.invalid"), 1) << "reported once: " << errorLog().constData();

    folder.write("System/Tcpr.dat", "[1]\r\nName=127.0.0.9\r\nDisabled=DISABLED\r\n");
    pcs.Refresh();
    EXPECT_FALSE(has("127.0.0.1")) << "off the list";
    EXPECT_TRUE(has("127.0.0.9"));
}

} // namespace
