#pragma once
// The system's form of a dotted IPv4 address and port, for the test peers
// that use sockets of their own.
#include <QByteArray>
#include <arpa/inet.h>
#include <netinet/in.h>

inline sockaddr_in Ipv4Address(const QByteArray& address, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.constData(), &a.sin_addr);
    return a;
}
