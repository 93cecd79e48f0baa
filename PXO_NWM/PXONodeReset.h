#pragma once
// Node reset: the frame "!!R" (identifier 666) sent on a socket of its own,
// never queued, no reply awaited. At start-up with the set-up's Restart on
// every node of the table gets it (ResetAllNodes); the node table window
// resets one node on the operator's request (ResetNode).
//
// Resets go one at a time without holding anything up: each connects,
// sends, closes and ends in its socket's closed event, or is given up when
// its connect or its close takes longer than its time-out; then the next
// one starts.
#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QTimer>

class ClientSocket;
class PXONodeTable;

class PXONodeReset : public QObject {
    Q_OBJECT
public:
    static constexpr qint32 ResetMessageID = 666;
    static constexpr int StartupConnectMs = 2000; // each node at start-up
    static constexpr int OperatorConnectMs = 10000; // the operator's reset
    static constexpr int CloseMs = 2000;

    PXONodeReset(PXONodeTable& table, QObject* parent = nullptr);

    // Every row with a node number other than 0, in row order, to the
    // address of the first row with that number, when it is dotted.
    void ResetAllNodes();
    // One node, on the operator's request.
    void ResetNode(const QByteArray& address);
    // The operator gave up: the operator's resets waiting are dropped and
    // the one under way ends at once, its connection aborted, reporting
    // nothing. Resets of the start-up go on.
    void AbortOperatorResets();

    bool Busy() const { return busy_; }
    ClientSocket& tcpReset() { return *socket_; }

signals:
    void ResetSent(const QByteArray& address);
    // The node could not be reached (an operator's reset only reports it).
    void ResetFailed(const QByteArray& address);
    // Nothing left to reset.
    void Idle();

private:
    struct Job {
        QByteArray address;
        int connectMs;
        bool startup;
    };
    void startNext();
    void onState();
    void onError(int number, const QByteArray& description);
    void onDeadline();
    void finish(bool failed);

    PXONodeTable& table_;
    ClientSocket* socket_;
    QTimer deadline_;
    QQueue<Job> jobs_;
    Job current_{};
    bool busy_ = false;   // a reset runs or is waiting for the loop
    bool active_ = false; // the current reset's events count
    bool sent_ = false;
};
