#pragma once
// A flood of idle connections for end-to-end tests, and what it costs the
// program under test: connections that connect and then say nothing, or
// say one thing and then nothing, from chosen loopback addresses, with a
// program started under a low handle limit so that a flood beyond it stays
// small and quick.
#include <QByteArray>
#include <QProcess>
#include <functional>
#include <vector>

class ConnectionFlood {
public:
    // Raises this process's soft handle limit to its hard one, so that the
    // flood can hold its connections.
    ConnectionFlood();
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;
    ~ConnectionFlood();

    // Starts `count` connections from the address to the port on 127.0.0.1
    // without waiting for them: those the listener's queue cannot take
    // yet are tried again by the system.
    void Open(const QByteArray& fromAddress, quint16 port, int count);
    int Size() const { return int(fds_.size()); }
    // Sends what bytes(i) gives on the i-th connection (counted from 0 in
    // the order opened) once it is connected, waiting up to waitMs in all;
    // the number of connections that took their bytes.
    int Send(const std::function<QByteArray(int)>& bytes, int waitMs);
    // Reads what comes on every connection, waiting up to waitMs in all,
    // until each has received the byte (the end of a reply to what it
    // sent); the number that did. A connection closed with bytes unread
    // is reset, and the peer may lose what it had not read yet: this is
    // how a flood makes sure it was heard before it closes.
    int Await(char byte, int waitMs);

private:
    std::vector<int> fds_;
};

// The program starts with at most this many handles (soft and hard limit).
void LimitHandles(QProcess& process, int handles);

// User and system CPU seconds the process has used so far; -1 when unknown.
double ProcessCpuSeconds(qint64 pid);
