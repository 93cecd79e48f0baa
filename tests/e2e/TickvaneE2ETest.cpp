// The real Tickvane in a fresh program folder, fed as the host feeds it:
// request files dropped into \Temp. It must count, take each request once,
// and end itself when nothing is left.
#include "support/Pump.h"
#include "support/QtPrint.h"
#include "support/TestProcess.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
QString tickvaneProgram() { return TestBuildDir() + "/countdown/Tickvane"; }

QStringList requestsIn(const TempProgramFolder& folder)
{
    return QDir(folder.file("Temp")).entryList({"*.tickvane"}, QDir::Files);
}
} // namespace

TEST(TickvaneE2E, CountsDownTheRequestsAndEndsItselfWhenNoneIsLeft)
{
    EnsureApplication();
    TempProgramFolder folder;
    folder.write("Data/Eventtyp.qev", "[3]\r\nTickvaneTime=60\r\nTickvaneAlarmText=1\r\n[4]\r\nTickvaneQRV=1\r\n");
    folder.write("Temp/Tickvane.tickvane",
                 "[Alarm]\r\nEventNumber=11\r\nEventTypeHandle=3\r\nAlarm=True\r\nEventText=Zone 1\r\n");
    TestProcess program(tickvaneProgram());
    QProcess& tickvane = program.process();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEK1_HOME", folder.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tickvane.setProcessEnvironment(env);
    tickvane.start();
    ASSERT_TRUE(tickvane.waitForStarted(WaitMs(30000)));
    const auto running = [&] { return tickvane.state() != QProcess::NotRunning; };

    // A dual-stage alarm and a stray file beside it; both alarms count.
    folder.write("Temp/1.tickvane", "[Alarm]\r\nEventNumber=12\r\nEventTypeHandle=4\r\nAlarm=True\r\n");
    folder.write("Temp/note.tickvane", "not a request");
    EXPECT_TRUE(PumpUntil([&] { return requestsIn(folder) == QStringList{"note.tickvane"}; }, 30000))
        << requestsIn(folder).join(' ').toStdString();
    PumpFor(1500);
    EXPECT_TRUE(running());

    // The host resets one and the operator accepts the other.
    folder.write("Temp/2.tickvane", "[Alarm]\r\nEventNumber=11\r\nAlarm=False\r\n");
    folder.write("Temp/3.tickvane", "[Alarm]\r\nAccept=YES\r\nEventNumber=12\r\n");
    ASSERT_TRUE(program.waitForEnd(8000));
    EXPECT_EQ(tickvane.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tickvane.exitCode(), 0);
    EXPECT_EQ(folder.read("Tickvane.ini"), "[Position]\r\nTop=200\r\nLeft=200\r\n");
    EXPECT_EQ(requestsIn(folder), QStringList{"note.tickvane"});
    const QByteArray errors = folder.read("System/Tickvane.err");
    EXPECT_TRUE(errors.contains("Temp\\note.tickvane skipped")) << errors.constData();
    EXPECT_EQ(errors.count('\n'), 1) << errors.constData();
}
