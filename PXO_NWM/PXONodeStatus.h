#pragma once
// Node status supervision: every frame a node sends refreshes its row's
// last-receive time; a pass every 5,265 ms shows each entry ONLINE or
// OFFLINE, and each change is reported to the host as the node's
// communications input: raised when it turns OFFLINE, cleared when it
// turns ONLINE, once per change.
#include <QByteArray>
#include <QObject>
#include <QTimer>

class PXONodeTable;

inline constexpr char CommsLostText[] = "\xFF" "TCP node communications lost";

class PXONodeStatus : public QObject {
    Q_OBJECT
public:
    static constexpr int TickMs = 585;
    static constexpr int TicksPerPass = 9;

    explicit PXONodeStatus(PXONodeTable& table, QObject* parent = nullptr);

    // A complete frame from this address: the entry's counter and time, and
    // an OFFLINE entry turns ONLINE at once. Other addresses change nothing.
    void StoreRXTime(const QByteArray& RemoteIP);
    // Evaluates one entry against the node time-out.
    void SetNodeStatus(int NodeRow);
    // One tick: the Messages cells while they are shown, and every 9th
    // tick a status pass over every entry.
    void tmrNodes_Timer();

    QTimer tmrNodes;
    // Set by the node table window while it is shown.
    bool MessagesShown = false;

private:
    void report(qint32 node, bool raised);
    void refreshMessages();

    PXONodeTable& table_;
    qint16 ticks_ = 0;
};
