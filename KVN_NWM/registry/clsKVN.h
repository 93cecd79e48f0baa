#pragma once
// Brennor's registry of KVN nodes: one record per node number 1..MaxNodes,
// kept in node files under \Data so it comes back after a restart.
//
// Reads of a node that is not in use answer the empty value of their type;
// writes to a node number outside 1..MaxNodes are ignored. The few
// operations that skip the node-number test fail with "Subscript out of
// range" for such a number, and the caller's guard reports it.
//
// The registry also keeps each node's status and tells the host about each
// change. Whoever shows nodes subscribes to its signals, which are emitted
// (directly, at once) right after the value is stored and the host record
// written: store, then show. Nothing here knows of any window.
#include "KVN_NWM/registry/clsNodeData.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QtGlobal>
#include <vector>

// Node status codes.
enum NodeStatusCode : qint16 { StatusNotEvaluated = 0, StatusOnline = 1, StatusOffline = 2, StatusIgnored = 3 };

class clsKVN : public QObject {
    Q_OBJECT
public:
    clsKVN() = default;
    // Copies the records only: subscribers stay with the registry they
    // subscribed to (tests reset the program's registry this way).
    clsKVN(const clsKVN& other) : QObject(), nodes_(other.nodes_), highestNodeNumber_(other.highestNodeNumber_) {}
    clsKVN& operator=(const clsKVN& other)
    {
        nodes_ = other.nodes_;
        highestNodeNumber_ = other.highestNodeNumber_;
        return *this;
    }

    // Node files. Serial numbers are kept scrambled as in frames. Loading a
    // node in use reports it "Online" to the host once and then leaves it
    // not evaluated, measured from the load time.
    void LoadKVNNode(qint32 node);
    void SaveKVNNode(qint32 node);
    QByteArray GetKVNNodeFilename(qint32 node);
    void LoadAllKVNNodes();
    void DeleteKVNNode(qint32 node);
    // Saves every record whose NodeDataNeedsSave is set: the save timer's
    // pass, and the last one at shutdown.
    void SaveChangedNodes();

    // Appends count free records; start-up calls it once with MaxNodes.
    void SetNodesArraySize(qint32 count);
    qint32 MaxNodes() const { return qint32(nodes_.size()); }
    bool NodeInUse(qint32 node);
    bool IsModuleNumberBlank(qint32 node) const;
    qint32 HighestNodeNumber() const { return highestNodeNumber_; }
    bool IsIsolationEchoAllowed(qint32 node) const;

    // Texts cut to 32 characters; the write marks the node in use.
    QByteArray NodeName(qint32 node) const;
    void NodeName(qint32 node, const QByteArray& value);
    QByteArray SoftwareVersion(qint32 node) const;
    void SoftwareVersion(qint32 node, const QByteArray& value);
    QByteArray ReverseInputs(qint32 node) const;
    void ReverseInputs(qint32 node, const QByteArray& value);
    QByteArray SiteName(qint32 node) const;
    void SiteName(qint32 node, const QByteArray& value);
    QByteArray Address(qint32 node) const;
    void Address(qint32 node, const QByteArray& value);

    // Whole text; the write marks the node in use.
    QByteArray ModuleType(qint32 node) const;
    void ModuleType(qint32 node, const QByteArray& value);

    // Whole texts; the in-use flag is left alone.
    QByteArray SerialNumber(qint32 node) const;
    void SerialNumber(qint32 node, const QByteArray& value);
    QByteArray ReportedAddress(qint32 node) const;
    void ReportedAddress(qint32 node, const QByteArray& value);
    QByteArray DHCPName(qint32 node) const;
    void DHCPName(qint32 node, const QByteArray& value);
    QByteArray SubnetMask(qint32 node) const;
    void SubnetMask(qint32 node, const QByteArray& value);
    QByteArray Gateway(qint32 node) const;
    void Gateway(qint32 node, const QByteArray& value);
    QByteArray ReportsTo1(qint32 node) const;
    void ReportsTo1(qint32 node, const QByteArray& value);
    QByteArray ReportsTo2(qint32 node) const;
    void ReportsTo2(qint32 node, const QByteArray& value);

    // Stores only a changed, non-empty address (first 32 characters), then
    // marks the node in use and for saving and emits nodeValuesChanged.
    QByteArray LastKnownIP(qint32 node) const;
    void LastKnownIP(qint32 node, const QByteArray& value);

    // NodeStatus's write marks the node in use; Status's does not.
    qint16 NodeStatus(qint32 node) const;
    void NodeStatus(qint32 node, qint16 value);
    qint16 Status(qint32 node) const;
    void Status(qint32 node, qint16 value);

    // Evaluates the node (IGNORED, OFFLINE past OfflineTimeout, else ONLINE).
    // On a change: writes the "Online" or "Offline" host record (announcing
    // the transfer file while 4 or fewer host messages wait), stores the
    // status and emits nodeStatusChanged. A node not in use is left alone.
    void UpdateNodeStatus(qint32 node);

    bool IgnoreFlag(qint32 node) const;
    void IgnoreFlag(qint32 node, bool value);
    bool InUse(qint32 node) const;
    void InUse(qint32 node, bool value);
    // In use, and set up by its node file or the operator rather than only
    // learnt: a node that comes into use through what a module sends (its
    // first address) is learnt until the operator names it (NodeName,
    // SiteName: no frame writes them). Its section says so ("Learnt=-1",
    // taken out once the node is configured), so it loads learnt again;
    // a section without the key (older versions wrote none) loads
    // configured. A stranger's frame can name any free node; only a
    // configured node is surely one of the site's modules.
    bool Configured(qint32 node) const;
    bool WaitingAck(qint32 node) const;
    void WaitingAck(qint32 node, bool value);

    // A node in use with no stored port reads the default port 1471; the
    // text form has no in-use test and is "" for a stored 0.
    qint32 RequestPort(qint32 node) const;
    void RequestPort(qint32 node, qint32 value);
    QByteArray RequestPortString(qint32 node) const;

    qint16 MasterPanelID(qint32 node) const;
    void MasterPanelID(qint32 node, qint16 value);
    QByteArray MasterPanelIDString(qint32 node) const;

    // Counters since start-up. A count past 2,147,483,647 fails with
    // Overflow and stays as it was. Every write emits nodeCountersChanged.
    qint32 RXmessages(qint32 node) const;
    void RXmessages(qint32 node, qint32 value);
    QByteArray RXmessagesString(qint32 node) const; // "0" for none
    void RXmessagesIncrement(qint32 node);           // reports an overflow itself
    qint32 TXmessages(qint32 node) const;
    void TXmessages(qint32 node, qint32 value);
    QByteArray TXmessagesString(qint32 node) const; // "" for none
    void TXmessagesIncrement(qint32 node);           // no node-number test, no guard

    // Null while unset. The write stores the time for any node in range,
    // evaluates the status of a node that is not ONLINE and sets OnlineAt
    // the first time.
    QDateTime LastRXTime(qint32 node) const;
    void LastRXTime(qint32 node, const QDateTime& value);
    QByteArray LastRXTimeString(qint32 node) const; // "hh:mm:ss  dd/mm/yyyy"
    QByteArray OnlineAtString(qint32 node) const;

    // Stored only for module types "HW" and "GE"; otherwise False.
    bool EnableEchoBack(qint32 node) const;
    void EnableEchoBack(qint32 node, bool value);

    // No in-use and no node-number test.
    bool NodeDataNeedsSave(qint32 node) const;
    void NodeDataNeedsSave(qint32 node, bool value);

    // The write saves the node at once.
    QByteArray LastRestartTime(qint32 node) const;
    void LastRestartTime(qint32 node, const QByteArray& value);

signals:
    // The node's status changed to this one (already stored and reported).
    void nodeStatusChanged(qint32 node, qint16 status);
    // Frames received or sent were counted.
    void nodeCountersChanged(qint32 node);
    // Values of the node changed: whoever shows them reads them again.
    void nodeValuesChanged(qint32 node);
    // A module's poll reported its panel code and its address (both stored).
    void nodeTypeReported(qint32 node, const QByteArray& panelCode);
    void nodeAddressReported(qint32 node, const QByteArray& address);
    // A module answered an option write ("SAK"): whether it took the value.
    // option is -1 when the answer named no option number.
    void moduleOptionSet(qint32 node, qint32 option, bool accepted);

private:
    bool inRange(qint32 node) const { return node >= 1 && node <= MaxNodes(); }
    const clsNodeData* used(qint32 node) const; // nullptr when not in use
    clsNodeData& record(qint32 node);           // fails for a number outside the list
    const clsNodeData& record(qint32 node) const;
    template <typename T>
    T readField(qint32 node, T clsNodeData::*field) const;
    template <typename T>
    void storeField(qint32 node, T clsNodeData::*field, const T& value, bool marksInUse = false);
    void RecalcHighestNodeNumber();
    // Sets the in-use flag of a node in range and keeps the highest node
    // in use up to date.
    void noteInUse(qint32 node, bool value);
    // The node is no longer only learnt (see Configured).
    void configure(qint32 node);
    qint16 EvaluateStatus(qint32 node) const;
    void WriteStatusRecord(qint32 node, qint16 status);

    std::vector<clsNodeData> nodes_; // node n at index n - 1
    qint32 highestNodeNumber_ = 0;
};

// The program's one registry, alive until the program ends.
clsKVN& KVN();
