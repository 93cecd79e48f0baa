/*
 * Maps socket failures to the Windows Sockets numbers and texts the components report, builds the
 * texts of shed connections, and bounds each socket's sending. FailureOf turns a Qt error into a
 * Failure through numberOf and StandardText, and returns number 0 when there is nothing to report.
 * Raise hands a number or a Failure to the runtime to fail the calling step.
 */
#include "platform/sockets/SocketErrors.h"

#include "platform/runtime/RuntimeError.h"

#include <sys/socket.h>

namespace sockets {

// Any number not listed here, ErrInvalidArgument itself included, gets the catch-all text.
QByteArray StandardText(int number)
{
    switch (number) {
    case ErrPermissionDenied: return "Permission denied";
    case ErrTooManyOpenFiles: return "Too many open files";
    case ErrAddressInUse: return "Address already in use";
    case ErrAddressNotAvailable: return "Cannot assign requested address";
    case ErrNoBufferSpace: return "No buffer space available";
    case ErrAlreadyConnected: return "Socket is already connected";
    case ErrNotConnected: return "Socket is not connected";
    case ErrTimedOut: return "Connection timed out";
    case ErrConnectionRefused: return "Connection refused";
    case ErrHostUnreachable: return "No route to host";
    case ErrHostNotFound: return "Host not found";
    default: return "Invalid argument";
    }
}

namespace {

int numberOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    // The peer's close maps to 0, so FailureOf returns an empty Failure and the socket components
    // post no Error event for it.
    case QAbstractSocket::RemoteHostClosedError: return 0;
    case QAbstractSocket::ConnectionRefusedError: return ErrConnectionRefused;
    case QAbstractSocket::HostNotFoundError: return ErrHostNotFound;
    case QAbstractSocket::SocketAccessError: return ErrPermissionDenied;
    // ServerSocket::acceptFailed tests for this error before calling FailureOf and reports 10024
    // instead, so only connections report it as 10055.
    case QAbstractSocket::SocketResourceError: return ErrNoBufferSpace;
    case QAbstractSocket::SocketTimeoutError: return ErrTimedOut;
    case QAbstractSocket::NetworkError: return ErrHostUnreachable;
    case QAbstractSocket::AddressInUseError: return ErrAddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return ErrAddressNotAvailable;
    default: return ErrInvalidArgument;
    }
}

} // namespace

Failure FailureOf(QAbstractSocket::SocketError error, const QString& qtText)
{
    const int number = numberOf(error);
    if (number == 0)
        return {};
    // The catch-all keeps Qt's own words so nothing about the cause is lost.
    QByteArray text = number == ErrInvalidArgument && !qtText.isEmpty() ? qtText.toLatin1() : StandardText(number);
    return {number, text};
}

void BoundSystemSend(qintptr descriptor)
{
    // Linux doubles what it is asked for, to count its bookkeeping.
    const int asked = SystemSendBytes / 2;
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked);
}

bool OverUnsentBound(QAbstractSocket& socket)
{
    // At or under 262144 bytes no extra flush is made.
    if (socket.bytesToWrite() <= MaxUnsentBytes)
        return false;
    // The flush lets the system take what its buffer has room for, so only the bytes it cannot
    // take count against the bound.
    socket.flush();
    return socket.bytesToWrite() > MaxUnsentBytes;
}

Failure UnreadPeer(const QByteArray& address, int port, qint64 unsent)
{
    return {ErrNoBufferSpace, address + ':' + QByteArray::number(port) + " reads nothing sent to it: "
                                  + QByteArray::number(unsent) + " bytes left unsent; connection closed"};
}

Failure HoldsTooMany(const QByteArray& address, int port, int held)
{
    return {ErrNoBufferSpace, address + ':' + QByteArray::number(port) + " holds " + QByteArray::number(held)
                                  + " replies waiting for the disk: connection closed; its peer sends again"};
}

// The text always comes from StandardText, so a Qt text is never carried here.
void Raise(int number) { rt::Raise(number, StandardText(number)); }

void Raise(const Failure& failure) { rt::Raise(failure.number, failure.description); }

} // namespace sockets
