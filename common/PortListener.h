#pragma once
// A listener that does not give up on its port. When the port is taken
// (another program, or an earlier copy still closing) or cannot be had, the
// error file and the host's log say which port and why, once, and the
// listener tries again every few seconds until it gets the port; the host's
// log then says it listens. Peers that connect meanwhile are refused by the
// system and try again themselves.
#include <QByteArray>
#include <QObject>
#include <QTimer>

class ServerSocket;

class PortListener : public QObject {
    Q_OBJECT
public:
    // name: the listener as the error file names it ("KVNServer 0").
    PortListener(ServerSocket& server, QByteArray name, QObject* parent = nullptr);

    // Listens on the port now or, failing that, every retryMs from now on.
    void Listen(int port, int retryMs);
    bool Listening() const;

private:
    void attempt();

    ServerSocket& server_;
    QByteArray name_;
    int port_ = 0;
    bool failing_ = false;
    QTimer retry_;
};
