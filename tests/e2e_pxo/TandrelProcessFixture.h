#pragma once
// The real Tandrel, the host simulator and the PXO node simulator in a
// fresh program folder, seen only as a host and the nodes would see them.
#include "common/Settings.h"
#include "support/ConnectionFlood.h"
#include "support/LoopbackPorts.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"
#include "support/TestProcess.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <memory>

struct TandrelProcessFixture : ::testing::Test {
    // Node 3 at 127.0.0.2 and node 4 at 127.0.0.3; host base 100.
    TandrelProcessFixture()
    {
        EnsureApplication();
        port = FreeLoopbackPorts(1, QHostAddress::Any);
        folder.write("PXOMan.ini", "[SetUp]\r\nZekAddress=100\r\nPort=" + QByteArray::number(port)
                                       + "\r\nDebug=1\r\nLocText=1\r\nNodeTimeOut=3\r\n");
        folder.write("TCPv2.nod", "Node,IP Address,IP Address,IP Address,IP Address,Location,Status,Messages\r\n"
                                  "3,127,0,0,2,\"Lobby, floor 1\",,\r\n4,127,0,0,3,Yard,,\r\n");
    }

    // Nodes 1..count at 127.0.0.2 onwards instead, their command ports on
    // `nodePort`; `settings` rewrites the set-up with more lines.
    void useNumberedNodes(int count)
    {
        nodePort = FreeLoopbackPorts(1, QHostAddress::Any);
        QByteArray table = "Node,IP Address,IP Address,IP Address,IP Address,Location,Status,Messages\r\n";
        for (int n = 1; n <= count; ++n)
            table += QByteArray::number(n) + ",127,0,0," + QByteArray::number(n + 1) + ",Node " + QByteArray::number(n)
                + ",,\r\n";
        folder.write("TCPv2.nod", table);
        settings("");
    }
    static QByteArray address(int node) { return "127.0.0." + QByteArray::number(node + 1); }
    void settings(const QByteArray& extra)
    {
        folder.write("PXOMan.ini", "[SetUp]\r\nZekAddress=100\r\nPort=" + QByteArray::number(port) + "\r\nNodePort="
                                       + QByteArray::number(nodePort) + "\r\nDebug=1\r\nNodeTimeOut=60\r\n" + extra);
    }

    static QString buildDir()
    {
        const QString dir = qEnvironmentVariable("ZEK1_BUILD_DIR");
        return dir.isEmpty() ? QCoreApplication::applicationDirPath() + "/.." : dir;
    }

    // handles: the most the program may hold open; 0 for the usual limit.
    std::unique_ptr<TestProcess> start(const QString& program, const QStringList& arguments, int handles = 0)
    {
        auto process = std::make_unique<TestProcess>(buildDir() + program);
        if (handles > 0)
            LimitHandles(process->process(), handles);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", folder.path());
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM"); // no display: Tandrel goes offscreen itself
        process->process().setProcessEnvironment(env);
        process->process().setArguments(arguments);
        process->process().start();
        EXPECT_TRUE(process->process().waitForStarted(WaitMs(30000)));
        return process;
    }

    // The host on Tandrel's channel 0, then Tandrel, until its offset notice is acknowledged.
    void startHostAndTandrel()
    {
        host = start("/tools/zek1host/zek1host", {"--home", folder.path(), "--channel", "0=701", "--poll-ms", "50",
                                                  "--quiet-polls"});
        ASSERT_TRUE(host->waitForLine("READY")) << host->lines().join('\n').constData();
        tandrel = start("/PXO_NWM/Tandrel", {});
        ASSERT_TRUE(host->waitForLine("ACK 0 MAK:VQ7:NWMOFFSET")) << host->lines().join('\n').constData();
        ASSERT_TRUE(PumpUntil([&] { return listening(); }, 30000));
    }

    std::unique_ptr<TestProcess> startNodes(const QString& nodes, const QStringList& extra = {})
    {
        auto sim = start("/tools/pxonode/pxonode",
                         QStringList{"--port", QString::number(port), "--nodes", nodes} + extra);
        return sim;
    }

    // The node polls once a second for that many seconds (the status pass
    // runs every 5.3 s, so a single poll may be older than the time-out).
    static void keepPolling(TestProcess& nodes, const QByteArray& address, int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            nodes.say("pol " + address);
            nodes.say("wait 1");
        }
    }

    bool listening() const
    {
        QTcpServer probe;
        return !probe.listen(QHostAddress::Any, quint16(port));
    }

    QByteArray errors() const { return folder.read("System/PXONWM.Err"); }
    QByteArray debugLog() const { return folder.read("System/PXO.log"); }

    int countLines(TestProcess& p, const QByteArray& start) const
    {
        int n = 0;
        for (const QByteArray& line : p.lines())
            n += line.startsWith(start);
        return n;
    }

    TempProgramFolder folder;
    int port = 0;
    int nodePort = 0;
    std::unique_ptr<TestProcess> host, tandrel;
};
