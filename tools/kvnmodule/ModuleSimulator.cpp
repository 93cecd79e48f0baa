/*
 * Plays the simulated modules: one module per configured node, each with its own client socket,
 * optional attention listener and option table. Incoming bytes go from onReadyRead through the
 * frame reassembler to handleFrame, which logs each frame, records its type for Claim, releases a
 * held event on a matching ACK and answers CMD, SET and GET frames in the module's answer mode.
 * Outgoing bodies pass SendBody, which may hold an event back, logs a TX line and frames the body.
 * A frame on an attention connection makes an accepting module connect if needed and send one POL.
 */
#include "ModuleSimulator.h"

#include "ModuleOutput.h"
#include "SharedPort.h"

#include "KVN_NWM/protocol/KVNFrame.h"

#include <QHostAddress>

namespace kvnmodule {

namespace {

// Upper bound for every blocking connect, whether through Qt or through ConnectFrom.
constexpr int ConnectWaitMs = 5000;
constexpr int DisconnectWaitMs = 1000;
// handleFrame drops the oldest recorded type once the list grows past this count.
constexpr qsizetype UnclaimedKept = 1000;
constexpr qint32 LastId = 32000;
// Option numbers in each module's table: StartListening fills 15 with the actual listening port,
// and the SimulatedModule constructor presets 26.
constexpr qint32 OptionListeningPort = 15;
constexpr qint32 OptionSoftwareVersion = 26;

QByteArray num(qint64 n) { return QByteArray::number(n); }

QByteArray joined(const QList<QByteArray>& fields) { return fields.join(kvn::Separator); }

// Fields are counted from 1; a number past the last field gives an empty array, which matches no
// type word and reads as 0 through toInt.
QByteArray field(const QList<QByteArray>& fields, int n) { return n <= fields.size() ? fields[n - 1] : QByteArray(); }

// What an attention connection has shown so far.
struct AttentionPeer : QObject {
    using QObject::QObject;
    // Kept per connection, so partial frames from different callers never mix.
    FrameReassembler reassembler;
    // Set after the first frame, so each attention connection calls in at most once.
    bool calledIn = false;
};

} // namespace

QByteArray WithBadCheck(QByteArray frame)
{
    // The check byte sits just before the last byte; frames shorter than three bytes come back
    // unchanged.
    const qsizetype check = frame.size() - 2;
    if (check >= 1) {
        const int code = static_cast<unsigned char>(frame[check]);
        // Codes up to 253 go up by one (253 becomes 254), while 254 and 255 become 4, so the byte
        // always differs from before.
        frame[check] = static_cast<char>(code >= 254 ? 4 : code + 1);
    }
    return frame;
}

bool ParseAnswerMode(const QByteArray& word, AnswerMode& mode)
{
    // Words must match exactly, in lower case; an unknown word leaves mode untouched.
    static const QMap<QByteArray, AnswerMode> modes = {
        {"accept", AnswerMode::Accept},         {"refuse", AnswerMode::Refuse},
        {"silent", AnswerMode::Silent},         {"disconnect", AnswerMode::Disconnect},
        {"garbage", AnswerMode::Garbage},
    };
    if (!modes.contains(word))
        return false;
    mode = modes.value(word);
    return true;
}

SimulatedModule::SimulatedModule(qint32 node, const QByteArray& serial, AnswerMode mode, QObject* parent)
    : QObject(parent), node(node), serial(serial), mode(mode)
{
    options.insert(OptionSoftwareVersion, "KVNSIM 1.0");
}

ModuleSimulator::ModuleSimulator(const SimulatorSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings), nextId_(settings.firstId)
{
    for (const qint32 node : settings_.nodes) {
        // An empty serial setting gives each node its own, e.g. node 3 gets KVNSIM3; a set serial
        // is shared by all modules.
        const QByteArray serial = settings_.serial.isEmpty() ? "KVNSIM" + num(node) : settings_.serial;
        // Parented to the simulator, so the module pointers captured by the handlers below stay
        // valid as long as the simulator.
        auto* module = new SimulatedModule(node, serial, settings_.answer, this);
        modules_.append(module);
        connect(&module->socket, &QTcpSocket::readyRead, this, [this, module] { onReadyRead(*module); });
        connect(&module->socket, &QTcpSocket::disconnected, this, [module] { Emit("CLOSED " + num(module->node)); });
        connect(&module->listener, &QTcpServer::newConnection, this, [this, module] { onAttentionConnection(*module); });
    }
}

SimulatedModule* ModuleSimulator::Module(qint32 node) const
{
    for (SimulatedModule* module : modules_) {
        if (module->node == node)
            return module;
    }
    return nullptr;
}

bool ModuleSimulator::Connect(SimulatedModule& module)
{
    // An existing connection is kept, with no new CONNECTED line.
    if (IsConnected(module))
        return true;
    // Resetting the reassembler and inFrame drops any partial frame left from an earlier
    // connection, so it cannot merge with the new bytes.
    module.socket.abort();
    module.reassembler = FrameReassembler();
    module.inFrame = false;
    // When the listening port cannot be used, the module connects from a port Qt chooses, and the
    // first attempt's failure is not reported.
    if (!connectFromListeningPort(module)) {
        module.socket.connectToHost(QString::fromLatin1(settings_.host), quint16(settings_.port));
        if (!module.socket.waitForConnected(ConnectWaitMs)) {
            Emit("ERROR " + num(module.node) + " connect to " + settings_.host + ":" + num(settings_.port) + ": "
                 + module.socket.errorString().toLocal8Bit());
            CountFailure();
            return false;
        }
    }
    module.socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Emit("CONNECTED " + num(module.node) + " " + settings_.host + ":" + num(settings_.port) + " from "
         + num(module.socket.localPort()));
    return true;
}

// False when the module has no listening port or cannot use it now (the
// last connection from it may still be closing): the caller connects
// from any port, and the CONNECTED line shows which.
bool ModuleSimulator::connectFromListeningPort(SimulatedModule& module)
{
    if (module.listenPort == 0)
        return false;
    QByteArray error;
    // Binding the listener's own address (see localAddress) lets this socket share the listener's
    // port.
    const int fd = ConnectFrom(localAddress(), module.listenPort, settings_.host, settings_.port, ConnectWaitMs, error);
    if (fd < 0)
        return false;
    // The QTcpSocket takes over the already connected descriptor, so readyRead and disconnected
    // fire as for a Qt connection.
    module.socket.setSocketDescriptor(fd, QAbstractSocket::ConnectedState);
    return true;
}

// Listeners stay on the loopback interface when Brennor is on this machine.
QByteArray ModuleSimulator::localAddress() const
{
    return settings_.host.startsWith("127.") ? settings_.host : QByteArray("0.0.0.0");
}

void ModuleSimulator::Disconnect(SimulatedModule& module)
{
    if (module.socket.state() == QAbstractSocket::UnconnectedState)
        return;
    // Everything sent reaches the other end before the connection ends,
    // and what is still coming is shown rather than reset away.
    onReadyRead(module);
    module.socket.disconnectFromHost();
    // disconnectFromHost may finish at once; otherwise wait at most a second for pending writes.
    if (module.socket.state() != QAbstractSocket::UnconnectedState)
        module.socket.waitForDisconnected(DisconnectWaitMs);
}

bool ModuleSimulator::IsConnected(const SimulatedModule& module) const
{
    return module.socket.state() == QAbstractSocket::ConnectedState;
}

void ModuleSimulator::StartListening()
{
    if (settings_.listenPort < 0)
        return;
    for (qsizetype k = 0; k < modules_.size(); ++k) {
        SimulatedModule& module = *modules_[k];
        // With listenPort 4000 and three modules, module 0 listens on 4000, 1 on 4001 and 2 on
        // 4002; 0 asks for a free port each time.
        const int wanted = settings_.listenPort == 0 ? 0 : settings_.listenPort + int(k);
        QByteArray error;
        // A port over 65535 is refused before any socket is made, leaving error empty, hence the
        // "no such port" text.
        const int fd = wanted > 65535 ? -1 : ListenSharing(localAddress(), wanted, error);
        if (fd < 0 || !module.listener.setSocketDescriptor(fd)) {
            Emit("ERROR " + num(module.node) + " listen on " + localAddress() + ":" + num(wanted) + ": "
                 + (error.isEmpty() ? QByteArray("no such port") : error));
            CountFailure();
            // A module that cannot listen keeps listenPort 0 and later connects from any port; the
            // other modules still get listeners.
            continue;
        }
        // Read back from the socket, since a requested 0 becomes the port the system chose.
        module.listenPort = LocalPortOf(fd);
        module.options.insert(OptionListeningPort, num(module.listenPort));
        Emit("LISTENING " + num(module.node) + " " + localAddress() + ":" + num(module.listenPort));
    }
}

qint32 ModuleSimulator::NextId()
{
    const qint32 id = nextId_;
    // Returns the current value and advances it: with nextId_ at 32000 this returns 32000 and the
    // next call returns 1.
    nextId_ = nextId_ >= LastId ? 1 : nextId_ + 1;
    return id;
}

QByteArray ModuleSimulator::Body(const SimulatedModule& module, const QByteArray& type, qint32 id,
                                 const QList<QByteArray>& fields) const
{
    // The five header fields come first, so a caller's fields start at position 6; e.g. a POL for
    // node 2 with id 7 starts POL, 7, 2.
    return joined(QList<QByteArray>{type, num(id), num(module.node), module.serial, settings_.panel} + fields);
}

void ModuleSimulator::SendBody(SimulatedModule& module, const QByteArray& plain)
{
    // Checked before anything is logged, so a held event gets a HELD line now and its TX line only
    // when released.
    if (holdBack(module, plain))
        return;
    // When not connected, an ERROR line replaces the TX line and SendQuietly then sends nothing.
    if (Sendable(module))
        Emit("TX " + num(module.node) + " " + ShowBody(plain));
    SendQuietly(module, FrameBody(plain));
}

void ModuleSimulator::SendRaw(SimulatedModule& module, const QByteArray& bytes)
{
    if (Sendable(module))
        Emit("TXRAW " + num(module.node) + " " + Hex(bytes));
    SendQuietly(module, bytes);
}

// A repeat of the event that waits for its ACK goes at once: it is the
// module's own resending, not a next event.
bool ModuleSimulator::holdBack(SimulatedModule& module, const QByteArray& plain)
{
    const QList<QByteArray> fields = SplitFields(plain);
    if (!settings_.waitForAcks || field(fields, 1) != "EVT")
        return false;
    const qint32 id = field(fields, 2).toInt();
    // The first event, or a repeat of the outstanding one, is sent and becomes outstanding: after
    // EVT 5, another EVT 5 goes, but EVT 6 waits.
    if (module.unacknowledged == 0 || module.unacknowledged == id) {
        module.unacknowledged = id;
        return false;
    }
    module.held.append(plain);
    Emit("HELD " + num(module.node) + " " + ShowBody(plain));
    return true;
}

// Brennor's "ACK" of the event the module waits for lets the next one go.
void ModuleSimulator::acknowledged(SimulatedModule& module, const QList<QByteArray>& frame)
{
    // The ACK's third field must name the outstanding identifier; an ACK of any other one changes
    // nothing.
    if (!settings_.waitForAcks || field(frame, 1) != "ACK" || field(frame, 3).toInt() != module.unacknowledged)
        return;
    module.unacknowledged = 0;
    // Only the first held event is released; with unacknowledged now 0, holdBack lets it through
    // and it becomes outstanding, so the rest wait for its ACK.
    if (!module.held.isEmpty())
        SendBody(module, module.held.takeFirst());
}

bool ModuleSimulator::Sendable(SimulatedModule& module)
{
    if (IsConnected(module))
        return true;
    Emit("ERROR " + num(module.node) + " not connected");
    return false;
}

void ModuleSimulator::SendQuietly(SimulatedModule& module, const QByteArray& bytes)
{
    if (!IsConnected(module))
        return;
    module.socket.write(bytes);
    module.socket.flush();
}

bool ModuleSimulator::Claim(SimulatedModule& module, const QByteArray& type)
{
    // Takes the oldest matching entry, so two frames of one type are claimed one at a time, in
    // order.
    const qsizetype i = module.unclaimed.indexOf(type);
    if (i < 0)
        return false;
    module.unclaimed.removeAt(i);
    return true;
}

void ModuleSimulator::onReadyRead(SimulatedModule& module)
{
    // readAll drains the socket, which lets Disconnect call this to show what is still pending.
    const QByteArray data = module.socket.readAll();
    // Bytes outside frames (the identification banner) show as they came.
    QByteArray outside;
    // inFrame lives in the module, so a frame split over two reads is still skipped; STX and ETX
    // themselves are never shown.
    for (const char c : data) {
        if (c == kvn::STX || c == kvn::ETX)
            module.inFrame = c == kvn::STX;
        else if (!module.inFrame)
            outside += c;
    }
    if (!outside.isEmpty())
        Emit("RXRAW " + num(module.node) + " " + ShowField(outside));
    // The same bytes go to the reassembler, which keeps its own state across reads; pieces that
    // are not whole frames are ignored.
    for (const FrameReassembler::Piece& piece : module.reassembler.Feed(data)) {
        if (piece.kind == FrameReassembler::Piece::Frame)
            handleFrame(module, piece.body);
    }
}

void ModuleSimulator::handleFrame(SimulatedModule& module, const QByteArray& body)
{
    const QByteArray plain = UnscrambleString(body);
    // An empty result is logged as BAD in hex, and the frame is neither recorded for Claim nor
    // answered.
    if (plain.isEmpty()) {
        Emit("RX " + num(module.node) + " BAD " + Hex(body));
        return;
    }
    Emit("RX " + num(module.node) + " " + ShowBody(plain));
    const QList<QByteArray> fields = SplitFields(plain);
    module.unclaimed.append(fields.value(0));
    if (module.unclaimed.size() > UnclaimedKept)
        module.unclaimed.removeFirst(); // a long run without "expect" keeps only the latest
    // The ACK check runs first, so a released event is sent ahead of any answer to the same frame.
    acknowledged(module, fields);
    answer(module, fields);
}

QByteArray ModuleSimulator::acceptingAnswer(SimulatedModule& module, const QList<QByteArray>& frame)
{
    const QByteArray type = field(frame, 1);
    const qint32 id = field(frame, 2).toInt();
    // The option number is field 6; text that is not a number reads as option 0.
    const QByteArray option = field(frame, 6);
    if (type == "CMD")
        return Body(module, "CAK", id, {});
    if (type == "SET") {
        // The stored value is every field from the seventh on, joined again, so a value containing
        // the separator survives whole.
        module.options.insert(option.toInt(), joined(frame.mid(6)));
        return Body(module, "SAK", id, {option, "0"});
    }
    // Anything else reaching here is a GET; an option never set is answered with an empty value.
    return Body(module, "GAK", id, {option, module.options.value(option.toInt())});
}

void ModuleSimulator::answer(SimulatedModule& module, const QList<QByteArray>& frame)
{
    const QByteArray type = field(frame, 1);
    if (type != "CMD" && type != "SET" && type != "GET")
        return; // Brennor's replies to our own frames need no answer
    const qint32 id = field(frame, 2).toInt();
    switch (module.mode) {
    case AnswerMode::Silent: return;
    case AnswerMode::Accept: SendBody(module, acceptingAnswer(module, frame)); return;
    case AnswerMode::Refuse:
        // Refusing a SET echoes its option with result 1; CMD and GET get a NAK.
        SendBody(module, type == "SET" ? Body(module, "SAK", id, {field(frame, 6), "1"}) : Body(module, "NAK", id, {}));
        return;
    case AnswerMode::Disconnect: {
        const QByteArray whole = FrameBody(acceptingAnswer(module, frame));
        // Integer halving: a 21-byte frame sends its first 10 bytes, so the other end sees a frame
        // that never ends.
        SendRaw(module, whole.left(whole.size() / 2));
        module.socket.abort();
        Emit("CLOSED " + num(module.node));
        return;
    }
    case AnswerMode::Garbage: SendRaw(module, WithBadCheck(FrameBody(acceptingAnswer(module, frame)))); return;
    }
}

void ModuleSimulator::onAttentionConnection(SimulatedModule& module)
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket* socket = module.listener.nextPendingConnection()) {
        // The peer is a child of the socket, so it goes when the socket is deleted after
        // disconnecting.
        auto* peer = new AttentionPeer(socket);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, peer, [this, &module, socket, peer] {
            const QByteArray from = socket->peerAddress().toString().toLatin1() + ":" + num(socket->peerPort());
            // Every whole frame is logged with the caller's address; nothing is ever sent back on
            // this connection.
            for (const FrameReassembler::Piece& piece : peer->reassembler.Feed(socket->readAll())) {
                if (piece.kind != FrameReassembler::Piece::Frame)
                    continue;
                const QByteArray plain = UnscrambleString(piece.body);
                Emit("ATTENTION " + num(module.node) + " " + from + " "
                     + (plain.isEmpty() ? "BAD " + Hex(piece.body) : ShowBody(plain)));
                // Even a BAD frame counts: the first frame of each connection calls in, later ones
                // only log.
                if (!peer->calledIn)
                    callIn(module);
                peer->calledIn = true;
            }
        });
    }
}

// Called in: a module that takes answers polls once on its own connection,
// connecting again first when it has none (a kick-start closed it).
void ModuleSimulator::callIn(SimulatedModule& module)
{
    // Modules in any other mode only log the frame; a connected module sends POL at once, and a
    // failed connect sends nothing.
    if (module.mode == AnswerMode::Accept && Connect(module))
        SendBody(module, Body(module, "POL", NextId(), {}));
}

} // namespace kvnmodule
