#pragma once
// What Brennor knows about the module at one node number. A plain record:
// every rule about it lives in clsKVN.
#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

struct clsNodeData {
    bool InUse = false;                 // the node is configured
    bool Learned = false;               // in use only since a module's frame named it ("Learnt" key)
    QByteArray SiteName;
    QByteArray NodeName;                // also the text of the node's host events
    QByteArray ModuleType;              // two-character panel or module code
    QByteArray SerialNumber;            // placed in every frame sent to the node
    QByteArray SoftwareVersion;         // module option 26
    QByteArray ReverseInputs;           // module option 13, meaning by module type
    QByteArray DHCPName;                // module option 2
    QByteArray Address;                 // module option 3
    QByteArray SubnetMask;              // module option 4
    QByteArray Gateway;                 // module option 5
    bool IgnoreFlag = false;            // shown and treated as IGNORED
    qint32 RequestPort = 0;             // where attention connections go
    QByteArray ReportedAddress;         // where the last frame came from; not saved
    qint16 MasterPanelID = 0;           // module option 19
    QByteArray ReportsTo1;              // module option 6
    QByteArray ReportsTo2;              // module option 7
    QByteArray LastKnownIP;             // last sender address, kept across restarts
    bool EnableEchoBack = false;        // echo host isolations back (HW and GE only)
    bool cbNodeDataNeedsSave = false;   // the record differs from its node file
    QByteArray LastRestart;             // the module's last reported restart, as text
    bool WaitingAck = false;            // a frame to the node awaits its answer
    qint32 RXmessages = 0;              // frames received since start-up
    qint32 TXmessages = 0;              // frames sent since start-up
    QDateTime LastRXTime;               // null while unset
    QDateTime OnlineAt;                 // the first LastRXTime stored; null while unset
    qint16 NodeStatus = 0;              // 0 not evaluated, 1 ONLINE, 2 OFFLINE, 3 IGNORED
};
