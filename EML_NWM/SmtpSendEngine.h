#pragma once
// The send engine empties the e-mail queue over SMTP, one tick at a time:
// trim the queue to MaxQSize, log in when there is something to send (or
// the supervision asks for a probe), lay out and send the oldest entry,
// log out when the queue is empty. Each outcome chooses the next tick's
// interval. The supervision counts the minutes since mail last went (an
// e-mail the server took, or a log-in with none waiting) and raises the
// host input "SMTP Connection Failure" once the count passes SmtpTimeout,
// whatever keeps the mail back: no connection, every recipient refused for
// now, a refused sender, a server that leaves a send unanswered, a body
// file that cannot be written. The next mail to go clears it.
//
// The SMTP steps run on the event loop; the send timer stays stopped from
// the start of a tick until its step has finished, so ticks never overlap.
// An e-mail counts as sent only when the server has taken it for at least
// one recipient. A recipient refused for good (5xx) is logged by name and
// the e-mail goes to the others; one refused for now (4xx) gets it at a
// later try. A message the server refuses for good after DATA is logged
// and dropped, so it cannot hold up the queue; a temporary refusal is
// tried again. A refused sender (MAIL FROM) refuses every message: the
// queue waits, and it counts as a connection failure, as does a send the
// server left without an answer. An e-mail
// that fails twice in a row goes behind the others waiting; one dropped
// from a full queue is named in the error file.
//
// The oldest e-mail is made before the log-in, so one that cannot be made
// (a report whose files the disk refuses) costs no log-in, and its line
// names it, once an episode: the tries after it are counted, and one more
// line says when it is made; it is kept made while it stays the oldest.
// An alarm's body goes from memory: its scratch file is written when the
// disk takes it, and a disk that refuses it holds back no alarm's e-mail.
#include "EML_NWM/clsEmailQ.h"
#include "platform/mail/SmtpClient.h"
#include "platform/runtime/FailureEpisodes.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <optional>

struct AlarmBody;

// The engine's counters the statistics page shows.
struct EmailSendStatistics {
    qint32 EmailsSent = 0;
    QDateTime LastEmailSent;
    qint32 EmailErrors = 0;
    QDateTime LastSmtpConnect;
    qint32 SmtpConnectErrors = 0; // failed log-ins, refusals of the sender, sends left without an answer
    qint32 QueueOverruns = 0;
};
EmailSendStatistics& SendStatistics();

inline constexpr int EmailSendIntervalMs = 2000;
inline constexpr int SmtpCheckIntervalMs = 60000;
inline constexpr char SmtpFailureText[] = "SMTP Connection Failure";

class SmtpSendEngine : public QObject {
    Q_OBJECT
public:
    explicit SmtpSendEngine(QObject* parent = nullptr);
    ~SmtpSendEngine() override;

    QTimer tmrEmailSend;
    QTimer tmrSmtpCheck;
    smtp::SmtpClient smtpEML;

    // Both timers start running.
    void Start();
    void tmrEmailSend_Timer();
    void tmrSmtpCheck_Timer();
    // After an e-mail went, or a log-in with none waiting: the count starts
    // again and a raised failure is cleared at the host.
    void ClearTimeoutCheck();

    bool TickRunning() const { return pending_ != Pending::None; }
    bool SmtpProbeRequest = false;
    qint32 SmtpCheckMinutes = 0;
    bool SmtpFailureRaised = false;

private:
    // The host may still hold the input raised by the last run: the flag
    // lived in that run's memory only. The first e-mail that goes after a
    // start clears it at the host, raised or not.
    bool clearOwedSinceStart_ = true;
    enum class Pending { None, Tick, LogIn, Send };

    void runTick();
    void logIn();
    // Makes the oldest e-mail unless it is made already.
    void prepareOldest();
    smtp::Message messageForOldest();
    // Says when the bodies' scratch file begins and ends refusing them.
    void noteScratch(const AlarmBody& body, const clsEmailQData& entry);
    void sendOldest();
    void onFinished(int error, const QByteArray& text);
    void afterLogIn(int error);
    void afterSend(int error, const QByteArray& text);
    // Logs the last send's refused recipients; returns those refused for now.
    QByteArrayList noteRefusedRecipients(qint16 group) const;
    // The oldest entry stays for the addresses still owed it, or goes.
    void keepOnlyFor(const QByteArrayList& owed);
    void senderRefusedBy(int error, const QByteArray& text);
    void sendUnanswered(int error, const QByteArray& text);
    // The server took an e-mail: mail flows.
    void mailWent();
    // After a failed send of the oldest e-mail, which stays queued.
    void triedAndKept(const QByteArray& why);
    void failTick(int number, const QByteArray& description);
    bool madeFailureDue(int number, const QByteArray& description);
    void endTick();
    void reportFailure(bool raised);

    Pending pending_ = Pending::None;
    int nextInterval_ = -1; // the interval this tick chose; -1 none
    bool explicitTls_ = false;
    bool senderRefused_ = false; // the server refuses our sender, as far as we know
    QByteArray sender_;          // the sender of the last send
    struct Prepared {
        clsEmailQData entry; // as it was when made
        smtp::Message message;
    };
    std::optional<Prepared> prepared_;
    QByteArray preparing_;        // the e-mail being made, as lines name it
    QByteArray unmade_;           // the e-mail that could not be made, as lines name it
    rt::FailureEpisodes unmadeTries_;
    bool scratchRefused_ = false; // the scratch file refused the last body
};

// The program's engine, while one exists.
SmtpSendEngine* SendEngine();

// Switches the SMTP trace into \System\EMLTrace.Log while Debug is on.
void EnableEmailLogs();
