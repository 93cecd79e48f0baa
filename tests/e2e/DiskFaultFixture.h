#pragma once
// Brennor on a disk that hangs, followed fire by fire from the outside:
// when each fire left its module, when its record reached the host, when
// the host acknowledged (MAK) the transfer file holding it, and when the
// module had its ACK. The slow disk (tools/slowdisk), preloaded into
// Brennor, hangs its syncs while the test holds a hang.
#include "FaultFixture.h"

#include "support/FireTimes.h"
#include "support/LineTimes.h"
#include "support/SlowDisk.h"

struct DiskFaultFixture : FaultFixture {
    // The host polling every pollMs, then Brennor with the slow disk
    // preloaded: a sync that `settings` (ZEK1_SLOW_SYNC_MATCH, ...) choose
    // hangs while a hang is held, for ten minutes at most.
    void startOnSlowDisk(int pollMs, const QMap<QString, QString>& settings = {})
    {
        host = std::make_unique<TestProcess>(hostProgram);
        host->process().setArguments(
            {"--home", folder.path(), "--channel", "0=702", "--poll-ms", QString::number(pollMs), "--quiet-polls"});
        host->process().setProcessEnvironment(environment());
        host->process().start();
        ASSERT_TRUE(host->waitForLine("READY")) << host->lines().join('\n').constData();
        brennor = std::make_unique<TestProcess>(brennorProgram);
        QProcessEnvironment env = environment();
        slowDisk.Preload(env, buildDir(), settings);
        brennor->process().setProcessEnvironment(env);
        brennor->process().start();
        ASSERT_TRUE(brennor->process().waitForStarted(WaitMs(30000)));
        ASSERT_TRUE(host->waitForLine(StartedLine)) << host->lines().join('\n').constData();
    }

    // Every fire the module sent, by its text.
    static QMap<QByteArray, FireTimes> Fires(TestProcess& modules, LineTimes& moduleTimes, TestProcess& zek1,
                                             LineTimes& hostTimes)
    {
        QMap<QByteArray, FireTimes> fires;
        QMap<QByteArray, QByteArray> sent; // "node|id" -> text
        const QByteArrayList moduleLines = modules.lines();
        for (qsizetype i = 0; i < moduleLines.size(); ++i) {
            const QByteArray& line = moduleLines[i];
            const QByteArrayList fields = line.mid(line.indexOf(' ', 3) + 1).split('|');
            if (line.startsWith("TX ") && fields.value(0) == "EVT") {
                sent[fields.value(2) + '|' + fields.value(1)] = fields.value(13);
                if (fires[fields.value(13)].sent < 0)
                    fires[fields.value(13)].sent = moduleTimes.At(i);
            } else if (line.startsWith("RX ") && fields.value(0) == "ACK") {
                const QByteArray text = sent.value(fields.value(1) + '|' + fields.value(2));
                if (fires.contains(text) && fires[text].acknowledged < 0)
                    fires[text].acknowledged = moduleTimes.At(i);
            }
        }
        static const QRegularExpression text1(R"re(^RECORD \S+ EVENT .* text1="([^"]*)")re");
        ReadHostSide(zek1, hostTimes, [](const QByteArray& line) {
            return text1.match(QString::fromLatin1(line)).captured(1).toLatin1();
        }, fires);
        return fires;
    }

    SlowDisk slowDisk;
};
