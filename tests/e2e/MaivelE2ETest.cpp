// Maivel started as a program beside the host simulator: the link made on
// the host's INIT, event records queued for the right groups and
// recipients, repeats and filters, the shutdown flag, and the queue kept
// across a restart, seen through the host's lines and Maivel's debug log.
#include "support/Pump.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"
#include "support/TestProcess.h"

#include <QFile>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct MaivelE2E : ::testing::Test {
    MaivelE2E()
    {
        EnsureApplication();
        folder.write("DAVUdi.ini", "[SetUp]\r\nDebug=1\r\n[Email]\r\nMultiple=5\r\n");
        folder.write("EmailDat/Email.Dat", "[3]\r\nName=Fire team\r\nEnabled=True\r\n[5]\r\nName=Faults\r\nEnabled=1\r\n"
                                           "[7]\r\nName=Not tests\r\nEnabled=1\r\n[9]\r\nName=Off\r\nEnabled=0\r\n");
        folder.write("EmailDat/Email.003", "[Options]\r\nFilter=+FIRE,ZONE1\r\nBCC=1\r\n[Email]\r\nADDR001=no address\r\n"
                                           "ADDR003=chief@site.org\r\nADDR004=deputy@site.org\r\n");
        folder.write("EmailDat/Email.005", "[Options]\r\nFilter=fault\r\n[Email]\r\nADDR001=faults@site.org\r\n");
        folder.write("EmailDat/Email.007", "[Options]\r\nFilter=-TEST\r\n[Email]\r\nADDR001=ops@site.org\r\n"
                                           "ADDR002=desk@site.org\r\nADDR003=night@site.org\r\n");
        folder.write("EmailDat/Email.009", "[Email]\r\nADDR001=off@site.org\r\n");
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", folder.path());
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM"); // Maivel finds no display and goes offscreen itself
        return env;
    }

    TestProcess& startHost()
    {
        host = std::make_unique<TestProcess>(TestBuildDir() + "/tools/zek1host/zek1host");
        host->process().setArguments({"--home", folder.path(), "--channel", "0=507", "--poll-ms", "100", "--quiet-polls"});
        host->process().setProcessEnvironment(environment());
        host->process().start();
        EXPECT_TRUE(host->waitForLine("READY")) << host->lines().join('\n').constData();
        return *host;
    }

    std::unique_ptr<TestProcess> startMaivel()
    {
        auto maivel = std::make_unique<TestProcess>(TestBuildDir() + "/EML_NWM/Maivel");
        maivel->process().setProcessEnvironment(environment());
        maivel->process().start();
        EXPECT_TRUE(maivel->process().waitForStarted(WaitMs(30000)));
        return maivel;
    }

    // Maivel started and linked on the host's INIT, its start-up lines taken.
    std::unique_ptr<TestProcess> startLinkedMaivel(qsizetype from = 0)
    {
        auto maivel = startMaivel();
        EXPECT_TRUE(PumpUntil([&] { return host->indexOf(R"(LOG 0 kind=9 op=3 "EML NWM started [v2.0.7]")", from) >= 0; },
                              30000))
            << host->lines().join('\n').constData();
        return maivel;
    }

    // "send 0 EMX:..." with the event text, location and node text in a
    // 16-field record, each field followed by byte 0xCA.
    static QByteArray emx(const QByteArray& time, const QByteArray& text, const QByteArray& location = "Hall",
                          const QByteArray& node = "N1")
    {
        const QByteArrayList fields = {"05/11/2012", time, text, "16777215", "65535", location, "1-3-6/0", "",
                                       node, "", "", "", "", "", "", ""};
        return "EMX:" + fields.join("\\xCA") + "\\xCA";
    }

    // Sends the record and waits for its reply. Each record has its own
    // time: Maivel takes a host text only when its label changes.
    void sendEvent(const QByteArray& text)
    {
        const QByteArray command = emx("09:" + QByteArray::number(++events).rightJustified(2, '0'), text);
        const qsizetype from = host->lines().size();
        host->say("send 0 " + command);
        EXPECT_TRUE(PumpUntil([&] { return host->indexOf("REPLY 0 NAK:" + command, from) >= 0; }, 30000))
            << host->lines().join('\n').constData();
    }

    QByteArray debugLog() const { return folder.read("System/EML.log"); }
    QByteArrayList queuedLines() const
    {
        QByteArrayList lines;
        for (const QByteArray& line : debugLog().split('\n'))
            if (line.contains(" : Queued for group "))
                lines << line.mid(line.indexOf(" : Queued") + 3).trimmed();
        return lines;
    }

    TempProgramFolder folder;
    std::unique_ptr<TestProcess> host;
    int events = 0;
};

TEST_F(MaivelE2E, TheHostsInitLinksAndEventsAreQueuedForTheirGroups)
{
    TestProcess& zek1 = startHost();
    auto maivel = startLinkedMaivel();
    const QByteArrayList lines = zek1.lines();
    const qsizetype init = zek1.indexOf("INIT 0"), link = zek1.indexOf("LINK 0 up");
    const qsizetype first = zek1.indexOf(R"(LOG 0 kind=9 op=3 "EMLNWM NWM started [v2.0.7]")");
    const qsizetype offset = zek1.indexOf("ENTRY 0 VQ7:NWMOFFSET");
    EXPECT_TRUE(init >= 0 && init < link && link < first && first < offset) << lines.join('\n').constData();

    sendEvent("DEVICE IN FIRE");
    EXPECT_EQ(queuedLines(), (QByteArrayList{
                                 "Queued for group 3: To chief@site.org Cc  Bcc deputy@site.org Subject ZEK1 Event: DEVICE IN FIRE",
                                 "Queued for group 7: To ops@site.org Cc desk@site.org, night@site.org Bcc  Subject ZEK1 Event: DEVICE IN FIRE"}))
        << debugLog().constData();
    EXPECT_TRUE(debugLog().contains("Invalid email address: no address"));

    // The same text again within 5 s is refused; another text is not.
    sendEvent("DEVICE IN FIRE");
    EXPECT_EQ(debugLog().count("Multiple Event Filtered: DEVICE IN FIRE"), 1);
    EXPECT_EQ(queuedLines().size(), 2);

    // "+FIRE,ZONE1": the plain word plays no part; "-TEST" keeps tests out.
    sendEvent("FAULT ZONE1");
    sendEvent("FIRE ZONE 2 TEST");
    const QByteArrayList queued = queuedLines();
    ASSERT_EQ(queued.size(), 5) << debugLog().constData();
    EXPECT_TRUE(queued[2].startsWith("Queued for group 5:") && queued[2].endsWith("FAULT ZONE1"));
    EXPECT_TRUE(queued[3].startsWith("Queued for group 7:") && queued[3].endsWith("FAULT ZONE1"));
    EXPECT_TRUE(queued[4].startsWith("Queued for group 3:") && queued[4].endsWith("FIRE ZONE 2 TEST"));
    EXPECT_EQ(debugLog().count("Queued for group 9"), 0);

    // An unknown "EML:" verb is logged to the host and answered.
    zek1.say("send 0 EML:SETUPHIDE");
    EXPECT_TRUE(zek1.waitForLine(R"(LOG 0 kind=10 op=0 "??[EMLNWM] From ZEK1: EML:SETUPHIDE")"));
    EXPECT_TRUE(zek1.waitForLine("REPLY 0 NAK:EML:SETUPHIDE"));
}

TEST_F(MaivelE2E, ARestartKeepsTheQueue)
{
    startHost();
    auto maivel = startLinkedMaivel();
    sendEvent("DEVICE IN FIRE");
    ASSERT_EQ(queuedLines().size(), 2);

    const qsizetype before = host->lines().size();
    host->say("send 0 NWM:END");
    ASSERT_TRUE(maivel->waitForEnd(30000));
    EXPECT_EQ(host->indexOf("REPLY 0 NAK:NWM:END", before), -1);
    // The host's item still holds the END a new link would read first.
    host->say("send 0 ?0");

    auto again = startLinkedMaivel(before);
    EXPECT_TRUE(debugLog().contains("Email queue reloaded: 2 e-mail(s) kept from the last run")) << debugLog().constData();
}

TEST_F(MaivelE2E, TheShutdownFlagEndsMaivelAndASecondCopyEndsAtOnce)
{
    startHost();
    auto maivel = startLinkedMaivel();
    auto second = startMaivel();
    ASSERT_TRUE(second->waitForEnd(30000));
    EXPECT_EQ(second->process().exitCode(), 0);
    EXPECT_EQ(maivel->process().state(), QProcess::Running);

    folder.write("Temp/co49430.qgf", "");
    ASSERT_TRUE(maivel->waitForEnd(30000));
    EXPECT_TRUE(QFile::exists(folder.file("Temp/co49430.qgf"))) << "the host's flag stays";
}

} // namespace
