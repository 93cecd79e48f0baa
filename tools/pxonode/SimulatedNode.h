#pragma once
// One simulated PXO node: it connects to Tandrel's server from its own
// address and sends the frames the script asks for, reports every frame
// that comes back, and, when asked, serves its own port for the output
// frames Tandrel sends it and answers them.
#include "PXO_NWM/PXOFrame.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

namespace pxonode {

enum class AnswerMode { Accept, Silent };

class SimulatedNode : public QObject {
    Q_OBJECT
public:
    SimulatedNode(const QByteArray& address, QObject* parent = nullptr);

    const QByteArray& Address() const { return address_; }
    // Connects to Tandrel's server from this node's address; waits up to 5 s.
    bool Connect(const QHostAddress& server, quint16 port);
    void Disconnect();
    bool Connected() const;
    // Sends bytes as they are on the connection to the server.
    void SendRaw(const QByteArray& bytes);
    // Serves the node's address and port for Tandrel's output frames.
    bool Listen(quint16 port, AnswerMode mode);

private:
    void onServerBytes();
    void onCommandConnection();

    QByteArray address_;
    QPointer<QTcpSocket> link_;
    pxo::FrameAssembler linkFrames_;
    QTcpServer* listener_ = nullptr;
    AnswerMode mode_ = AnswerMode::Accept;
};

// The frame an "ONZ" of these fields makes: the identifier, then F1 to F6
// as three digits each (F1 and F5 are 0).
QByteArray OnzFrame(qint32 id, qint32 f2, qint32 f3, qint32 f4, qint32 f6);

} // namespace pxonode
