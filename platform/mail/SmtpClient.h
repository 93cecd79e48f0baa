#pragma once
// The SMTP mail component: log in (EHLO, STARTTLS with the server's
// certificate verified, AUTH PLAIN or LOGIN), send one message at a time
// (one RCPT per address, a MIME message built from body and attachment
// files), log out; a connection state; every step ends with one Finished
// signal carrying an error number, 0 on success; and a protocol trace to a
// file with the password masked. Everything runs on the event loop: no
// step blocks, and each is bounded by a deadline of its own (Deadlines).
//
// Error numbers: a server reply that refused the step is its reply code
// (4xx temporary, 5xx permanent); the others are below.
//
// A send goes to every recipient the server accepts: a refused one is
// noted (RefusedRecipients) and the message goes to the others. The send
// fails when the server refuses the sender, every recipient, or the
// message itself; RefusedAt says which.
#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QSslSocket;

namespace smtp {

enum Error : int {
    NoError = 0,
    TimedOut = 10060,          // no answer, or no progress, within the step's deadline
    ConnectionRefused = 10061,
    NetworkFailure = 10050,    // any other failure of the connection
    TlsUnavailable = 20001,    // STARTTLS asked for but not offered
    TlsFailed = 20002,         // handshake failed or certificate not trusted
    AuthUnavailable = 20003,   // no mechanism we speak is offered
    NotConnected = 20004,      // a send without a log-in
    NoRecipient = 20005,
    FileUnreadable = 20006,    // a body or attachment file
};

// "a@x.org, b@y.org" (commas or semicolons) as single addresses.
QByteArrayList SplitAddresses(const QByteArray& list);

// How long each step may wait for the server. Each reply and each part of
// a message the server takes starts the next deadline, so a slow server
// that keeps going is waited for, and only one that stops is given up.
// The defaults are what RFC 5321 (4.5.3.2) asks of a client: a server may
// take minutes, above all to answer the message's final dot, and a client
// that gives up sooner has the server take the same message again.
struct Deadlines {
    int connectMs = 30 * 1000;        // the connection
    int replyMs = 5 * 60 * 1000;      // each reply, the greeting and the TLS handshake included
    int dataBlockMs = 3 * 60 * 1000;  // the server taking the next part of the message
    int finalDotMs = 10 * 60 * 1000;  // the answer to the message's final dot
};

// A send that ended with no answer from the server: the connection went,
// or the server fell silent. The server may have taken the message or not.
inline bool Unanswered(int error) { return error == TimedOut || error == NetworkFailure; }

struct Login {
    QByteArray server;
    quint16 port = 25;
    bool authenticate = false;
    QByteArray user;
    QByteArray password;
    bool explicitTls = false;
    QString trustedCaFile; // empty: the system's trusted authorities
    Deadlines deadlines;
};

// One message. A body is given in memory, or read from its file when the
// message is sent, as the attachment is; an empty body or path is no such
// part, and an HTML body comes before a text one. Texts are Windows-1252.
struct Message {
    QByteArray From; // empty: no sender given
    QByteArray To, Cc, Bcc;
    QByteArray Subject;
    QByteArray HtmlBody, TextBody;
    QString HtmlFile, TextFile, AttachmentFile;
};

// The message as it goes after DATA: headers, MIME parts, CR LF lines
// (dot-stuffing and the final dot are the client's).
QByteArray BuildMime(const Message& message, const QDateTime& date);

// A recipient the server would not take, with its reply.
struct RecipientRefusal {
    QByteArray address;
    int code = 0;
    QByteArray text;
    bool operator==(const RecipientRefusal&) const = default;
};

// What the server refused of the last send: nothing, the sender (MAIL
// FROM: it refuses every message so), every recipient, or the message
// (DATA or its content).
enum class Refused { Nothing, Sender, Recipients, Message };

inline bool IsTemporary(int code) { return code >= 400 && code <= 499; }
inline bool IsPermanent(int code) { return code >= 500 && code <= 599; }

class SmtpClient : public QObject {
    Q_OBJECT
public:
    // The component's state numbers.
    enum State : int { NotConnectedState = 0, Connecting = 1, Connected = 2, Busy = 3 };

    explicit SmtpClient(QObject* parent = nullptr);
    ~SmtpClient() override;

    int ConnectionState() const { return state_; }
    void LogIn(const Login& login);
    void Send(const Message& message);
    // Sends QUIT and closes; the state is 0 at once.
    void LogOut();

    // The last send's refusals: every recipient refused, and where the send
    // failed, when the server's refusal failed it.
    const QList<RecipientRefusal>& RefusedRecipients() const { return refusedRecipients_; }
    Refused RefusedAt() const { return refusedAt_; }

    // Trace into the file (appended), or off with an empty path. A trace
    // file it makes is its owner's only: it holds the mail's addresses.
    void SetTrace(const QString& path);

signals:
    // The end of a LogIn or Send: 0, or the error number and a text.
    void Finished(int error, const QByteArray& text);
    // The trace file could not be written (its name is a link, say): the
    // file and the reason, once for each file set; the mail goes on.
    void TraceFailed(const QByteArray& text);

private:
    enum class Step { Idle, Greeting, Ehlo, StartTls, Handshake, EhloTls, Auth, AuthUser, AuthPassword,
                      MailFrom, RcptTo, Data, Body, Reset };

    void onReadyRead();
    void onReply(int code, const QByteArray& text);
    void afterEhlo();
    void startAuth();
    void nextRecipient();
    void resetTransaction(Refused at, int code, const QByteArray& text);
    void command(const QByteArray& line, const QByteArray& shown = {});
    // Gives the server `ms` for what the step waits for (named in the
    // time-out's text).
    void await(int ms, const QByteArray& what);
    void onBodyProgress();
    void succeed(State state);
    void fail(int error, const QByteArray& text);
    void trace(const char* prefix, const QByteArray& bytes);
    void dropSocket();

    std::unique_ptr<QSslSocket> socket_;
    QTimer timeout_;
    QByteArray awaited_; // what the running deadline waits for
    State state_ = NotConnectedState;
    Step step_ = Step::Idle;
    Login login_;
    QByteArray lineBuffer_, replyText_, extensions_;
    int refusedCode_ = 0; // the refusal of the transaction being reset
    QByteArray refusedText_;
    QByteArrayList recipients_;
    QByteArray recipient_; // the one RCPT TO is asking for
    int acceptedRecipients_ = 0;
    QList<RecipientRefusal> refusedRecipients_;
    Refused refusedAt_ = Refused::Nothing;
    QByteArray body_;
    QString tracePath_;
    bool traceFailed_ = false;
};

} // namespace smtp
