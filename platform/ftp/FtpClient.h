#pragma once
// FTP client component: log in, upload in passive mode and binary (each
// file's size announced first with ALLO), log out. Each operation returns
// at once and ends in one Finished event, sent from the event loop, never
// from inside the call; a failure also raises an Error event first. Only
// one operation runs at a time.
//
// States: 0 not connected, 1 an operation in progress, 2 logged in.
//
// Each step has its deadline: the server's reply to a command (the
// greeting to the connection) must be complete within Timeout ms of it,
// however many lines it trickles in meanwhile, and may have at most
// MaxReplyLines lines. Sending a file's bytes is a step that lasts while
// they keep leaving: Timeout ms without one going out ends it.
//
// Error numbers: the Windows Sockets numbers of SocketErrors.h for the
// connection (10060 when a step misses its deadline), the server's reply
// code for a refusal (530 for a refused log-in), 53 for a local file that
// can't be read, 70 for one that is a link or no plain file, 52 for a name
// that can't be sent.
#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

class FtpClient : public QObject {
    Q_OBJECT
public:
    enum State { NotConnected = 0, InProgress = 1, LoggedIn = 2 };

    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    // Milliseconds a step may take (see above).
    int Timeout = 5000;
    // Lines the server may send in answer to one command.
    static constexpr int MaxReplyLines = 100;
    // The port of the servers this client talks to.
    quint16 Port = 21;
    // The address connections leave from; any when null.
    QHostAddress LocalAddress;

    // The FTP dialogue is appended to `file`, commands after ">>" and
    // replies after "<<", the password masked. An empty name ends it.
    void SetTrace(const QString& file);

    void Login(const QByteArray& host, const QByteArray& user, const QByteArray& password);
    // Stores the local file's bytes unchanged under `remoteName`. Needs a
    // log-in. Succeeds only when the server confirms the file arrived.
    void Upload(const QByteArray& remoteName, const QString& localPath);
    // Ends the log-in and the connection; harmless when not connected.
    void Logout();
    // Drops any connection at once; no Finished event follows.
    void Close();

    int GetState() const { return state_; }
    // The server this client talks or last talked to.
    const QByteArray& RemoteAddress() const { return host_; }

signals:
    void Finished(bool ok);
    void ErrorEvent(int number, const QByteArray& text);
    void StateEvent();

private:
    enum class Step { None, Greeting, User, Pass, Type, Allo, Epsv, Pasv, DataConnect, Stor, Sending, StorDone, Quit };

    void setState(State state);
    void send(const QByteArray& command);
    void trace(const char* marker, const QByteArray& line);
    void onControlData();
    void onReply(int code, const QByteArray& text);
    void onLoginReply(int code, const QByteArray& text);
    void onUploadReply(int code, const QByteArray& text);
    void openDataConnection(quint16 port);
    void sendMore();
    // Ends the operation: Error event when number is not 0, then Finished.
    void fail(int number, const QByteArray& text, bool dropConnection);
    void succeed(State state);
    void finishLater(bool ok);
    void dropData();
    void dropAll();
    // Starts the deadline of a step.
    void progress();
    // A fresh control socket, the old one dropped.
    void newControl();

    QTcpSocket* control_;
    QTcpSocket* data_ = nullptr;
    QFile file_;
    QTimer silence_;
    QString traceFile_;
    QByteArray host_, user_, password_, remoteName_;
    QByteArray buffer_, replyLines_;
    int linesThisStep_ = 0;
    Step step_ = Step::None;
    State state_ = NotConnected;
    bool fileSent_ = false;
    bool finishPending_ = false;
};
