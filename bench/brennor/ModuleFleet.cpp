#include "ModuleFleet.h"

#include "BenchEvents.h"
#include "EventLedger.h"
#include "KVN_NWM/protocol/KVNFrame.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {
constexpr int RetryConnectMs = 100;
}

ModuleFleet::ModuleFleet(int modules, const QElapsedTimer& clock, QObject* parent)
    : QObject(parent), clock_(clock), modules_(size_t(modules))
{
    for (int i = 0; i < modules; ++i)
        modules_[size_t(i)].node = i + 1;
}

ModuleFleet::~ModuleFleet() { Close(); }

void ModuleFleet::Connect(quint16 basePort)
{
    basePort_ = basePort;
    for (Module& m : modules_)
        connectModule(m);
}

void ModuleFleet::connectModule(Module& m)
{
    delete m.socket;
    m.socket = new QTcpSocket(this);
    QTcpSocket* socket = m.socket;
    Module* module = &m;
    connect(socket, &QTcpSocket::connected, this, [module] { module->connected = true; });
    connect(socket, &QTcpSocket::readyRead, this, [this, module] { read(*module); });
    connect(socket, &QTcpSocket::disconnected, this, [this, module] {
        if (module->connected)
            ++lost_;
        module->connected = false;
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, module, socket](QAbstractSocket::SocketError) {
        // Refused while the server is still starting: try again shortly.
        if (!module->connected && module->socket == socket)
            QTimer::singleShot(RetryConnectMs, this, [this, module, socket] {
                if (module->socket == socket && !module->connected)
                    connectModule(*module);
            });
    });
    socket->connectToHost(QHostAddress::LocalHost, quint16(basePort_ + (m.node - 1) % 2));
}

int ModuleFleet::Connected() const
{
    return int(std::count_if(modules_.begin(), modules_.end(), [](const Module& m) { return m.connected; }));
}

void ModuleFleet::SendPolls()
{
    for (Module& m : modules_)
        send(m, bench::PollMessage(m.node, 1));
}

int ModuleFleet::Polled() const
{
    return int(std::count_if(modules_.begin(), modules_.end(), [](const Module& m) { return m.polled; }));
}

void ModuleFleet::SendEvents(int node, int fromSeq, int count)
{
    Module& m = modules_[size_t(node - 1)];
    QByteArray frames;
    for (int seq = fromSeq; seq < fromSeq + count; ++seq) {
        frames += FrameBody(bench::EventMessage(node, seq));
        const int id = bench::MessageId(seq);
        m.waiting[id] = seq;
        m.order.push_back(id);
    }
    const qint64 now = clock_.nsecsElapsed();
    for (int seq = fromSeq; seq < fromSeq + count; ++seq)
        ledger_->Sent(node, seq, now);
    m.socket->write(frames);
}

void ModuleFleet::Close()
{
    for (Module& m : modules_) {
        if (m.socket) {
            m.connected = false;
            m.socket->disconnect(this);
            m.socket->abort();
            m.socket->deleteLater();
            m.socket = nullptr;
        }
    }
}

void ModuleFleet::send(Module& m, const QByteArray& plain) { m.socket->write(FrameBody(plain)); }

// Frames are cut at each ETX; bytes before the frame's STX are dropped.
void ModuleFleet::read(Module& m)
{
    m.buffer += m.socket->readAll();
    qsizetype end;
    while ((end = m.buffer.indexOf(kvn::ETX)) >= 0) {
        const qsizetype start = m.buffer.lastIndexOf(kvn::STX, end);
        const QByteArray body = start >= 0 ? m.buffer.mid(start + 1, end - start - 1) : QByteArray();
        m.buffer.remove(0, end + 1);
        handle(m, UnscrambleString(body));
    }
}

void ModuleFleet::handle(Module& m, const QByteArray& plain)
{
    const QList<QByteArray> fields = SplitFields(plain);
    const QByteArray type = fields.value(0);
    if (type == "ACK") {
        acknowledge(m, fields);
    } else if (type == "PAK") {
        m.polled = true;
    } else if (type == "NAK") {
        ++naks_;
    } else if (const QByteArray answer = bench::AnswerTo(fields, m.node); !answer.isEmpty()) {
        ++commands_;
        lastCommandNs_ = clock_.nsecsElapsed();
        send(m, answer);
    } else {
        ++otherReplies_;
    }
}

// "ACK" C node C id names the event it answers; a bare "ACK" (the
// baseline's fixed reply) answers the oldest event still waiting.
void ModuleFleet::acknowledge(Module& m, const QList<QByteArray>& fields)
{
    const qint64 now = clock_.nsecsElapsed();
    int id = 0;
    if (fields.size() >= 3) {
        id = fields[2].toInt();
    } else {
        while (!m.order.empty() && !m.waiting.count(m.order.front()))
            m.order.pop_front();
        if (!m.order.empty())
            id = m.order.front();
    }
    const auto found = m.waiting.find(id);
    if (found == m.waiting.end()) {
        if (m.polled || !m.waiting.empty())
            ++unmatchedAcks_;
        m.polled = true; // the baseline answers the poll with its fixed "ACK"
        return;
    }
    ledger_->Acknowledged(m.node, found->second, now);
    m.waiting.erase(found);
}
