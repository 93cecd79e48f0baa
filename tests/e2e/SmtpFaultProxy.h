#pragma once
// Stands between Maivel and a real SMTP server on loopback and spoils one
// conversation the way a network or a broken server would: cuts it at a
// chosen point, or answers in the server's place with whatever it is given
// (noise, a refusal, a line without end); or reads the client slowly.
// Every other conversation passes unchanged, so the server takes the mail once the fault has played. After
// STARTTLS the conversation passes as it comes.
#include <QByteArray>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <list>
#include <optional>

class QTcpSocket;

class SmtpFaultProxy {
public:
    struct Fault {
        enum class At {
            Connect, // in place of the server: nothing reaches it
            Command, // the client's line that starts with `command` never reaches the server
            Reply,   // the server's answer to that line ("." the message's final dot) never reaches the client
            MidBody, // the message is cut halfway through its first line
        };
        At at = At::Connect;
        QByteArray command;
        // Sent to the client in the server's place, repeated as the client
        // takes it until `answerBytes` are out (0: once).
        QByteArray answer;
        qint64 answerBytes = 0;
        bool cut = true; // both ends closed once the answer is out

        // The conversation cut at the point.
        static Fault cutAt(At at, const QByteArray& command = {})
        {
            Fault f;
            f.at = at;
            f.command = command;
            return f;
        }
        // The text answered in the server's place at the point, repeated
        // to `bytes`; the conversation goes on unless `thenCut`.
        static Fault answering(At at, const QByteArray& command, const QByteArray& text, bool thenCut = false,
                               qint64 bytes = 0)
        {
            Fault f = cutAt(at, command);
            f.answer = text;
            f.answerBytes = bytes;
            f.cut = thenCut;
            return f;
        }
    };

    explicit SmtpFaultProxy(quint16 serverPort);
    ~SmtpFaultProxy();
    quint16 port() const { return port_; }
    // Stops or starts taking connections on the same port, as a server
    // going down and coming back.
    void setListening(bool on);

    // The next conversation to reach the fault's point meets it; with
    // `everyConversation` each one does until disarm().
    void arm(const Fault& fault, bool everyConversation = false)
    {
        armed_ = fault;
        keepArmed_ = everyConversation;
        fired_ = false;
    }
    void disarm() { armed_.reset(); }
    // Reads what clients send at this many bytes a second (0: as it
    // comes), as a slow server or link would; the rest waits in the client.
    // Called once, before the conversations.
    void readClientsAt(qint64 bytesPerSecond);
    bool fired() const { return fired_; }
    // Answer bytes the client had been sent when it closed the spoiled
    // conversation itself; -1 until then.
    qint64 answeredWhenClientLeft() const { return answeredWhenClientLeft_; }

private:
    struct Conversation {
        QTcpSocket* client = nullptr;
        QTcpSocket* server = nullptr;
        QByteArray fromClient, fromServer; // incomplete lines
        bool inBody = false;
        bool encrypted = false; // after STARTTLS
        bool replaceNextReply = false;
        std::optional<Fault> playing;
        qint64 answered = 0;
        bool closing = false;
        qint64 allowance = 0; // bytes it may still read from the client now
    };

    void accept();
    static constexpr int ThrottleTickMs = 100;
    // Bytes read from each client a tick while reading slowly; 0 (no limit) else.
    qint64 perTick() const { return clientRate_ > 0 ? std::max<qint64>(1, clientRate_ * ThrottleTickMs / 1000) : 0; }
    void fromClient(Conversation& c);
    void fromServer(Conversation& c);
    bool clientLine(Conversation& c, const QByteArray& line);
    void play(Conversation& c, const Fault& fault);
    void answerMore(Conversation& c);
    void close(Conversation& c);
    std::optional<Fault> take(Fault::At at, const QByteArray& line = {});

    quint16 serverPort_;
    QTcpServer listener_;
    quint16 port_ = 0;
    bool keepArmed_ = false;
    std::list<Conversation> conversations_;
    std::optional<Fault> armed_;
    bool fired_ = false;
    qint64 answeredWhenClientLeft_ = -1;
    qint64 clientRate_ = 0;
    QTimer throttle_;
};
