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

#include <QElapsedTimer>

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

    // Every fire the module sent, by its text; one a module held back
    // behind an event not yet acknowledged (--wait-acks) counts from its
    // making.
    static QMap<QByteArray, FireTimes> Fires(TestProcess& modules, LineTimes& moduleTimes, TestProcess& zek1,
                                             LineTimes& hostTimes)
    {
        QMap<QByteArray, FireTimes> fires;
        QMap<QByteArray, QByteArray> sent; // "node|id" -> text
        const QByteArrayList moduleLines = modules.lines();
        for (qsizetype i = 0; i < moduleLines.size(); ++i) {
            const QByteArray& line = moduleLines[i];
            const QByteArrayList fields = line.mid(line.indexOf(' ', line.indexOf(' ') + 1) + 1).split('|');
            if ((line.startsWith("TX ") || line.startsWith("HELD ")) && fields.value(0) == "EVT") {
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

    // The times from each fire's sending to its record at the host; -1 for
    // one not recorded.
    static QList<qint64> HostLags(const QMap<QByteArray, FireTimes>& fires, const QByteArrayList& texts)
    {
        QList<qint64> lags;
        for (const QByteArray& text : texts) {
            const FireTimes& f = fires.value(text);
            lags << (f.recorded < 0 ? -1 : f.recorded - f.sent);
        }
        return lags;
    }

    // Sends each fire not yet acknowledged again, with its identifier,
    // afterMs (a second) after it was last sent.
    void repeatUnacknowledged(TestProcess& modules, qint64 afterMs = 1000)
    {
        const auto [sent, acknowledged] = moduleFires(modules);
        for (auto fire = sent.cbegin(); fire != sent.cend(); ++fire) {
            if (acknowledged.contains(fire.key()))
                continue;
            if (!lastSent.contains(fire.key())) {
                lastSent[fire.key()] = clock.elapsed();
            } else if (clock.elapsed() - lastSent[fire.key()] >= afterMs) {
                const QByteArrayList nodeAndId = fire.key().split('|');
                modules.say("reply " + nodeAndId[0] + " EVT " + nodeAndId[1] + ' ' +
                            fireFields(fire.value()).join(' '));
                lastSent[fire.key()] = clock.elapsed();
            }
        }
        unacknowledged = sent.size() - acknowledged.size();
    }

    // How many of `fires` the host has not recorded.
    qsizetype notRecorded(const QByteArrayList& fires) const
    {
        const QByteArrayList recorded = recordedTexts(*host);
        return std::count_if(fires.begin(), fires.end(), [&](const QByteArray& text) { return !recorded.contains(text); });
    }

    // How many of `fires` the host recorded more than once, counted once
    // it has recorded a last fire sent now: that one goes in a file after
    // every other, and the host takes the files in order, so a second
    // record of any fire would have come before it. False when the last
    // fire never came.
    bool countTwice(TestProcess& modules, const QByteArrayList& fires, qsizetype& twice)
    {
        modules.say(fire(1, "Last"));
        if (!PumpUntil([&] { return recordedTexts(*host).contains("Last"); }, 30000))
            return false;
        const QByteArrayList recorded = recordedTexts(*host);
        twice = std::count_if(fires.begin(), fires.end(), [&](const QByteArray& text) { return recorded.count(text) > 1; });
        return true;
    }

    QElapsedTimer clock;
    QMap<QByteArray, qint64> lastSent; // "node|id" -> ms on the clock
    qsizetype unacknowledged = 0;

    SlowDisk slowDisk;
};
