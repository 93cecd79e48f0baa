#pragma once
// Brennor on a disk that fails or hangs, followed fire by fire from the
// outside: when each fire left its module, when its record reached the
// host, when the host acknowledged (MAK) the transfer file holding it, and
// when the module had its ACK. The slow disk (tools/slowdisk), preloaded
// into Brennor, hangs its syncs while the test holds a hang.
#include "FaultFixture.h"

#include "support/LineTimes.h"

#include <QTemporaryDir>
#include <algorithm>

struct FireTimes {
    qint64 sent = -1;
    qint64 recorded = -1;
    qint64 fileAcknowledged = -1; // the host's MAK of the file holding it
    qint64 acknowledged = -1;
};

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
        env.insert("LD_PRELOAD", buildDir() + "/tools/slowdisk/libzek1_slowdisk.so");
        env.insert("ZEK1_SLOW_SYNC_MS", "600000");
        env.insert("ZEK1_SLOW_SYNC_WHILE", hangFile());
        for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting)
            env.insert(setting.key(), setting.value());
        brennor->process().setProcessEnvironment(env);
        brennor->process().start();
        ASSERT_TRUE(brennor->process().waitForStarted(WaitMs(30000)));
        ASSERT_TRUE(host->waitForLine(StartedLine)) << host->lines().join('\n').constData();
    }
    QString hangFile() const { return hangFolder.path() + "/hang"; }
    void holdHang() { EXPECT_TRUE(QFile(hangFile()).open(QIODevice::WriteOnly)) << hangFile().toStdString(); }
    void endHang() { QFile::remove(hangFile()); }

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
        const QByteArray entry = "NTX:";
        const QByteArray mak = "MAK:NTX:";
        QMap<QByteArray, QByteArray> fileOf; // text -> the file it was read from
        QMap<QByteArray, qint64> makOf;      // file -> its first MAK
        QByteArray file;
        const QByteArrayList hostLines = zek1.lines();
        for (qsizetype i = 0; i < hostLines.size(); ++i) {
            const QByteArray& line = hostLines[i];
            const auto m = text1.match(QString::fromLatin1(line));
            if (line.startsWith("ENTRY ") && line.contains(' ' + entry))
                file = line.mid(line.indexOf(entry) + entry.size());
            else if (line.startsWith("ACK ") && line.contains(mak) && !makOf.contains(line.mid(line.indexOf(mak) + mak.size())))
                makOf[line.mid(line.indexOf(mak) + mak.size())] = hostTimes.At(i);
            else if (m.hasMatch() && fires.contains(m.captured(1).toLatin1()) && fires[m.captured(1).toLatin1()].recorded < 0) {
                fires[m.captured(1).toLatin1()].recorded = hostTimes.At(i);
                fileOf[m.captured(1).toLatin1()] = file;
            }
        }
        for (auto fire = fires.begin(); fire != fires.end(); ++fire)
            fire->fileAcknowledged = makOf.value(fileOf.value(fire.key()), -1);
        return fires;
    }

    // The median of the times; one not come counts as longer than any.
    static qint64 Median(QList<qint64> times)
    {
        if (times.isEmpty())
            return -1;
        for (qint64& t : times)
            if (t < 0)
                t = std::numeric_limits<qint64>::max();
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    QTemporaryDir hangFolder;
};
