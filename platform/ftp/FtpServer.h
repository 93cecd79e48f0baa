#pragma once
// FTP server component that only receives: logged-in clients may store
// files in its root folder, in passive mode, and nowhere else. A name with
// a path in it ("/", "\", "..", a drive, a control character) is refused,
// and so is every command that would read, list or delete. A client logs
// in only when the log-in check accepts its user name and password.
//
// A stored file appears in the root folder whole, under the name the client
// gave (replacing the file of that name, whatever its case), only once the
// client has closed the data connection: readers never see half a file.
// Its data is flushed to disk before it takes the name and the client is
// told "226": a crash leaves the earlier file or the new one, never a part.
// Nothing is stored of an upload whose client has left by then, or whose
// size differs from the one the client announced with ALLO.
//
// Each command has one reply, in the order of the commands: a client's
// commands sent after a STOR wait unread until its 226 or 451 has left. A
// client that leaves once its file is complete but before the 226 still
// has it stored, or a line saying why not.
//
// Guessed passwords are slowed per address, and over all addresses but the
// site's other PCs (LoginThrottle). Only whole
// commands keep a client's connection: one that sends a byte now and then
// is dropped all the same, and one that has not logged in within its time
// too. One connection is kept for the site's other PCs, so clients from
// elsewhere holding every other one do not stop the site's transfers.
// A client waiting for its file to reach the disk is no exception: a disk
// that hangs keeps no connection open past the idle time, and each upload
// still on its way counts against the limits until it has its name or not,
// its client there or not.
#include "platform/ftp/LoginThrottle.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QTcpServer;
class QTcpSocket;
class FtpServerSession;

// An address as the server's log lines show it ("127.0.0.1", not its
// IPv6-mapped form).
QByteArray AddressText(const QHostAddress& address);

struct FtpLogin {
    QByteArray user;
    QByteArray password;
    QByteArray remoteAddress;
    // A refusal of this log-in is one of a burst already reported: the
    // check need not log it (the throttle sums the burst up).
    bool quietRefusal = false;
};

// What the server allows its clients; tests shorten the times.
struct FtpServerLimits {
    int idleTimeoutMs = 120'000;  // without a whole command this long, a client is disconnected
    int logInTimeoutMs = 30'000;  // not logged in this long after connecting, likewise
    LoginThrottle::Limits logIns;
};

class FtpServer : public QObject {
    Q_OBJECT
public:
    // Clients beyond this many at once are turned away.
    static constexpr int MaxSessions = 16;
    // Of those, kept for the site's other PCs (SetPeers).
    static constexpr int PeerSessions = 1;
    // Clients of one address beyond this many at once are turned away.
    static constexpr int MaxSessionsPerAddress = 4;
    // Refused log-ins after which the client is disconnected.
    static constexpr int MaxFailedLogins = 3;

    explicit FtpServer(QObject* parent = nullptr);
    ~FtpServer() override;

    // The greeting, the farewell and the welcome after a log-in.
    void SetReplyTexts(const QByteArray& greeting, const QByteArray& farewell, const QByteArray& welcome);
    // Decides each log-in; without a check every log-in is refused.
    void SetLoginCheck(std::function<bool(const FtpLogin&)> check) { loginCheck_ = std::move(check); }
    void SetLimits(const FtpServerLimits& limits);
    // The addresses of the site's other PCs.
    void SetPeers(const QList<QHostAddress>& peers) { peers_ = peers; }
    const QList<QHostAddress>& Peers() const { return peers_; }

    // Listens on the port (of `address`, or of every address) and stores
    // uploads in `rootFolder`. Fails the step with the socket error number
    // (10048 for a port in use) when it can't listen.
    void Start(const QString& rootFolder, quint16 port, const QHostAddress& address = QHostAddress::Any);
    // Stops listening and ends every connection.
    void Stop();
    bool IsListening() const;
    quint16 ServerPort() const;

signals:
    // Something went wrong with a client or a file it sent.
    void ErrorEvent(const QByteArray& remoteAddress, const QByteArray& text);
    // A client stored a file (its name in the root folder).
    void FileReceived(const QByteArray& name);

private:
    friend class FtpServerSession;
    void onNewConnection();
    bool isPeer(const QHostAddress& address) const;
    // Turns the connection away with this reply.
    static void turnAway(QTcpSocket* socket, const QByteArray& reply);

    QTcpServer* listener_;
    FtpServerLimits limits_;
    LoginThrottle throttle_;
    QTimer sweep_;
    QList<QHostAddress> peers_;
    QString root_;
    QByteArray greeting_ = "Ready", farewell_ = "Goodbye", welcome_ = "Logged in";
    std::function<bool(const FtpLogin&)> loginCheck_;
    QList<FtpServerSession*> sessions_;
};
