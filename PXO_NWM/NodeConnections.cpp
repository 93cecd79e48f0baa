/*
 * Turns the server socket's events into node traffic. A receive event reads the connection's bytes
 * and passes them to ProcessTCPv2Messages, which drops a stranger, shows the text and feeds the
 * connection's own assembler in assemblers_. Each complete frame then goes through handleFrame,
 * which counts it, refreshes the node's status, parses it and acknowledges it. State events forget
 * a closed connection's assembler and check any other against the table, and the safety timer
 * takes bytes that receive events left unread.
 */
#include "PXO_NWM/NodeConnections.h"

#include "PXO_NWM/PXOLogs.h"
#include "PXO_NWM/PXONetManager.h"
#include "PXO_NWM/PXONodeStatus.h"
#include "PXO_NWM/PXONodeTable.h"
#include "common/ConnectionSettings.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/PortListener.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Numeric.h"
#include "platform/sockets/ServerSocket.h"

namespace {
// A closed connection reports this; it needs no error line.
constexpr int ConnectionAborted = 10053;

ReportingGuard formGuard(const char* procedure, bool prefixed = false)
{
    return ReportingGuard(procedure, Container::Form, "frmTandrel", prefixed);
}
} // namespace

NodeConnections::NodeConnections(ServerSocket& server, PXONodeTable& table, PXONodeStatus& status, QObject* parent)
    : QObject(parent), server_(server), table_(table), status_(status), guard_({&server_}),
      listener_(new PortListener(server_, "PXOServer", this))
{
    server_.SetReadBufferSize(InputLimit);
    connect(&guard_, &ConnectionGuard::Report, this,
            [](const QByteArray& text) { LogMessageToErrorFile("PXOServer: " + text); });
    connect(&server_, &ServerSocket::ReceiveEvent, this, &NodeConnections::PXOServer_Receive);
    connect(&server_, &ServerSocket::StateEvent, this, &NodeConnections::PXOServer_State);
    connect(&server_, &ServerSocket::ErrorEvent, this, &NodeConnections::PXOServer_Error);
    connect(&tmrRXSafetyCheck, &QTimer::timeout, this, &NodeConnections::tmrRXSafetyCheck_Timer);
}

// Limits are set before listening starts, so the first connection accepted is already held to
// them.
void NodeConnections::StartListening(qint32 port, const ConnectionSettings& settings)
{
    guard_.SetLimits(settings.limits);
    listener_->Listen(port, settings.listenRetryMs);
}

void NodeConnections::PXOServer_Receive(int, ServerConnection* connection)
{
    const ReportingGuard guard = formGuard("PXOServer_Receive");
    QByteArray text;
    // A failed or empty read leaves text empty and skips processing.
    guard([&] { text = connection->Receive(); });
    if (!text.isEmpty())
        guard([&] { ProcessTCPv2Messages(text, connection); });
}

void NodeConnections::PXOServer_State(int, ServerConnection* connection)
{
    // State 0 is a closed connection: dropping its assembler means a later connection at the same
    // pointer starts with no partial frame; any other state meets the table check.
    formGuard("PXOServer_State")([&] {
        if (connection->State() == 0)
            assemblers_.erase(connection);
        else
            refuseUnknownPeer(connection);
    });
}

void NodeConnections::PXOServer_Error(int, ServerConnection*, int number, const QByteArray& description)
{
    // The error is set only for LogError to read, then cleared so later code does not see it.
    if (number == ConnectionAborted)
        return;
    rt::SetErr({number, description});
    // The description says it all; the text names where it was caught.
    LogError("PXOServer_Error");
    rt::SetErr({});
}

// A nonzero row means the address is in the table; otherwise a still-open connection is closed and
// logged, its assembler is dropped either way, and true tells the caller to discard what it sent.
bool NodeConnections::refuseUnknownPeer(ServerConnection* connection)
{
    if (table_.FindRowByIpAddress(connection->RemoteAddress()) != 0)
        return false;
    if (connection->State() != 0) {
        LogMessageToErrorFile("PXOServer: connection from " + connection->RemoteAddress()
                              + ", which is no node of the table, closed");
        connection->Close();
    }
    assemblers_.erase(connection);
    return true;
}

void NodeConnections::ProcessTCPv2Messages(const QByteArray& strData, ServerConnection* Child)
{
    // The table may have lost the node since the connection was accepted.
    if (refuseUnknownPeer(Child))
        return;
    emit TextReceived(strData);
    // The destroyed hook is made only when the assembler is first created, so repeated receives do
    // not connect it again.
    if (!assemblers_.contains(Child))
        connect(Child, &QObject::destroyed, this, [this, Child] { assemblers_.erase(Child); });
    pxo::FrameAssembler& assembler = assemblers_[Child];
    // Compared before and after feeding, so a feed that raises the overflow count gives one log
    // line and one that leaves it unchanged gives none.
    const int overflowed = assembler.Overflowed();
    const QList<QByteArray> frames = assembler.Feed(strData);
    if (assembler.Overflowed() != overflowed)
        LogMessageToErrorFile("ProcessTCPv2Messages: more than " + QByteArray::number(pxo::FrameAssembler::MaxFrame)
                              + " bytes without a frame end from " + Child->RemoteAddress() + "; dropped");
    // Only a node of the table gets this far: its connection is a known peer's.
    if (!frames.isEmpty() && !Child->Known()) {
        Child->MarkKnown(true);
        keepNewestOf(Child->RemoteAddress());
    }
    const ReportingGuard guard = formGuard("ProcessTCPv2Messages", true);
    for (const QByteArray& frame : frames)
        guard([&] { handleFrame(frame, Child); });
}

// With KnownPerNode 4 and six known connections of the address in state 2, i runs 0 and 1, so the
// two oldest go to guard_.Replace; four or fewer give none.
void NodeConnections::keepNewestOf(const QByteArray& address)
{
    QList<ServerConnection*> known;
    for (ServerConnection* c : server_.Connections())
        if (c->State() == 2 && c->Known() && c->RemoteAddress() == address)
            known << c;
    // Listed in the order accepted: the oldest first.
    for (qsizetype i = 0; i + KnownPerNode < known.size(); ++i)
        guard_.Replace(known.at(i));
}

void NodeConnections::handleFrame(const QByteArray& frame, ServerConnection* connection)
{
    const QByteArray address = connection->RemoteAddress();
    // Counted and timestamped before parsing, so a frame that is not handled still counts and
    // refreshes the node.
    ++NumberRxMessages;
    emit RxCountChanged(NumberRxMessages);
    status_.StoreRXTime(address);
    rt::StakeCollector written; // what the frame writes, which its answer stands for
    if (ParsePXOMessages(frame, address) != FrameOutcome::Handled || connection->State() != 2)
        return;
    // Once the input's record is safe; a poll's answer, which stands for
    // nothing written, takes the place of the one before it while replies wait.
    const QByteArray answer = pxo::MakeAcknowledgement(frame);
    if (pxo::FrameType(frame) == "POL" && !written.Collected().Waiting())
        connection->SendLatest(answer, "POL");
    else
        connection->SendWhenDurable(answer, written.Take());
}

void NodeConnections::ClearRxCount()
{
    NumberRxMessages = 0;
    emit RxCountChanged(NumberRxMessages);
}

void NodeConnections::tmrRXSafetyCheck_Timer()
{
    const ReportingGuard guard = formGuard("tmrRXSafetyCheck_Timer", true);
    // Stopped first and started again at the end with a fresh interval; with Rnd at 0.5 the next
    // is 12000 + 5000 = 17000 ms.
    tmrRXSafetyCheck.stop();
    // By position and re-counted each time: handling a frame may close one.
    for (int j = 1; j <= server_.Connections().Count(); ++j) {
        guard([&] {
            ServerConnection* connection = server_.Connections().Item(j);
            // Connections with SafetyReadAbove bytes or fewer unread are left to their receive
            // events.
            if (connection->PendingBytes() <= SafetyReadAbove)
                return;
            const QByteArray data = connection->Receive();
            ProcessTCPv2Messages(data, connection);
            // Logged after handling, with the number of bytes the safety read took.
            LogMyStuff("Found unparsed server RX data - " + QByteArray::number(data.size()));
        });
    }
    guard([&] { tmrRXSafetyCheck.setInterval(rt::CLng(12000 + rt::clock().Rnd() * 10000)); });
    tmrRXSafetyCheck.start();
}
