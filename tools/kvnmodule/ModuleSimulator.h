#pragma once
// One or many simulated KVN modules: each has its own connection to
// Brennor, sends the frames the script asks for, answers Brennor's frames
// in its answer mode and may take Brennor's attention connections.
#include "KVN_NWM/protocol/FrameReassembler.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace kvnmodule {

// How a module answers Brennor's "CMD", "SET" and "GET" frames:
// accept: "CAK", "SAK" with result "0", "GAK" with the option's value;
// refuse: "NAK", "SAK" with result "1", "NAK";
// silent: nothing;
// disconnect: the first half of the accepting answer, then the connection is dropped;
// garbage: the accepting answer with a wrong check byte.
enum class AnswerMode { Accept, Refuse, Silent, Disconnect, Garbage };
bool ParseAnswerMode(const QByteArray& word, AnswerMode& mode);

// The frame with its check byte changed, so the other end must refuse it.
QByteArray WithBadCheck(QByteArray frame);

struct SimulatorSettings {
    QByteArray host = "127.0.0.1";
    int port = 1471;
    QList<qint32> nodes{1};
    QByteArray serial;        // every module's serial; "" gives "KVNSIM<node>"
    QByteArray panel = "HV";  // panel type code in field 5
    // Attention listeners: -1 none; N: module k (counted from 0) listens on
    // N + k, and with 0 each on a free port. A listening module connects to
    // Brennor from its listening port, where Brennor calls it back.
    int listenPort = -1;
    AnswerMode answer = AnswerMode::Accept;
    qint32 firstId = 1;       // message identifiers count up from here, 1 to 32000
    // Each module sends its next event ("EVT") only once Brennor has
    // acknowledged the last one, as a real module does: the events asked
    // for meanwhile wait in the module, in order.
    bool waitForAcks = false;
};

class SimulatedModule : public QObject {
    Q_OBJECT
public:
    SimulatedModule(qint32 node, const QByteArray& serial, AnswerMode mode, QObject* parent);

    const qint32 node;
    const QByteArray serial;
    AnswerMode mode;
    QMap<qint32, QByteArray> options; // what a "GET" is answered with
    QTcpSocket socket;
    QTcpServer listener; // attention connections
    int listenPort = 0;  // 0 while not listening
    FrameReassembler reassembler;
    bool inFrame = false;        // between an STX and its ETX
    QList<QByteArray> unclaimed; // types of frames received, for "expect"
    // With waitForAcks: the identifier of the event sent and not yet
    // acknowledged (0 for none), and the plain bodies of those that wait
    // behind it.
    qint32 unacknowledged = 0;
    QList<QByteArray> held;
};

class ModuleSimulator : public QObject {
    Q_OBJECT
public:
    explicit ModuleSimulator(const SimulatorSettings& settings, QObject* parent = nullptr);

    const SimulatorSettings& Settings() const { return settings_; }
    QList<SimulatedModule*> Modules() const { return modules_; }
    // nullptr for a node the simulator does not play.
    SimulatedModule* Module(qint32 node) const;

    // Connects the module (waiting up to 5 s), from its listening port when
    // it has one and that port is free for it; false with an ERROR line.
    bool Connect(SimulatedModule& module);
    void Disconnect(SimulatedModule& module);
    bool IsConnected(const SimulatedModule& module) const;
    // Starts the attention listeners when the settings ask for them.
    void StartListening();

    qint32 NextId();
    // The module's own message: type, id, node, serial, panel code, fields.
    QByteArray Body(const SimulatedModule& module, const QByteArray& type, qint32 id,
                    const QList<QByteArray>& fields) const;
    // Frames the plain body and sends it (a TX line).
    void SendBody(SimulatedModule& module, const QByteArray& plain);
    // Sends the bytes as they are (a TXRAW line).
    void SendRaw(SimulatedModule& module, const QByteArray& bytes);
    // Sends without a line, for frames whose TX line is already written;
    // nothing when the module is not connected.
    void SendQuietly(SimulatedModule& module, const QByteArray& bytes);
    // True when the module is connected; otherwise an ERROR line.
    bool Sendable(SimulatedModule& module);

    // Takes the first frame of that type received on the module's
    // connection and not yet taken; false when there is none.
    bool Claim(SimulatedModule& module, const QByteArray& type);

    // Connection failures and failed expectations; the exit status says whether there were any.
    int Failures() const { return failures_; }
    void CountFailure() { ++failures_; }

private:
    // True when the plain body is an event that is to wait behind one not
    // yet acknowledged (a HELD line then).
    bool holdBack(SimulatedModule& module, const QByteArray& plain);
    void acknowledged(SimulatedModule& module, const QList<QByteArray>& frame);
    void onReadyRead(SimulatedModule& module);
    void handleFrame(SimulatedModule& module, const QByteArray& body);
    void answer(SimulatedModule& module, const QList<QByteArray>& frame);
    QByteArray acceptingAnswer(SimulatedModule& module, const QList<QByteArray>& frame);
    bool connectFromListeningPort(SimulatedModule& module);
    void onAttentionConnection(SimulatedModule& module);
    void callIn(SimulatedModule& module);
    QByteArray localAddress() const;

    SimulatorSettings settings_;
    QList<SimulatedModule*> modules_;
    qint32 nextId_;
    int failures_ = 0;
};

} // namespace kvnmodule
