#pragma once
// Tandrel's settings (PXOMan.ini in the program folder) and the globals the
// rest of the program reads them from.
#include <QtGlobal>

constexpr char PXOSettingsFile[] = "PXOMan.ini";
constexpr qint16 DefaultNodeTimeOut = 60;
constexpr qint32 DefaultNodePort = 1001;
constexpr qint16 DefaultConnectTimeOut = 10;
constexpr qint16 DefaultReplyTimeOut = 5;
constexpr qint16 DefaultCommandExpiry = 90;

struct PXOSettings {
    qint16 NodeBase = 0;    // [SetUp] ZekAddress: Tandrel's nodes in the host's numbering
    qint16 Restart = 0;     // [Setup] Restart: non-zero resets every node at start-up
    double LocText = 0;     // [Setup] LocText: non-zero puts location texts into input events
    qint16 Debug = 0;       // [Setup] Debug: non-zero writes \System\PXO.log
    qint16 NodeTimeOut = 0; // [Setup] NodeTimeOut: seconds of silence before a node is OFFLINE
    // [Setup] Port: the node link's TCP port, both ways (the server listens
    // on it, the nodes serve it); 1001 unless a test or site moves it.
    qint32 Port = DefaultNodePort;
    // [Setup] NodePort: the port Tandrel calls on the nodes; Port unless
    // given (a test whose nodes share the machine needs a second one).
    qint32 NodePort = DefaultNodePort;
    // [Setup] ConnectTimeOut, ReplyTimeOut, CommandExpiry: seconds a client
    // socket waits for a node's connection and for its reply, and that an
    // unanswered command stays queued; 10, 5 and 90 unless a test or a slow
    // site moves them.
    qint16 ConnectTimeOut = DefaultConnectTimeOut;
    qint16 ReplyTimeOut = DefaultReplyTimeOut;
    qint16 CommandExpiry = DefaultCommandExpiry;
};

PXOSettings& PxoSettings();

// Reads the [Setup] keys into the globals. A value beyond its global's
// range gets an error line naming the file and key and leaves the global
// as it was; a node time-out that is missing, not a number or not above 0
// becomes 60 and is written back.
void LoadPXONWMData();
