#pragma once
// Keeps the connections peers open to a program's listeners within what
// the program can hold, so that a flood of connections, idle or not, never
// takes the handles the program needs for its own files and host link,
// nor the place of a peer it knows:
//
// - at most MaxTotal connections on all its listeners together, and never
//   more than the process's handle limit leaves after HandleReserve;
// - at most MaxPerAddress strangers (connections that are no known peer's,
//   see ServerConnection::Known) from one peer address; a known peer's
//   connection counts towards no such limit, so a site whose peers all
//   reach the program from one address (a router that translates
//   addresses) holds as many as it has;
// - a connection must bring a valid frame within FirstFrameMs of being
//   accepted, and is closed after IdleMs without a byte.
//
// A kept peer's connection (see ServerConnection::Kept) is never closed to
// make room. A new connection over MaxTotal makes room by closing a
// stranger: one past its first-frame deadline before a newcomer still
// within it, the longest idle first; when no other stranger is left, the
// longest idle of the known peers that are not kept (so that names a
// stranger's frames may give cannot crowd out the program's own peers),
// and the new connection itself only when every other one is kept. Over
// MaxPerAddress only a stranger of that address past its first-frame
// deadline gives way: a newcomer keeps its deadline to show whose it is,
// so the peers behind one address that all connect at once (after a
// restart) all stay. What was closed is told in one Report per pass.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>

class ServerConnection;
class ServerSocket;

struct ConnectionLimits {
    int MaxTotal = 1000;
    int MaxPerAddress = 16;
    qint64 FirstFrameMs = 30000;
    qint64 IdleMs = 180000;
};

class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    // Handles kept free for everything else the program opens: host link,
    // transfer, error, log and settings files, outgoing sockets.
    static constexpr int HandleReserve = 64;

    // The listeners must outlive the guard.
    explicit ConnectionGuard(QList<ServerSocket*> servers, QObject* parent = nullptr);

    // Takes the limits and measures the handles the program holds besides
    // its connections; call it once the program has opened what it keeps.
    void SetLimits(const ConnectionLimits& limits);
    const ConnectionLimits& Limits() const { return limits_; }
    // The most connections held at once: MaxTotal, or fewer when the handle
    // limit leaves less.
    int Capacity() const { return capacity_; }
    // Open connections on all the listeners.
    int Open() const;

    // Closes the connections past their deadlines; runs on its own timer.
    void Sweep();
    // That timer: a test that moves a fake clock blocks it and sweeps
    // itself, so that no sweep comes at a time the machine chose.
    QTimer& SweepTimer() { return sweep_; }
    // Closes a known peer's connection that a newer one of the same peer
    // replaces, sending what was queued first; told in the next Report.
    void Replace(ServerConnection* older);

signals:
    // What the last pass closed and why, for the program's error file.
    void Report(const QByteArray& text);

private:
    enum Reason { OverAddress, OverTotal, NoFrame, Idle, Replaced, ReasonCount };

    void accepted(ServerConnection* connection);
    // Open connections the filter takes.
    template <typename Filter>
    int count(Filter&& take) const;
    // Still within its first-frame deadline.
    bool newcomer(const ServerConnection* connection, qint64 now) const;
    // The connection to give way, among the open connections that are not
    // kept and that the filter takes; nullptr for none.
    template <typename Filter>
    ServerConnection* giveWay(Filter&& take, qint64 now) const;
    // False when there is none to close.
    bool shed(ServerConnection* connection, Reason reason);
    void report();

    QList<ServerSocket*> servers_;
    ConnectionLimits limits_;
    int capacity_ = 0;
    QTimer sweep_;
    int closed_[ReasonCount] = {};
    QMap<QByteArray, int> crowded_; // addresses that went over MaxPerAddress, with the strangers closed
};

// The handles this process may hold (its soft limit); -1 when unknown.
int HandleLimit();
// The handles this process holds now; -1 when unknown.
int HandlesOpen();
