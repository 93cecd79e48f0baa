#pragma once
// The benchmark's KVN modules: one TCP connection per module on loopback,
// module n speaking for node n. Each module writes its events as frames,
// matches every "ACK" to the event it answers and answers the commands
// the network manager sends it, as a module does.
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <deque>
#include <unordered_map>
#include <vector>

class EventLedger;
class QTcpSocket;

class ModuleFleet : public QObject {
    Q_OBJECT
public:
    // clock: the run's one clock, for every time the ledger records.
    ModuleFleet(int modules, const QElapsedTimer& clock, QObject* parent = nullptr);
    ~ModuleFleet() override;

    // Connects every module: odd nodes to basePort, even ones to the next
    // port. A refused connection is tried again until Connected() says all.
    void Connect(quint16 basePort);
    int Connected() const;
    int Modules() const { return int(modules_.size()); }

    // Each module polls once; Polled() counts the modules answered.
    void SendPolls();
    int Polled() const;

    // The ledger that the events are recorded in from now on.
    void Attach(EventLedger* ledger) { ledger_ = ledger; }
    // Module node writes events fromSeq .. fromSeq + count - 1 in one go.
    void SendEvents(int node, int fromSeq, int count);
    void Close();

    // Replies that were not what a module expects.
    qint64 Naks() const { return naks_; }
    qint64 UnmatchedAcks() const { return unmatchedAcks_; }
    qint64 OtherReplies() const { return otherReplies_; }
    qint64 CommandsAnswered() const { return commands_; }
    qint64 LastCommandNs() const { return lastCommandNs_; }
    qint64 ConnectionsLost() const { return lost_; }

private:
    struct Module {
        int node = 0;
        QTcpSocket* socket = nullptr;
        bool connected = false;
        bool polled = false;
        QByteArray buffer;
        std::unordered_map<int, int> waiting; // message id -> sequence number
        std::deque<int> order;                // ids in sending order, for an "ACK" without one
    };

    void connectModule(Module& m);
    void read(Module& m);
    void handle(Module& m, const QByteArray& plain);
    void acknowledge(Module& m, const QList<QByteArray>& fields);
    void send(Module& m, const QByteArray& plain);

    const QElapsedTimer& clock_;
    std::vector<Module> modules_;
    quint16 basePort_ = 0;
    EventLedger* ledger_ = nullptr;
    qint64 naks_ = 0, unmatchedAcks_ = 0, otherReplies_ = 0, commands_ = 0, lastCommandNs_ = 0, lost_ = 0;
};
