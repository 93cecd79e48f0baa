#pragma once
// The slow disk (tools/slowdisk) preloaded into a program a test starts:
// the syncs its settings choose hang while the test holds a hang, and
// return as soon as it ends, or fail with EIO while the test fails them;
// otherwise they take the disk's own time.
#include <QFile>
#include <QMap>
#include <QProcessEnvironment>
#include <QTemporaryDir>

class SlowDisk {
public:
    // Adds the preload to env, with its settings (ZEK1_SLOW_SYNC_MATCH, ...).
    void Preload(QProcessEnvironment& env, const QString& buildDir, const QMap<QString, QString>& settings = {}) const
    {
        env.insert("LD_PRELOAD", buildDir + "/tools/slowdisk/libzek1_slowdisk.so");
        env.insert("ZEK1_SLOW_SYNC_MS", "0");
        env.insert("ZEK1_SLOW_SYNC_HOLD_FILE", hangFile());
        env.insert("ZEK1_SLOW_SYNC_FAIL_FILE", failFile());
        for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting)
            env.insert(setting.key(), setting.value());
    }
    bool Hold() const { return QFile(hangFile()).open(QIODevice::WriteOnly); }
    void End() const { QFile::remove(hangFile()); }
    bool FailSyncs() const { return QFile(failFile()).open(QIODevice::WriteOnly); }
    void MendSyncs() const { QFile::remove(failFile()); }

private:
    QString hangFile() const { return folder_.path() + "/hang"; }
    QString failFile() const { return folder_.path() + "/fail"; }

    QTemporaryDir folder_;
};
