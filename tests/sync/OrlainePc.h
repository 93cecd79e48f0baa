#pragma once
// A real Orlaine as one PC of a site runs it: a program folder of its own,
// the site's log-in, its FTP server on its own loopback address (or on
// every address, as a site's default set-up has it), verbose logging. It can be started again after it ended or was killed.
#include "support/Pump.h"
#include "support/SlowDisk.h"
#include "support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

struct OrlainePc {
    static constexpr char User[] = "site";
    static constexpr char Password[] = "Sesame-42";

    QByteArray address; // where the other PCs reach it, and it sends from
    bool everyAddress = false; // its server listens on every address
    QTemporaryDir home;
    std::unique_ptr<TestProcess> program;
    // The slow disk (tools/slowdisk) preloaded with these settings; none:
    // no preload.
    QMap<QString, QString> slowDiskSettings;
    SlowDisk slowDisk;

    QString file(const QString& relative) const { return home.path() + '/' + relative; }
    void write(const QString& relative, const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(file(relative)).absolutePath());
        QFile f(file(relative));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    QByteArray read(const QString& relative) const
    {
        QFile f(file(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray log() const { return read("System/Orlaine.log"); }
    QByteArray errors() const { return read("System/Orlaine.err"); }

    // sync.ini for a site whose servers listen on `port`; the PCs named
    // take this one's analog history logs.
    void setUp(quint16 port, const QByteArrayList& remotes = {})
    {
        write("sync.ini", "[Options]\r\nVerboseLogging=1\r\n[FTP]\r\nFtpUser=" + QByteArray(User) + "\r\nFtpPassword="
                              + Password + "\r\nPort=" + QByteArray::number(port) + "\r\nServerAddress=" + (everyAddress ? QByteArray() : address)
                              + "\r\n");
        QByteArray list;
        for (qsizetype i = 0; i < remotes.size(); ++i)
            list += "[" + QByteArray::number(i + 1) + "]\r\nName=" + remotes[i] + "\r\nDisabled=ENABLED\r\n";
        if (!list.isEmpty())
            write("System/Tcpr.dat", list);
        QDir(home.path()).mkpath("Temp");
    }
    void start()
    {
        program = std::make_unique<TestProcess>(TestBuildDir() + "/sync/Orlaine");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", home.path());
        env.insert("ZEK1_MACHINE_KEY", file("machine.key"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (!slowDiskSettings.isEmpty())
            slowDisk.Preload(env, TestBuildDir(), slowDiskSettings);
        program->process().setProcessEnvironment(env);
        program->process().start();
        ASSERT_TRUE(program->process().waitForStarted(WaitMs(30000)));
    }
    // Started, and its server taking log-ins.
    void startServing()
    {
        const qsizetype before = log().count("Server Start");
        start();
        ASSERT_TRUE(PumpUntil([&] { return log().count("Server Start") > before; }, 30000)) << log().constData();
    }
    bool running() const { return program && program->process().state() == QProcess::Running; }
    qint64 pid() const { return program ? program->process().processId() : 0; }
    // Ends it as a crash or kill -9 would.
    void killHard()
    {
        program->process().kill();
        EXPECT_TRUE(program->waitForEnd(30000));
    }
    // The host's shutdown flag, and the end it brings.
    void stop()
    {
        write("Temp/co49430.qgf", "");
        EXPECT_TRUE(program->waitForEnd(60000));
        QFile::remove(file("Temp/co49430.qgf"));
    }
};
