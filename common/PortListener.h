#pragma once
// A listener that does not give up on its port. When the port is taken
// (another program, or an earlier copy still closing) or cannot be had, the
// error file and the program's log (the host's log for a network manager)
// say which port and why, once, and the listener tries again every few
// seconds until it gets the port; that log then says it listens. Both lines
// go to standard error (the journal of a service) as well. Peers that
// connect meanwhile are refused by the system and try again themselves.
#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <functional>

class ServerSocket;

// What listens, and where the program tells of its port besides the error
// file.
struct ListenTarget {
    // Listens on the port; fails the step (with the socket's error number,
    // 10048 for a port in use) when it can't.
    std::function<void(int port)> listen;
    std::function<bool()> listening;
    // listening: it listens now, after failing; text: what the error file
    // says of it, less the listener's name.
    std::function<void(bool listening, const QByteArray& text)> tell;
};

class PortListener : public QObject {
    Q_OBJECT
public:
    // name: the listener as the error file names it ("KVNServer 0"). The
    // server's changes are told to the host's log.
    PortListener(ServerSocket& server, QByteArray name, QObject* parent = nullptr);
    PortListener(ListenTarget target, QByteArray name, QObject* parent = nullptr);

    // Listens on the port now or, failing that, every retryMs from now on.
    void Listen(int port, int retryMs);
    bool Listening() const;
    // No more tries (the server is stopped).
    void Stop();

private:
    void attempt();

    ListenTarget target_;
    QByteArray name_;
    int port_ = 0;
    bool failing_ = false;
    QTimer retry_;
};
