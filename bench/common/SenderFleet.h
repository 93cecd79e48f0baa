#pragma once
// The benchmark's senders (KVN modules, PXO nodes): one TCP connection
// each on loopback, sender n numbered n. Each writes its events as frames,
// matches every acknowledgement to the event it answers, and answers what
// the network manager asks of it. The protocol's part (its frames, the
// address and port a sender uses, what a received frame means) is the
// subclass's.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <deque>
#include <unordered_map>
#include <vector>

class EventLedger;
class QTcpSocket;

// Each event waiting at a sender needs a message identifier of its own:
// both protocols number them 1 to 32000.
constexpr int MaxEventsPerSender = 32000;
inline int MessageId(int seq) { return seq % MaxEventsPerSender + 1; }

class SenderFleet : public QObject {
    Q_OBJECT
public:
    // clock: the run's one clock, for every time the ledger records.
    SenderFleet(int senders, const QElapsedTimer& clock, QObject* parent = nullptr);
    ~SenderFleet() override;

    // Connects every sender. A refused connection is tried again until
    // Connected() says all.
    void Connect(quint16 basePort);
    int Connected() const;
    int Senders() const { return int(senders_.size()); }

    // Each sender polls once; Polled() counts the senders answered.
    void SendPolls();
    int Polled() const;

    // The ledger that the events are recorded in from now on.
    void Attach(EventLedger* ledger) { ledger_ = ledger; }
    // Sender n writes events fromSeq .. fromSeq + count - 1 in one go.
    void SendEvents(int sender, int fromSeq, int count);
    void Close();

    // Replies that were not what a sender expects.
    qint64 Naks() const { return naks_; }
    qint64 UnmatchedAcks() const { return unmatchedAcks_; }
    qint64 OtherReplies() const { return otherReplies_; }
    qint64 CommandsAnswered() const { return commands_; }
    qint64 LastCommandNs() const { return lastCommandNs_; }
    qint64 ConnectionsLost() const { return lost_; }

protected:
    struct Sender {
        int number = 0;
        QTcpSocket* socket = nullptr;
        bool connected = false;
        bool polled = false;
        QByteArray buffer;
        std::unordered_map<int, int> waiting; // message id -> sequence number
        std::deque<int> order;                // ids in sending order, for an acknowledgement without one
    };

    // The address a sender connects from (any: the system's choice) and
    // the port it connects to.
    virtual QHostAddress LocalAddress(int sender) const;
    virtual quint16 ServerPort(int sender, quint16 basePort) const;
    // Whole frames, STX to ETX.
    virtual QByteArray PollFrame(int sender) const = 0;
    virtual QByteArray EventFrame(int sender, int seq) const = 0;
    // A frame from the network manager: its body between STX and ETX.
    virtual void Handle(Sender& sender, const QByteArray& body) = 0;

    // The acknowledgement of the event with that identifier; 0 for one that
    // names none (the oldest event still waiting). An acknowledgement that
    // matches no waiting event answers the poll, or else is unmatched.
    void Acknowledge(Sender& sender, int id);
    // Counts a command the sender answered with the frame given.
    void AnswerCommand(Sender& sender, const QByteArray& frame);
    void CountNak() { ++naks_; }
    void CountOtherReply() { ++otherReplies_; }

private:
    void connectSender(Sender& s);
    void read(Sender& s);

    const QElapsedTimer& clock_;
    std::vector<Sender> senders_;
    quint16 basePort_ = 0;
    EventLedger* ledger_ = nullptr;
    qint64 naks_ = 0, unmatchedAcks_ = 0, otherReplies_ = 0, commands_ = 0, lastCommandNs_ = 0, lost_ = 0;
};
