#pragma once
// Ports for the servers a test starts, picked so that nothing else takes
// them between the pick and the server's own bind:
// - below 32768, where Linux (ip_local_port_range 32768-60999) never puts
//   the local end of an outgoing connection, so no client of a parallel
//   test lands on them;
// - reserved by a lock file under <temp>/zek1-test-ports held until the
//   test process ends (or 64 picks later), so no other test process, of
//   this checkout or another, hands out the same port meanwhile;
// - free when picked: a listener bound to it there and then.
#include <QHostAddress>
#include <QString>

// A port free on `address`. 0 when none was found.
quint16 FreeLoopbackPort(const QString& address = "127.0.0.1");
// The first of `count` consecutive such ports, for programs that listen on
// a base port and the ones after it; QHostAddress::Any: free on every
// address.
quint16 FreeLoopbackPorts(int count, const QHostAddress& address = QHostAddress::LocalHost);
