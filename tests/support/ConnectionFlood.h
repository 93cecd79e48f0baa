#pragma once
// A flood of idle connections for end-to-end tests, and what it costs the
// program under test: connections that connect and then say nothing, from
// chosen loopback addresses, with a program started under a low handle
// limit so that a flood beyond it stays small and quick.
#include <QByteArray>
#include <QProcess>
#include <vector>

class ConnectionFlood {
public:
    ConnectionFlood() = default;
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;
    ~ConnectionFlood();

    // Starts `count` connections from the address to the port on 127.0.0.1
    // without waiting for them: those the listener's queue cannot take
    // yet are tried again by the system.
    void Open(const QByteArray& fromAddress, quint16 port, int count);
    int Size() const { return int(fds_.size()); }

private:
    std::vector<int> fds_;
};

// The program starts with at most this many handles (soft and hard limit).
void LimitHandles(QProcess& process, int handles);

// User and system CPU seconds the process has used so far; -1 when unknown.
double ProcessCpuSeconds(qint64 pid);
