#pragma once
// Module connections: KVN modules connect to Brennor's two listeners
// (BasePort and the next port) and send frames on them. Each connection
// has its ModuleConnection, which cuts its bytes into frames; every frame
// is checked, handled and answered on the same connection, and the
// connection learns its module's node from its first good frame that names
// one, so that commands for that node can leave on it. A guard keeps the
// connections within the program's handles (see ConnectionGuard): a
// connection whose frames name a node of the registry is known to it, and
// kept when that node is configured (clsKVN::Configured); a learnt node's
// connection gives way to make room after every stranger, every other one
// is a stranger that gives way. A listener whose port is taken keeps
// trying until it gets it.
#include "platform/sockets/ConnectionGuard.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

class ClientSocket;
struct ConnectionSettings;
class ModuleConnection;
class PortListener;
class ServerConnection;
class ServerSocket;

class ModuleConnections : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 SafetyReadAbove = 256; // pending bytes the safety reader takes over

    // Handles the events of the main window's two listeners (KVNServer 0
    // and 1) and starts the safety reader. The listeners must outlive this.
    ModuleConnections(ServerSocket& server0, ServerSocket& server1, QObject* parent = nullptr);

    // Listens on basePort and basePort + 1 (on the given address; every
    // address of the machine when empty). Fails the calling step with the
    // socket's error number.
    void Listen(qint32 basePort, const QByteArray& address = QByteArray());
    // Listens on basePort and basePort + 1 on every address of the machine,
    // each listener trying again while its port is taken, and keeps the
    // connections within the settings' limits.
    void StartListening(qint32 basePort, const ConnectionSettings& settings);
    const ConnectionGuard& Guard() const { return guard_; }

    void KVNServer_Receive(int index, ServerConnection* connection);
    void KVNServer_Error(int index, ServerConnection* connection, int number, const QByteArray& description);
    void KVNServer_State(int index, ServerConnection* connection);

    // Reassembles the chunk on the connection's own buffer and handles each
    // frame it completes: decode, handle, answer on the same connection
    // ("NAK" when the check fails).
    void ProcessKVNRX(const QByteArray& text, ServerConnection* connection);

    // Reads what receive events left unread (more than 256 bytes) on the
    // server connections and drains the attention clients, then sets its
    // next interval.
    void tmrRXSafetyCheck_Timer();

    // Frame ends received, good or bad; the main window's Clear sets it to 0.
    qint32 NumberRxMessages = 0;
    QTimer tmrRXSafetyCheck;
    // The eight attention clients, drained by the safety reader.
    QList<ClientSocket*> KVNTcpSend;

signals:
    // Each frame end received, as the main window's monitor shows it
    // ("<address>: <decoded text>") with the count so far.
    void FrameShown(const QByteArray& line, qint32 count);

private:
    ModuleConnection& moduleOf(ServerConnection& connection);
    void handleFrame(const QByteArray& body, ModuleConnection& module);
    // After a valid frame that named the module's node: the connection
    // speaks the protocol, and when the node is one of the registry's it
    // is that module's (kept when the node is configured) and replaces the
    // node's earlier connection.
    void recognise(ModuleConnection& module);
    void showFrame(const QByteArray& address, const QByteArray& decoded);
    void sendBanner(ModuleConnection& module);
    void drainServer(ServerSocket& server);

    ServerSocket& server0_;
    ServerSocket& server1_;
    ConnectionGuard guard_;
    PortListener* listeners_[2];
};

// The identification banner's words.
constexpr char BannerCompany[] = "Tarvik";
constexpr char BannerProduct[] = "Brennor KVN Network Manager";
