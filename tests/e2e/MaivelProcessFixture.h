#pragma once
// The real Maivel beside the host simulator in a fresh program folder, seen
// as the host and a mail server see it: the simulator's event lines,
// Maivel's logs and what reached the server. The programs' rule timers run
// a hundred times faster (ZEK1_TIMER_SCALE), so a minute is 600 ms, unless
// a test sets timerScale.
#include "support/Pump.h"
#include "support/QtPrint.h"
#include "support/SlowDisk.h"
#include "support/TempProgramFolder.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>
#include <memory>

struct MaivelProcessFixture : ::testing::Test {
    static constexpr char StartedLine[] = R"(LOG 0 kind=9 op=3 "EML NWM started)";
    static constexpr char FailureInput[] = "SMTP Connection Failure";

    MaivelProcessFixture() { EnsureApplication(); }

    // DAVUdi.ini for the server on 127.0.0.1:port, debug logs on,
    // SmtpTimeout `smtpTimeout` minutes; `extra` adds [Email] keys.
    void settings(int port, const QByteArray& extra = "SMTPAuthorisation=0\r\nTLSPrivacy=0\r\n")
    {
        folder.write("DAVUdi.ini", "[SetUp]\r\nDebug=1\r\nZekAddress=40\r\n[Email]\r\nSMTPServer=127.0.0.1\r\nSMTPPort="
                                       + QByteArray::number(port) + "\r\nFrom=maivel@site.org\r\nSmtpTimeout=" + smtpTimeout + "\r\n" + extra);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", folder.path());
        env.insert("ZEK1_TIMER_SCALE", timerScale);
        // The sealed password's key stays in the test's folder.
        env.insert("ZEK1_MACHINE_KEY", folder.file("keys/machine.key"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        return env;
    }

    // The host simulator on channel 0 for Maivel, polling every 50 ms.
    void startHost()
    {
        host = std::make_unique<TestProcess>(TestBuildDir() + "/tools/zek1host/zek1host");
        host->process().setArguments({"--home", folder.path(), "--channel", "0=507", "--poll-ms", "50", "--quiet-polls"});
        host->process().setProcessEnvironment(environment());
        host->process().start();
        ASSERT_TRUE(host->waitForLine("READY")) << host->lines().join('\n').constData();
    }

    // Maivel started and linked: the host printed its start line.
    void startMaivel()
    {
        const qsizetype from = host->lines().size();
        maivel = std::make_unique<TestProcess>(TestBuildDir() + "/EML_NWM/Maivel");
        QProcessEnvironment env = environment();
        if (!slowDiskSettings.isEmpty())
            slowDisk.Preload(env, TestBuildDir(), slowDiskSettings);
        maivel->process().setProcessEnvironment(env);
        maivel->process().start();
        ASSERT_TRUE(PumpUntil([&] { return host->indexOf(StartedLine, from) >= 0; }, 30000))
            << host->lines().join('\n').constData();
    }

    void startHostAndMaivel()
    {
        startHost();
        startMaivel();
    }

    // The host's "EMX:" record of an event, each of its 16 fields followed
    // by byte 0xCA; every record has a time of its own, as Maivel takes a
    // host text only when its label changes.
    QByteArray eventRecord(const QByteArray& text)
    {
        const QByteArrayList fields = {"05/11/2012", "09:" + QByteArray::number(++events % 60).rightJustified(2, '0'),
                                       text, "16777215", "255", "Main Hall", "1-3-6/0", "", "North Wing",
                                       "", "", "", "", "", "", ""};
        return "EMX:" + fields.join("\\xCA") + "\\xCA";
    }

    // Sends the event and waits for Maivel's answer to it.
    void sendEvent(const QByteArray& text)
    {
        const QByteArray command = eventRecord(text);
        const qsizetype from = host->lines().size();
        host->say("send 0 " + command);
        ASSERT_TRUE(PumpUntil([&] { return host->indexOf("REPLY 0 NAK:" + command, from) >= 0; }, 30000))
            << host->lines().join('\n').constData();
    }

    // Host records of the supervision's input (node 40, zone 0, input 2,
    // type 15), raised or cleared.
    static qsizetype failureLines(TestProcess& zek1, bool raised)
    {
        qsizetype n = 0;
        for (const QByteArray& line : zek1.lines())
            if (line.startsWith(QByteArray("LOG 0 kind=1 input=40-0-2/15 active=") + (raised ? "1" : "0"))
                && line.contains(FailureInput))
                ++n;
        return n;
    }
    qsizetype failureLines(bool raised) { return failureLines(*host, raised); }

    QByteArray debugLog() const { return folder.read("System/EML.log"); }
    QByteArray trace() const { return folder.read("System/EMLTrace.Log"); }
    QByteArray errors() const { return folder.read("System/EMLNWM.Err"); }

    // Whether the debug log has a log-out after the last `line`.
    bool loggedOutAfter(const QByteArray& line) const
    {
        const QByteArray log = debugLog();
        const qsizetype at = log.lastIndexOf(line);
        return at >= 0 && log.indexOf("Logout OK", at) > at;
    }

    TempProgramFolder folder;
    // The slow disk (tools/slowdisk) preloaded into Maivel with these
    // settings; none: no preload.
    QMap<QString, QString> slowDiskSettings;
    SlowDisk slowDisk;
    std::unique_ptr<TestProcess> host, maivel;
    int events = 0;
    QString timerScale = "0.01"; // a test may run the timers less fast
    QByteArray smtpTimeout = "2"; // minutes without the server before its alarm
};
