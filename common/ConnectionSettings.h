#pragma once
// The [Connections] section of a network manager's settings file: how many
// connections its peers may hold and for how long, and how often a taken
// port is tried again. Edited by hand; a value that is not a whole number
// in its range gets an error line naming the key and its default is used.
//
//   MaxTotal           1000  connections on the listeners together (fewer when the handle limit leaves less)
//   MaxPerAddress        16  strangers' connections from one peer address (connections
//                            of peers the program knows count towards none)
//   FirstFrameTimeout    30  seconds a new connection has to bring its first valid frame
//   IdleTimeout           -  seconds without a byte before a connection is closed;
//                            ten node time-outs, at least 600, unless given
//   ListenRetry           5  seconds between tries to listen on a taken port
#include "platform/sockets/ConnectionGuard.h"

#include <QByteArray>

struct ConnectionSettings {
    ConnectionLimits limits;
    int listenRetryMs = 5000;
};

// nodeTimeoutSeconds: the time after which a silent node counts as offline;
// a peer that polls at all polls well within it.
ConnectionSettings ReadConnectionSettings(const QByteArray& file, int nodeTimeoutSeconds);

// [Connections] ListenRetry alone, for a program with no other use for the
// section: the milliseconds between tries to listen on a taken port.
int ReadListenRetryMs(const QByteArray& file);
