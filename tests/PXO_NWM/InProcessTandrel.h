#pragma once
// Tandrel running in the test's process on free ports, its node file
// holding node 3 at 127.0.1.3 and node 4 at 127.0.1.4 (rows 1 and 2); a
// node connects to its server from its own loopback address. A test starts
// it once its hooks are in place.
#include "LoopbackNode.h"
#include "PXOFixture.h"

#include "PXO_NWM/Tandrel.h"
#include "common/Settings.h"
#include "support/Pump.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <memory>

struct InProcessTandrel : PXOFixture {
    InProcessTandrel()
    {
        port = LoopbackNode::FreePort();
        WriteToIniFile("Setup", "Port", QByteArray::number(port), PXOSettingsFile);
        WriteToIniFile("Setup", "NodePort", QByteArray::number(LoopbackNode::FreePort()), PXOSettingsFile);
        folder.write("TCPv2.nod", "Node,IP Address,IP Address,IP Address,IP Address,Location,Status,Messages\r\n"
                                  "3,127,0,1,3,Lobby,,\r\n4,127,0,1,4,Stairs,,\r\n");
    }
    ~InProcessTandrel() override { tandrel.Shutdown(); }

    // A node's connection to Tandrel's server from its own address.
    std::unique_ptr<QTcpSocket> connectNode(const char* address)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(address));
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket->waitForConnected(WaitMs(30000)));
        return socket;
    }

    bool application = (EnsureApplication(), true);
    quint16 port = 0;
    Tandrel tandrel{QStringList{"Tandrel", "QUORLT"}};
};
