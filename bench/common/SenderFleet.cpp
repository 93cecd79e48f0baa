/*
 * Runs the benchmark's loopback senders: Connect opens one socket per sender and retries refused
 * ones, SendPolls and SendEvents write the subclass's frames, and read cuts the replies into
 * bodies for Handle, which calls back into Acknowledge and the counters. Each sender keeps its
 * waiting events both by message id and in sending order, so an acknowledgement with an id or
 * without one finds one event, whose time goes to the attached ledger.
 */
#include "SenderFleet.h"

#include "EventLedger.h"
#include "FrameServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
constexpr int RetryConnectMs = 100;
}

// senders_ is sized once here and never resized, so the Sender pointers captured by the socket
// lambdas stay valid.
SenderFleet::SenderFleet(int senders, const QElapsedTimer& clock, QObject* parent)
    : QObject(parent), clock_(clock), senders_(size_t(senders))
{
    for (int i = 0; i < senders; ++i)
        senders_[size_t(i)].number = i + 1;
}

SenderFleet::~SenderFleet() { Close(); }

QHostAddress SenderFleet::LocalAddress(int) const { return QHostAddress::Any; }

quint16 SenderFleet::ServerPort(int, quint16 basePort) const { return basePort; }

void SenderFleet::Connect(quint16 basePort)
{
    basePort_ = basePort;
    for (Sender& s : senders_)
        connectSender(s);
}

void SenderFleet::connectSender(Sender& s)
{
    delete s.socket;
    s.socket = new QTcpSocket(this);
    QTcpSocket* socket = s.socket;
    Sender* sender = &s;
    connect(socket, &QTcpSocket::connected, this, [sender] { sender->connected = true; });
    connect(socket, &QTcpSocket::readyRead, this, [this, sender] { read(*sender); });
    connect(socket, &QTcpSocket::disconnected, this, [this, sender] {
        if (sender->connected)
            ++lost_;
        sender->connected = false;
    });
    // Only the sender's current, unconnected socket retries; the check is repeated when the timer
    // fires because the socket may have connected or been replaced meanwhile.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, sender, socket](QAbstractSocket::SocketError) {
        // Refused while the server is still starting: try again shortly.
        if (!sender->connected && sender->socket == socket)
            QTimer::singleShot(RetryConnectMs, this, [this, sender, socket] {
                if (sender->socket == socket && !sender->connected)
                    connectSender(*sender);
            });
    });
    const QHostAddress local = LocalAddress(s.number);
    if (local != QHostAddress::Any)
        socket->bind(local);
    socket->connectToHost(QHostAddress::LocalHost, ServerPort(s.number, basePort_));
}

int SenderFleet::Connected() const
{
    return int(std::count_if(senders_.begin(), senders_.end(), [](const Sender& s) { return s.connected; }));
}

void SenderFleet::SendPolls()
{
    for (Sender& s : senders_)
        s.socket->write(PollFrame(s.number));
}

int SenderFleet::Polled() const
{
    return int(std::count_if(senders_.begin(), senders_.end(), [](const Sender& s) { return s.polled; }));
}

void SenderFleet::SendEvents(int sender, int fromSeq, int count)
{
    Sender& s = senders_[size_t(sender - 1)];
    QByteArray frames;
    for (int seq = fromSeq; seq < fromSeq + count; ++seq) {
        frames += EventFrame(sender, seq);
        const int id = MessageId(seq);
        // Ids wrap: seq 31999 gets 32000 and seq 32000 gets 1, so two waiting events 32000 apart
        // share one entry.
        s.waiting[id] = seq;
        s.order.push_back(id);
    }
    const qint64 now = clock_.nsecsElapsed();
    for (int seq = fromSeq; seq < fromSeq + count; ++seq)
        ledger_->Sent(sender, seq, now);
    s.socket->write(frames);
}

void SenderFleet::Close()
{
    for (Sender& s : senders_) {
        if (s.socket) {
            s.connected = false;
            // Disconnecting first keeps the disconnected handler from counting a deliberate close
            // as a lost connection.
            s.socket->disconnect(this);
            s.socket->abort();
            s.socket->deleteLater();
            s.socket = nullptr;
        }
    }
}

// Frames are cut at each ETX; bytes before the frame's STX are dropped.
void SenderFleet::read(Sender& s)
{
    s.buffer += s.socket->readAll();
    // Example: "xx<STX>ABC<ETX><STX>D" hands on "ABC", drops the six bytes through the ETX and
    // keeps "<STX>D" until its ETX arrives; an ETX with no STX before it hands on an empty body.
    qsizetype end;
    while ((end = s.buffer.indexOf(FrameServer::ETX)) >= 0) {
        const qsizetype start = s.buffer.lastIndexOf(FrameServer::STX, end);
        const QByteArray body = start >= 0 ? s.buffer.mid(start + 1, end - start - 1) : QByteArray();
        s.buffer.remove(0, end + 1);
        Handle(s, body);
    }
}

void SenderFleet::AnswerCommand(Sender& sender, const QByteArray& frame)
{
    ++commands_;
    lastCommandNs_ = clock_.nsecsElapsed();
    sender.socket->write(frame);
}

void SenderFleet::Acknowledge(Sender& s, int id)
{
    const qint64 now = clock_.nsecsElapsed();
    // Id 0 takes the oldest waiting event; order is pruned only here, since an acknowledgement
    // with an id erases from waiting but leaves its id in order.
    if (id == 0) {
        while (!s.order.empty() && !s.waiting.count(s.order.front()))
            s.order.pop_front();
        if (!s.order.empty())
            id = s.order.front();
    }
    const auto found = s.waiting.find(id);
    if (found == s.waiting.end()) {
        // The first unmatched reply while nothing is waiting is taken as the poll's answer; once
        // polled, or with events waiting, an unmatched reply is counted instead.
        if (s.polled || !s.waiting.empty())
            ++unmatchedAcks_;
        s.polled = true; // the answer to the poll
        return;
    }
    ledger_->Acknowledged(s.number, found->second, now);
    s.waiting.erase(found);
}
