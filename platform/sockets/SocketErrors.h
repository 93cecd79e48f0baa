#pragma once
// Error numbers of the socket components. They follow the Windows Sockets
// numbering that the programs' handlers test for, so an error line reads
// the same whatever the machine:
//
//   10013  Permission denied              (listen or connect not allowed)
//   10022  Invalid argument               (any other failure; the text says which)
//   10024  Too many open files            (a listener cannot take a connection: out of handles)
//   10048  Address already in use         (Listen on a port that is taken)
//   10049  Cannot assign requested address (Listen on an address not of this machine)
//   10055  No buffer space available      (out of sockets or memory; or a peer that reads
//                                          nothing, its connection closed: see MaxUnsentBytes)
//   10056  Socket is already connected   (Connect on a client that is not closed)
//   10057  Socket is not connected       (Send on a connection that is not connected)
//   10060  Connection timed out           (no answer from the peer in time)
//   10061  Connection refused             (nothing listens on the peer's port)
//   10065  No route to host               (network or host unreachable)
//   11001  Host not found                 (the name does not resolve)
//
// A connection that the peer ends, gracefully or by a reset, raises no
// error: its closed State event says it all. So 10053 and 10054 never occur.
#include <QAbstractSocket>
#include <QByteArray>

namespace sockets {

enum ErrorNumber : int {
    ErrPermissionDenied = 10013,
    ErrInvalidArgument = 10022,
    ErrTooManyOpenFiles = 10024,
    ErrAddressInUse = 10048,
    ErrAddressNotAvailable = 10049,
    ErrNoBufferSpace = 10055,
    ErrAlreadyConnected = 10056,
    ErrNotConnected = 10057,
    ErrTimedOut = 10060,
    ErrConnectionRefused = 10061,
    ErrHostUnreachable = 10065,
    ErrHostNotFound = 11001,
};

struct Failure {
    int number = 0;
    QByteArray description;
};

// What a connection may hold unsent beyond what the system has taken. A
// peer that reads what it is sent never comes near it (acknowledgements
// and commands are a few dozen bytes each); past it the peer is reading
// nothing, and what is sent to it would pile up in memory without end.
inline constexpr qint64 MaxUnsentBytes = 256 * 1024;

// What the system may hold unsent for one connection besides. Left to
// itself it grows a connection's send buffer to megabytes for a peer that
// reads nothing; this is ample for a peer that reads (the replies are
// small frames: a storm's leave at full pace) and keeps one that does not
// at about 320 KB in all, with MaxUnsentBytes.
inline constexpr int SystemSendBytes = 64 * 1024;

// Bounds the system's send buffer of a socket (TCP or local) to
// SystemSendBytes, its bookkeeping included.
void BoundSystemSend(qintptr descriptor);

// Whether the socket holds more than MaxUnsentBytes unsent once the system
// has taken what it can.
bool OverUnsentBound(QAbstractSocket& socket);

// The failure that closes such a connection: 10055, naming the peer.
Failure UnreadPeer(const QByteArray& address, int port, qint64 unsent);
// The failure of a connection shed for holding past ServerConnection::MostHeld
// replies that wait for the disk.
Failure HoldsTooMany(const QByteArray& address, int port, int held);

// The failure a Qt socket error stands for; number 0 for the peer's close.
Failure FailureOf(QAbstractSocket::SocketError error, const QString& qtText);

// The standard text of an error number.
QByteArray StandardText(int number);

// Fails the calling step with the number and its standard text.
[[noreturn]] void Raise(int number);
[[noreturn]] void Raise(const Failure& failure);

} // namespace sockets
