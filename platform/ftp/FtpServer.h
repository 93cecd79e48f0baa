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
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QTcpServer;
class FtpServerSession;

// An address as the server's log lines show it ("127.0.0.1", not its
// IPv6-mapped form).
QByteArray AddressText(const QHostAddress& address);

struct FtpLogin {
    QByteArray user;
    QByteArray password;
    QByteArray remoteAddress;
};

class FtpServer : public QObject {
    Q_OBJECT
public:
    // Clients beyond this many at once are turned away.
    static constexpr int MaxSessions = 16;
    // Clients of one address beyond this many at once are turned away.
    static constexpr int MaxSessionsPerAddress = 4;
    // A client silent this long is disconnected.
    static constexpr int IdleTimeoutMs = 120'000;
    // Refused log-ins after which the client is disconnected.
    static constexpr int MaxFailedLogins = 3;

    explicit FtpServer(QObject* parent = nullptr);
    ~FtpServer() override;

    // The greeting, the farewell and the welcome after a log-in.
    void SetReplyTexts(const QByteArray& greeting, const QByteArray& farewell, const QByteArray& welcome);
    // Decides each log-in; without a check every log-in is refused.
    void SetLoginCheck(std::function<bool(const FtpLogin&)> check) { loginCheck_ = std::move(check); }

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

    QTcpServer* listener_;
    QString root_;
    QByteArray greeting_ = "Ready", farewell_ = "Goodbye", welcome_ = "Logged in";
    std::function<bool(const FtpLogin&)> loginCheck_;
    QList<FtpServerSession*> sessions_;
};
