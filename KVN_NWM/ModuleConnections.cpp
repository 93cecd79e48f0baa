/*
 * Takes the bytes arriving on the two module listeners, cuts them into frames through each
 * connection's own ModuleConnection, and answers every frame on the connection it came in on.
 * Receive events and the safety timer both feed ProcessKVNRX, which finds or makes the
 * connection's ModuleConnection. Its frameReceived signal reaches handleFrame, which decodes,
 * logs, parses and replies; when the frame names a node, recognise marks the connection and closes
 * that node's older one. The safety timer reads out data that receive events left above
 * SafetyReadAbove bytes, then sets its own next, partly random, interval.
 */
#include "KVN_NWM/ModuleConnections.h"

#include "KVN_NWM/ModuleConnection.h"
#include "KVN_NWM/KVNNetManager.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/ConnectionSettings.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/PortListener.h"
#include "common/Program.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Numeric.h"
#include "platform/sockets/ClientSocket.h"
#include "platform/sockets/ServerSocket.h"
#include "platform/sockets/SocketErrors.h"

#include <QCoreApplication>

namespace {

enum Stat : qint16 { StatMessagesFromModules = 1, StatNaksSent = 19 };

// Only the first safety pass waits this long; every later pass picks its interval at the end of
// the pass before it.
constexpr int FirstSafetyIntervalMs = 15000;
// A closed connection reports this; it needs no error line.
constexpr int ConnectionAborted = 10053;
// A module's input held in memory at most: a module sending faster than
// its events are handled waits in TCP, so an overload costs time, not
// memory, and every event still gets its reply in turn. A storm's frames
// of one module fit whole.
constexpr qint64 ModuleInputLimit = 32 * 1024;

// Every handler here reports its failures under the main window's name, with procedure naming the
// step that failed.
ReportingGuard formGuard(const char* procedure, bool prefixed = false)
{
    return ReportingGuard(procedure, Container::Form, "frmBrennor", prefixed);
}

// For example, address "a" and port 4001 give "a:4001".
QByteArray peerText(const QByteArray& address, int port) { return address + ":" + QByteArray::number(port); }

} // namespace

// ---- connections ----------------------------------------------------------

ModuleConnections::ModuleConnections(ServerSocket& server0, ServerSocket& server1, QObject* parent)
    : QObject(parent), server0_(server0), server1_(server1), guard_({&server0_, &server1_}),
      listeners_{new PortListener(server0_, "KVNServer 0", this), new PortListener(server1_, "KVNServer 1", this)}
{
    // Reports from the connection guard go to the error file, prefixed with the listener's name.
    connect(&guard_, &ConnectionGuard::Report, this,
            [](const QByteArray& text) { LogMessageToErrorFile("KVNServer: " + text); });
    for (ServerSocket* server : {&server0_, &server1_}) {
        // Set on each listener, so every connection it accepts is capped at ModuleInputLimit bytes
        // held in memory.
        server->SetReadBufferSize(ModuleInputLimit);
        connect(server, &ServerSocket::ReceiveEvent, this, &ModuleConnections::KVNServer_Receive);
        connect(server, &ServerSocket::ErrorEvent, this, &ModuleConnections::KVNServer_Error);
        connect(server, &ServerSocket::StateEvent, this, &ModuleConnections::KVNServer_State);
    }
    connect(&tmrRXSafetyCheck, &QTimer::timeout, this, &ModuleConnections::tmrRXSafetyCheck_Timer);
    tmrRXSafetyCheck.start(FirstSafetyIntervalMs);
}

void ModuleConnections::Listen(qint32 basePort, const QByteArray& address)
{
    // The second listener always takes the next port: basePort 4000 gives ports 4000 and 4001.
    server0_.Listen(basePort, address);
    server1_.Listen(basePort + 1, address);
}

void ModuleConnections::StartListening(qint32 basePort, const ConnectionSettings& settings)
{
    // The limits are set before either listener starts, so connections accepted right after
    // listening are held to them.
    guard_.SetLimits(settings.limits);
    listeners_[0]->Listen(basePort, settings.listenRetryMs);
    listeners_[1]->Listen(basePort + 1, settings.listenRetryMs);
}

// The connection's module, wired to this handler when it is made.
ModuleConnection& ModuleConnections::moduleOf(ServerConnection& connection)
{
    // Each connection has at most one ModuleConnection, found as its direct child, so partial
    // frames carry over from one receive to the next.
    if (auto* module = connection.findChild<ModuleConnection*>(QString(), Qt::FindDirectChildrenOnly))
        return *module;
    auto* m = new ModuleConnection(connection);
    // The handlers capture m, which is a child of the connection, so Qt deletes it and drops these
    // connections when the connection goes.
    connect(m, &ModuleConnection::frameReceived, this, [this, m](const QByteArray& body) {
        formGuard("ProcessKVNRX", true)([&] { handleFrame(body, *m); });
    });
    connect(m, &ModuleConnection::bannerAsked, this,
            [this, m] { formGuard("ProcessKVNRX", true)([&] { sendBanner(*m); }); });
    connect(m, &ModuleConnection::overflowed, this, [m] {
        LogMessageToErrorFile("ProcessKVNRX: more than " + QByteArray::number(FrameReassembler::MaxBuffer)
                              + " bytes without a frame end from " + peerText(m->Address(), m->Port()) + "; dropped");
    });
    return *m;
}

void ModuleConnections::KVNServer_Receive(int index, ServerConnection* connection)
{
    const ReportingGuard guard = formGuard("KVNServer_Receive");
    QByteArray text;
    // Receive and processing are separate guarded steps, so a failure in one is reported on its
    // own.
    guard([&] { text = connection->Receive(); });
    guard([&] { ProcessKVNRX(text, connection); });
}

void ModuleConnections::KVNServer_Error(int index, ServerConnection* connection, int number,
                                        const QByteArray& description)
{
    // Aborted connections are skipped without an error line; every other error number is logged.
    if (number == ConnectionAborted)
        return;
    rt::SetErr({number, description});
    // The description says it all; the text names where it was caught.
    LogError("KVNServer_Error");
    // The error is cleared after logging so later reports do not pick it up.
    rt::SetErr({});
}

void ModuleConnections::KVNServer_State(int index, ServerConnection* connection)
{
    formGuard("KVNServer_State")([&] { connection->State(); });
}

void ModuleConnections::ProcessKVNRX(const QByteArray& text, ServerConnection* connection)
{
    moduleOf(*connection).Take(text);
}

void ModuleConnections::handleFrame(const QByteArray& body, ModuleConnection& module)
{
    const ReportingGuard guard = formGuard("ProcessKVNRX", true);
    const QByteArray& address = module.Address();
    // An empty result means the body was empty or failed its check; both are answered NAK.
    const QByteArray decoded = UnscrambleString(body);
    guard([&] { LogTraffic(">>RX:", address, decoded); });
    guard([&] { showFrame(address, decoded); });

    // What the frame writes is what its "ACK" stands for.
    rt::StakeCollector written;
    // An empty reply means nothing is sent for this frame.
    QByteArray reply;
    if (decoded.isEmpty()) {
        reply = "NAK";
        Stats().IncreaseStat(StatNaksSent);
        LogMessageToErrorFile("ProcessKVNRX: frame of " + QByteArray::number(body.size()) + " bytes from "
                              + peerText(address, module.Port()) + " is empty or fails its check; answered NAK");
    } else {
        guard([&] {
            QByteArray node;
            // The node learnt so far goes in ("" until one is learnt); node comes back filled only
            // when the frame names one.
            reply = ParseKVNMessages(decoded, address, node, module.Port(), module.Node());
            if (!node.isEmpty()) {
                module.LearnNode(node);
                recognise(module);
            }
        });
        Stats().IncreaseStat(StatMessagesFromModules);
    }
    // The reply is logged before it is sent, so the log shows it even when sending fails.
    if (!reply.isEmpty()) {
        guard([&] { LogTraffic("TX:", address, reply); });
        guard([&] {
            // A connection that has already gone raises not-connected inside the guard, so it is
            // reported rather than used as null.
            if (!module.Connection())
                sockets::Raise(sockets::ErrNotConnected);
            // An ACK leaves once what it acknowledges is safe; the other
            // replies stand for nothing written and leave in their turn, a
            // poll's answer in the place of the one before it while they wait.
            if (reply.startsWith(QByteArray("ACK") + kvn::Separator))
                module.Connection()->SendWhenDurable(FrameBody(reply), written.Take());
            else if (reply.startsWith(QByteArray("PAK") + kvn::Separator))
                module.Connection()->SendLatest(FrameBody(reply), "PAK");
            else
                module.Connection()->Send(FrameBody(reply));
        });
    }
}

void ModuleConnections::recognise(ModuleConnection& module)
{
    ServerConnection* connection = module.Connection();
    // A kept connection already has its standing, so later frames that name the node change
    // nothing.
    if (!connection || connection->Kept())
        return;
    connection->MarkFramed();
    // The learnt node is compared as a number; text that is not a number gives 0.
    const qint32 node = module.Node().toInt();
    if (!KVN().InUse(node))
        return;
    // A learnt node's connection becomes kept once the operator configures
    // the node; it replaced the node's earlier connection when it became known.
    const bool replaced = connection->Known();
    connection->MarkKnown(KVN().Configured(node));
    if (replaced)
        return;
    for (ServerSocket* server : {&server0_, &server1_}) {
        for (ServerConnection* old : server->Connections()) {
            // Only other connections in state 2 that are known and carry the same node in Ref are
            // closed; this one is skipped.
            if (old == connection || old->State() != 2 || !old->Known() || old->Ref != module.Node())
                continue;
            LogMessageToErrorFile("KVNServer: node " + module.Node() + " connected again from "
                                  + peerText(module.Address(), module.Port()) + "; its connection from "
                                  + peerText(old->RemoteAddress(), old->RemotePort()) + " closed");
            old->Close(); // what was queued for it (a reply) still leaves
        }
    }
}

void ModuleConnections::showFrame(const QByteArray& address, const QByteArray& decoded)
{
    // Incremented before the signal, so the first frame is shown with count 1.
    ++NumberRxMessages;
    emit FrameShown(address + ": " + decoded, NumberRxMessages);
}

void ModuleConnections::sendBanner(ModuleConnection& module)
{
    ServerConnection* connection = module.Connection();
    if (!connection)
        sockets::Raise(sockets::ErrNotConnected);
    const ProgramProfile& program = Program();
    // For example, major 3, minor 2 and revision 7 give "3.2.7", which is sent as "v3.2.7"
    // followed by a line end.
    const QByteArray version = QByteArray::number(program.major) + "." + QByteArray::number(program.minor) + "."
        + QByteArray::number(program.revision);
    // Five separate sends in this order: a blank pair, the two banner words on their own lines,
    // the version, and a blank line.
    for (const QByteArray& text : {QByteArray("\r\n\r\n"), BannerCompany + QByteArray("\r\n"),
                                   BannerProduct + QByteArray("\r\n"), "v" + version + "\r\n", QByteArray("\r\n")})
        connection->Send(text);
}

// ---- safety reader --------------------------------------------------------

void ModuleConnections::tmrRXSafetyCheck_Timer()
{
    const ReportingGuard guard = formGuard("tmrRXSafetyCheck_Timer", true);
    // The timer is stopped for the whole pass, because handling frames lets events run; it starts
    // again after the interval step, whatever failed in between.
    tmrRXSafetyCheck.stop();
    guard([&] { drainServer(server0_); });
    guard([&] { drainServer(server1_); });
    for (ClientSocket* client : KVNTcpSend) {
        guard([&] {
            // On an attention client, data above the threshold is read out only to log its size;
            // it is not parsed.
            if (client->State() != 2 || client->BytesToRead() <= SafetyReadAbove)
                return;
            const QByteArray data = client->Receive();
            LogMyStuff("Found unparsed data in sender - " + QByteArray::number(data.size()), false);
        });
    }
    guard([&] {
        // With Rnd() at 0.5 this gives 17000 ms; while a properties or discovery window is open it
        // becomes 0.5 * 2000 + 2000 = 3000 ms.
        double interval = rt::clock().Rnd() * 10000 + 12000;
        const KVNWindowFlags& windows = WindowFlags();
        if (windows.PropertiesWindowOpen || windows.DiscoveryWindowOpen)
            interval = rt::clock().Rnd() * 2000 + 2000;
        tmrRXSafetyCheck.setInterval(rt::CLng(interval));
    });
    tmrRXSafetyCheck.start();
}

void ModuleConnections::drainServer(ServerSocket& server)
{
    const ReportingGuard guard = formGuard("tmrRXSafetyCheck_Timer", true);
    // By position and re-counted each time: handling a frame lets events run.
    for (int j = 1; j <= server.Connections().Count(); ++j) {
        guard([&] {
            ServerConnection* connection = server.Connections().Item(j);
            // Small leftovers are left for the next receive event; only more than SafetyReadAbove
            // bytes is taken over here.
            if (connection->PendingBytes() <= SafetyReadAbove)
                return;
            const QByteArray data = connection->Receive();
            ProcessKVNRX(data, connection);
            LogMyStuff("Found unparsed server RX data - " + QByteArray::number(data.size()), false);
        });
    }
}
