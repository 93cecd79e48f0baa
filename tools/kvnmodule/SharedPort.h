#pragma once
// Brennor calls a module back on the port the module's frames came from,
// so a module that takes attention connections listens on a port and opens
// its connection to Brennor from that same port. These make the two
// sockets that share it (IPv4, dotted addresses).
#include <QByteArray>

namespace kvnmodule {

// A listening socket on address:port (port 0: a free one) that a connection
// may share; -1 with the reason on failure.
int ListenSharing(const QByteArray& address, int port, QByteArray& error);

// A socket connected from address:localPort to host:port, waiting up to
// waitMs; -1 with the reason on failure.
int ConnectFrom(const QByteArray& address, int localPort, const QByteArray& host, int port, int waitMs,
                QByteArray& error);

// The local port of a socket; 0 when it has none.
int LocalPortOf(int fd);

} // namespace kvnmodule
