#pragma once
// A node's command port on a loopback address of its own: it records every
// frame Tandrel sends and answers as told ("IRX" with its flags for "IR?",
// "ACK" for anything else).
#include "PXO_NWM/PXOFrame.h"

#include "support/LoopbackPorts.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

enum class Answer { Ack, Silent, AckThenHangUp, OtherNodesKey };

// A node's command port: it records every frame and answers as told.
struct LoopbackNode : QObject {
    LoopbackNode(const QByteArray& address, quint16 port, Answer answer) : address(address), answer(answer)
    {
        EXPECT_TRUE(server.listen(QHostAddress(QString::fromLatin1(address)), port)) << address.constData();
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                auto frames = std::make_shared<pxo::FrameAssembler>();
                connect(s, &QTcpSocket::readyRead, this, [this, s, frames] {
                    for (const QByteArray& f : frames->Feed(s->readAll()))
                        received(s, f);
                });
            }
        });
    }
    void received(QTcpSocket* s, const QByteArray& frame)
    {
        frames << frame;
        if (answer == Answer::Silent)
            return;
        const QByteArray id = answer == Answer::OtherNodesKey ? foreignKey : frame.mid(6, 5);
        const QByteArray type = pxo::FrameType(frame) == "IR?" ? "IRX" + flags : QByteArray("ACK");
        if (pxo::FrameType(frame) == "IRS")
            flags = frame.mid(14, 128);
        s->write(pxo::STX + frame.mid(1, 5) + id + type + pxo::ETX);
        if (answer == Answer::AckThenHangUp)
            s->disconnectFromHost();
    }
    QByteArray address;
    Answer answer;
    QByteArray foreignKey;
    QByteArray flags = QByteArray(128, '0');
    QTcpServer server;
    QByteArrayList frames;
    int connections = 0;

    // Reserved for the test, where no other test's server or client lands.
    static quint16 FreePort() { return FreeLoopbackPort(); }
};

