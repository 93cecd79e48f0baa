#pragma once
// The real Brennor and the real host simulator in a fresh program folder,
// seen only as a host would see them: the simulator's event lines, the
// host's files and the listening ports.
#include "common/Settings.h"
#include "support/LoopbackPorts.h"
#include "support/Pump.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"
#include "support/TestProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

struct BrennorProcessFixture : ::testing::Test {
    // `folderName` as for TempProgramFolder.
    explicit BrennorProcessFixture(const QString& folderName = {}) : folder(folderName)
    {
        port = FreeLoopbackPorts(2, QHostAddress::Any); // its two listeners
        folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\n");
    }

    static QString buildDir() { return TestBuildDir(); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", folder.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    // The host simulator for channel 0 (or the channel=type given),
    // polling every 100 ms; its script comes through say().
    TestProcess& startHost(const QString& channel = "0=702")
    {
        host = std::make_unique<TestProcess>(hostProgram);
        host->process().setArguments({"--home", folder.path(), "--channel", channel, "--poll-ms", "100", "--quiet-polls"});
        host->process().setProcessEnvironment(environment());
        host->process().start();
        EXPECT_TRUE(host->waitForLine("READY")) << host->lines().join('\n').constData();
        return *host;
    }

    std::unique_ptr<TestProcess> startBrennor(const QStringList& arguments = {})
    {
        auto brennor = std::make_unique<TestProcess>(brennorProgram);
        brennor->process().setArguments(arguments);
        brennor->process().setProcessEnvironment(environment());
        brennor->process().start();
        EXPECT_TRUE(brennor->process().waitForStarted(WaitMs(30000)));
        return brennor;
    }

    QByteArray ini(const char* file, const char* section, const char* key) const
    {
        return ReadFromIniFile(section, key, "<missing>", file);
    }
    QByteArray errorFile() const { return folder.read("System/KVNNWM.Err"); }
    bool startupComplete() const { return errorFile().contains("KVN NWM started"); }

    QStringList transferFiles() const
    {
        return QDir(folder.file("Temp")).entryList({"*.KVN"}, QDir::Files);
    }

    // Every file and folder below the program folder with its contents.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files[path] = QFileInfo(path).isDir() ? QByteArray("<dir>")
                                                  : folder.read(QDir(folder.path()).relativeFilePath(path));
        }
        return files;
    }

    // Before the members below: the build folder is the test program's, and
    // a temporary folder is named after it.
    bool application = (EnsureApplication(), true);
    TempProgramFolder folder;
    // The programs as built; an installed copy can stand in.
    QString brennorProgram = buildDir() + "/KVN_NWM/Brennor";
    QString hostProgram = buildDir() + "/tools/zek1host/zek1host";
    int port = 0;
    std::unique_ptr<TestProcess> host;
};
