#pragma once
// The server side of the node link: PXO nodes connect to Tandrel's server
// and send "ONZ" and "POL" frames. Each connection's bytes are cut into
// frames by an assembler of its own, so frames of two nodes never mix,
// and at most InputLimit bytes of a connection wait in memory at a time;
// every frame is counted, refreshes its node's status, is turned into host
// records and, once understood and written, acknowledged on the same
// connection. A connection from an address that is no entry of the node
// table is closed, and nothing it sent is kept or shown. A node is known by
// its address, so only the newest KnownPerNode connections of an address
// that brought frames are its node's, kept against strangers; an older
// one is closed. A guard keeps the connections within the program's
// handles (see ConnectionGuard), and the server keeps trying while its port
// is taken.
#include "PXO_NWM/PXOFrame.h"
#include "platform/sockets/ConnectionGuard.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <unordered_map>

struct ConnectionSettings;
class PortListener;
class PXONodeStatus;
class PXONodeTable;
class ServerConnection;
class ServerSocket;

class NodeConnections : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 SafetyReadAbove = 256; // unread bytes the safety reader takes over
    static constexpr int FirstSafetyIntervalMs = 20000;
    // A node's input held in memory at most: a node sending faster than its
    // events are handled waits in TCP, so a flood costs time, not memory.
    static constexpr qint64 InputLimit = 32 * 1024;
    // A node's connections held as its own: the one it talks on, and a few
    // it may have left half-open behind it when it connected again.
    static constexpr int KnownPerNode = 4;

    NodeConnections(ServerSocket& server, PXONodeTable& table, PXONodeStatus& status, QObject* parent = nullptr);

    // Listens on the port on every address of the machine, trying again
    // while it is taken, and keeps the connections within the settings' limits.
    void StartListening(qint32 port, const ConnectionSettings& settings);
    const ConnectionGuard& Guard() const { return guard_; }

    void PXOServer_Receive(int index, ServerConnection* connection);
    void PXOServer_State(int index, ServerConnection* connection);
    void PXOServer_Error(int index, ServerConnection* connection, int number, const QByteArray& description);

    // Shows the text on the monitor, cuts it into the connection's frames
    // and handles each; a stranger's text is dropped with its connection.
    void ProcessTCPv2Messages(const QByteArray& strData, ServerConnection* Child);
    // Reads what receive events left unread, then sets its next interval
    // (12 to 22 s).
    void tmrRXSafetyCheck_Timer();

    // Complete frames received since start or the main window's Clear.
    qint32 NumberRxMessages = 0;
    void ClearRxCount();
    QTimer tmrRXSafetyCheck;

signals:
    // Every text a node of the table sent, as it came (the main window's monitor).
    void TextReceived(const QByteArray& text);
    void RxCountChanged(qint32 count);

private:
    // Closes the connection when its address is no entry of the table.
    bool refuseUnknownPeer(ServerConnection* connection);
    // Closes the address's known connections older than its newest KnownPerNode.
    void keepNewestOf(const QByteArray& address);
    void handleFrame(const QByteArray& frame, ServerConnection* connection);

    ServerSocket& server_;
    PXONodeTable& table_;
    PXONodeStatus& status_;
    ConnectionGuard guard_;
    PortListener* listener_;
    std::unordered_map<ServerConnection*, pxo::FrameAssembler> assemblers_;
};
