#pragma once
// Brennor's way to its modules without a window: the two listeners on free
// loopback ports, a fresh registry of 20 nodes, an empty command queue, and
// KVN modules played by plain TCP sockets that record every frame they get.
#include "KVNFixture.h"

#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/ModuleAnswers.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/NwmSubs.h"
#include "platform/sockets/ServerSocket.h"
#include "support/Pump.h"
#include "support/QtPrint.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <memory>

// The plain bodies of the frames in a byte stream, in order.
inline QList<QByteArray> PlainFrames(const QByteArray& bytes)
{
    QList<QByteArray> frames;
    qsizetype start = -1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == kvn::STX)
            start = i;
        else if (bytes[i] == kvn::ETX && start >= 0) {
            frames << DecodeFramedText(bytes.mid(start, i - start + 1));
            start = -1;
        }
    }
    return frames;
}

// Field n (from 1) of a plain body.
inline QByteArray Field(const QByteArray& plain, int n)
{
    const QList<QByteArray> fields = SplitFields(plain);
    return n >= 1 && n <= fields.size() ? fields[n - 1] : QByteArray();
}

// The data part of a frame Brennor sends: the fields after the panel code.
inline QList<QByteArray> DataFields(const QByteArray& plain) { return SplitFields(plain).mid(5); }

// A KVN module: a TCP client of one of Brennor's listeners.
class FakeModule {
public:
    explicit FakeModule(int port)
    {
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        PumpUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 30000);
    }
    // Every frame received so far, decoded.
    QList<QByteArray> frames()
    {
        received += socket.readAll();
        return PlainFrames(received);
    }
    bool waitForFrames(qsizetype count, int ms = 30000)
    {
        return PumpUntil([&] { return frames().size() >= count; }, ms);
    }
    void send(const QByteArray& plain)
    {
        socket.write(FrameBody(plain));
        socket.flush();
    }
    QTcpSocket socket;
    QByteArray received;
};

struct CommandQueueFixture : KVNFixture {
    CommandQueueFixture()
    {
        EnsureApplication();
        freshRegistry();
        CommandQueue() = clsCommandQueue{};
        NwmSubs() = NwmSubsState{};
        WindowFlags() = KVNWindowFlags{};
        server0.Listen(0, "127.0.0.1");
        server1.Listen(0, "127.0.0.1");
    }
    ~CommandQueueFixture() override
    {
        CommandQueue() = clsCommandQueue{};
        KVN() = clsKVN{};
        ModuleAnswers() = ModuleAnswerHandlers{};
        WindowFlags() = KVNWindowFlags{};
    }

    static void freshRegistry()
    {
        KVN() = clsKVN{};
        KVN().SetNodesArraySize(20);
    }

    // The queue linked to the two listeners, with attention requests
    // recorded instead of made.
    void linkRecordingAttention()
    {
        CommandQueueLinks links;
        links.KVNServer = {&server0, &server1};
        links.GetAttention = [this](const QByteArray& address, qint32 port) {
            attentionRequests << address + ":" + QByteArray::number(port);
        };
        CommandQueue().SetLinks(links);
    }

    // A node in use and ONLINE, reported from the address.
    static void online(qint32 node, const QByteArray& address = "127.0.0.1")
    {
        KVN().NodeName(node, "node " + QByteArray::number(node));
        KVN().Status(node, 1);
        KVN().ReportedAddress(node, address);
    }

    // Brennor's side of a module's connection.
    ServerConnection* connectionOf(const FakeModule& module, const ServerSocket& server)
    {
        ServerConnection* found = nullptr;
        PumpUntil([&] {
            for (ServerConnection* c : server.Connections())
                if (c->RemotePort() == module.socket.localPort() && c->State() == 2)
                    found = c;
            return found != nullptr;
        }, 30000);
        return found;
    }

    // A module of the node connected to a listener; its connection knows the
    // node, as after the module's first frame.
    std::unique_ptr<FakeModule> connectModule(qint32 node, ServerSocket& server)
    {
        auto module = std::make_unique<FakeModule>(server.LocalPort());
        if (ServerConnection* c = connectionOf(*module, server))
            c->Ref = QByteArray::number(node);
        return module;
    }
    std::unique_ptr<FakeModule> connectModule(qint32 node) { return connectModule(node, server0); }

    static QList<qint32> queuedIds()
    {
        QList<qint32> ids;
        for (const clsCommandData& e : CommandQueue().Entries())
            ids << e.MessageID;
        return ids;
    }

    ServerSocket server0{0};
    ServerSocket server1{1};
    QByteArrayList attentionRequests;
};
