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
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace pxonode {

// How the node's command port treats Tandrel: answer each frame (after
// the node's delay), take frames and never answer, refuse connections, or
// hang (a connect waits until the caller gives up).
enum class AnswerMode { Accept, Silent, Refuse, Hang };
std::optional<AnswerMode> AnswerModeOf(const QByteArray& name);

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
    // Changes how frames are answered from now on; Refuse closes the port,
    // any other mode opens it again.
    bool SetAnswer(AnswerMode mode);
    // Milliseconds between a frame and its answer.
    void SetDelay(int ms) { delayMs_ = ms; }
    // The node's reversal flags, 128 characters: what "IR?" reports and
    // "IRS" replaces.
    void SetFlags(const QByteArray& flags);

private:
    void onServerBytes();
    void onCommandConnection();
    void onCommandFrame(QTcpSocket* socket, const QByteArray& frame);

    QByteArray address_;
    QPointer<QTcpSocket> link_;
    pxo::FrameAssembler linkFrames_;
    QTcpServer* listener_ = nullptr;
    AnswerMode mode_ = AnswerMode::Accept;
    quint16 port_ = 0;
    int delayMs_ = 0;
    QByteArray flags_ = QByteArray(128, '0');
    // Hang: a port that takes no connection, its one-place queue filled.
    int hangFd_ = -1;
    QTcpSocket* filler_ = nullptr;
    bool hang();
    void stopHanging();
};

// The frame an "ONZ" of these fields makes: the identifier, then F1 to F6
// as three digits each (F1 and F5 are 0).
QByteArray OnzFrame(qint32 id, qint32 f2, qint32 f3, qint32 f4, qint32 f6);

} // namespace pxonode
