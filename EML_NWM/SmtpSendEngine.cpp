#include "EML_NWM/SmtpSendEngine.h"

#include "EML_NWM/EMLLogs.h"
#include "EML_NWM/EMLRender.h"
#include "EML_NWM/EMLReport.h"
#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/clsEmailGroup.h"
#include "EML_NWM/clsEmailQ.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Paths.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int LogInFailedMs = 30000;
constexpr int LoggedInMs = 1000;
constexpr int SentMs = 3000;
constexpr int SendFailedMs = 30000;
constexpr int LoggedOutMs = 2000;
constexpr int ErrorMs = 30000;
// Failed sends of one e-mail in a row before it goes behind the others.
constexpr qint16 TriesAheadOfTheOthers = 2;

SmtpSendEngine*& engine()
{
    static SmtpSendEngine* e = nullptr;
    return e;
}

QByteArray num(qint64 n) { return QByteArray::number(n); }

QByteArray recipientsOf(const clsEmailQData& entry)
{
    return (smtp::SplitAddresses(entry.EmailTo) + smtp::SplitAddresses(entry.EmailCC)
            + smtp::SplitAddresses(entry.EmailBCC)).join(", ");
}

int interval(int ms) { return rt::clock().IntervalMs(ms); }

// A deadline shortened with the engine's timers in test runs, but never
// below ten seconds: a server on a busy machine may take that long to
// answer, and a send given up too soon is sent again.
int deadline(int ms) { return std::max(interval(ms), std::min(ms, 10'000)); }

// The mail client's deadlines; the connection's own time-out is the
// component's and stays.
smtp::Deadlines deadlines()
{
    smtp::Deadlines d;
    d.replyMs = deadline(d.replyMs);
    d.dataBlockMs = deadline(d.dataBlockMs);
    d.finalDotMs = deadline(d.finalDotMs);
    return d;
}

// An e-mail as error lines name it.
QByteArray emailNamed(const clsEmailQData& entry)
{
    return "Email for group " + num(entry.EmailGroupNumber) + " \"" + entry.EmailSubject + "\"";
}

// An e-mail as the queue's lines name it: an alarm by its event's text.
QByteArray namedAsQueued(const clsEmailQData& entry)
{
    if (entry.EmailType == 0)
        return "the alarm \"" + entry.EmailStringFromZEK.split(EventFieldSeparator).value(2) + "\" for group "
               + num(entry.EmailGroupNumber);
    return "the report \"" + entry.EmailSubject + "\" for group " + num(entry.EmailGroupNumber);
}

ReportingGuard formGuard(const char* procedure, bool prefixed = true)
{
    return ReportingGuard(procedure, Container::Form, "frmMaivel", prefixed);
}

} // namespace

EmailSendStatistics& SendStatistics()
{
    static EmailSendStatistics statistics;
    return statistics;
}

SmtpSendEngine* SendEngine() { return engine(); }

SmtpSendEngine::SmtpSendEngine(QObject* parent) : QObject(parent)
{
    engine() = this;
    tmrEmailSend.setInterval(interval(EmailSendIntervalMs));
    tmrSmtpCheck.setInterval(interval(SmtpCheckIntervalMs));
    connect(&tmrEmailSend, &QTimer::timeout, this, &SmtpSendEngine::tmrEmailSend_Timer);
    connect(&tmrSmtpCheck, &QTimer::timeout, this, &SmtpSendEngine::tmrSmtpCheck_Timer);
    connect(&smtpEML, &smtp::SmtpClient::Finished, this, &SmtpSendEngine::onFinished);
    connect(&smtpEML, &smtp::SmtpClient::TraceFailed, this,
            [](const QByteArray& why) { LogMessageToErrorFile("Email trace not written, the mail goes on: " + why); });
}

SmtpSendEngine::~SmtpSendEngine()
{
    if (engine() == this)
        engine() = nullptr;
}

void SmtpSendEngine::Start()
{
    tmrEmailSend.start();
    tmrSmtpCheck.start();
}

// --- The send engine's tick ----------------------------------------------------

void SmtpSendEngine::tmrEmailSend_Timer()
{
    if (pending_ != Pending::None)
        return;
    tmrEmailSend.stop();
    pending_ = Pending::Tick;
    nextInterval_ = -1;
    rt::HandledError failure;
    const bool done = RunStep([this] { runTick(); }, [&] { failure = rt::Err(); });
    if (!done)
        failTick(failure.number, failure.description);
    else if (pending_ == Pending::Tick)
        endTick();
}

void SmtpSendEngine::runTick()
{
    clsEmailQ& queue = EmailQ();
    while (queue.QueueCount() > 0 && queue.QueueCount() > EmailSettings().MaxQSize) {
        LogMessageToErrorFile(emailNamed(queue.Top()) + " dropped: the queue held more than MaxQSize ("
                              + num(EmailSettings().MaxQSize) + ") e-mails");
        queue.RemoveTopEmailFromQueue();
        ++SendStatistics().QueueOverruns;
    }
    if (EmailSettings().EmailServer != "SMTP")
        return;
    switch (smtpEML.ConnectionState()) {
    case smtp::SmtpClient::NotConnectedState:
        if (queue.QueueCount() > 0)
            prepareOldest();
        if (queue.QueueCount() > 0 || SmtpProbeRequest)
            logIn();
        break;
    case smtp::SmtpClient::Connected:
        LogMyStuff("Connected");
        if (queue.QueueCount() == 0) {
            smtpEML.LogOut();
            LogMyStuff("Logout OK");
            nextInterval_ = LoggedOutMs;
        } else {
            sendOldest();
        }
        break;
    default:
        break;
    }
}

void SmtpSendEngine::logIn()
{
    SmtpProbeRequest = false;
    ValidatePop3Settings();
    const EmailSettingsData& s = EmailSettings();
    // Once asked for, explicit TLS stays for the rest of the run.
    if (s.TLSPrivacy == 1)
        explicitTls_ = true;
    smtp::Login login;
    login.server = s.SMTPServer;
    login.port = quint16(s.SMTPPort);
    login.authenticate = s.SMTPAuthorisation != 0;
    login.user = s.LoginName;
    login.password = s.Password;
    login.explicitTls = explicitTls_;
    login.trustedCaFile = s.TrustedCAFile.isEmpty() ? QString() : rt::ResolveAbsolute(s.TrustedCAFile);
    login.deadlines = deadlines();
    pending_ = Pending::LogIn;
    smtpEML.LogIn(login);
}

void SmtpSendEngine::prepareOldest()
{
    const clsEmailQData& oldest = EmailQ().Top();
    if (prepared_ && prepared_->entry == oldest)
        return;
    prepared_.reset();
    preparing_ = namedAsQueued(oldest);
    smtp::Message message = messageForOldest();
    prepared_ = Prepared{oldest, std::move(message)};
    // The episode of one that could not be made ends: said when it is this one.
    const QByteArray unmade = std::exchange(unmade_, {});
    const qint64 tries = unmade.isEmpty() ? 0 : unmadeTries_.Done(QString::fromUtf8(unmade));
    if (tries > 0 && unmade == preparing_)
        LogMessageToErrorFile("The e-mail of " + unmade + " is made now, after it could not be made " + num(tries)
                              + (tries == 1 ? " time" : " times"));
    preparing_.clear();
}

smtp::Message SmtpSendEngine::messageForOldest()
{
    const clsEmailQ& queue = EmailQ();
    smtp::Message message;
    message.To = queue.TopTo();
    if (IsEmailValid(EmailSettings().From))
        message.From = EmailSettings().From;
    message.Cc = queue.TopCC();
    message.Bcc = queue.TopBCC();
    message.Subject = queue.TopSubject();
    if (queue.TopType() == 1) {
        queue.MakeReport();
        if (queue.TopSendAsCSV() != 0) {
            message.TextFile = rt::ResolvePath(TextBodyFile);
            message.AttachmentFile = rt::ResolvePath(ReportCsvFile);
        } else if (queue.TopHTML()) {
            message.HtmlFile = rt::ResolvePath(HtmlBodyFile);
        } else {
            message.TextFile = rt::ResolvePath(TextBodyFile);
        }
    } else {
        AlarmBody body = queue.MakeAlarmMessage();
        noteScratch(body, queue.Top());
        (body.html ? message.HtmlBody : message.TextBody) = std::move(body.bytes);
    }
    return message;
}

// Nothing reads the scratch file but a person looking: its refusal is said
// once, with the alarm whose body went from memory first, and its end once.
void SmtpSendEngine::noteScratch(const AlarmBody& body, const clsEmailQData& entry)
{
    const bool refused = body.scratchFailure.number != 0;
    const QByteArray file = body.scratchFile();
    if (refused && !scratchRefused_)
        LogMessageToErrorFile("The e-mail body's scratch file " + file + " can't be written ("
                              + num(body.scratchFailure.number) + " " + body.scratchFailure.description + "): "
                              + namedAsQueued(entry) + " goes from memory, as the alarms after it do until it can be");
    else if (!refused && scratchRefused_)
        LogMessageToErrorFile("The e-mail body's scratch file " + file + " is written again");
    scratchRefused_ = refused;
}

void SmtpSendEngine::sendOldest()
{
    LogMyStuff("Do Message to : " + EmailQ().TopTo());
    prepareOldest();
    const smtp::Message& message = prepared_->message;
    sender_ = message.From;
    LogMyStuff("Send Message");
    pending_ = Pending::Send;
    smtpEML.Send(message);
}

void SmtpSendEngine::onFinished(int error, const QByteArray& text)
{
    const Pending step = pending_;
    pending_ = Pending::Tick;
    if (step == Pending::LogIn)
        afterLogIn(error);
    else if (step == Pending::Send)
        afterSend(error, text);
    endTick();
}

void SmtpSendEngine::afterLogIn(int error)
{
    if (error == smtp::TimedOut)
        return; // the next tick simply tries again
    if (error != 0) {
        LogMyStuff("Login failure : " + num(error));
        ++SendStatistics().SmtpConnectErrors;
        nextInterval_ = LogInFailedMs;
        return;
    }
    LogMyStuff("Login OK");
    nextInterval_ = LoggedInMs;
    SendStatistics().LastSmtpConnect = rt::clock().Now();
    // While e-mails wait, only one that goes shows that mail flows: a
    // server may take every log-in and still refuse every recipient, and a
    // local file may keep every message from being built.
    if (EmailQ().QueueCount() == 0) {
        senderRefused_ = false;
        ClearTimeoutCheck();
    }
}

void SmtpSendEngine::afterSend(int error, const QByteArray& text)
{
    const smtp::Refused at = smtpEML.RefusedAt();
    if (at == smtp::Refused::Sender) {
        senderRefusedBy(error, text);
        return;
    }
    clsEmailQ& queue = EmailQ();
    if (queue.QueueCount() == 0)
        return;
    if (smtp::Unanswered(error)) {
        sendUnanswered(error, text);
        return;
    }
    EmailSendStatistics& statistics = SendStatistics();
    const qint16 group = queue.TopEmailGroupNumber();
    QByteArrayList owed;
    if (error == 0 || at == smtp::Refused::Recipients)
        owed = noteRefusedRecipients(group);
    if (error == 0) {
        mailWent();
        ++statistics.EmailsSent;
        statistics.LastEmailSent = rt::clock().Now();
        LogMyStuff("Email Sent to group " + num(group));
        keepOnlyFor(owed);
        nextInterval_ = SentMs;
        if (!owed.isEmpty())
            triedAndKept("recipients refused for now");
        return;
    }
    LogMyStuff("Send failure : " + num(error));
    ++statistics.EmailErrors;
    nextInterval_ = SendFailedMs;
    if (at == smtp::Refused::Recipients) {
        // Every address refused, each logged by name: the refused for good
        // are dropped, the refused for now are tried again.
        keepOnlyFor(owed);
        if (owed.isEmpty())
            nextInterval_ = SentMs;
        else
            triedAndKept(num(error) + " " + text);
    } else if (at == smtp::Refused::Message && smtp::IsPermanent(error)) {
        LogMessageToErrorFile("Email for group " + num(group) + " to " + recipientsOf(queue.Top())
                              + " refused by the server (" + num(error) + " " + text + "): removed from the queue");
        queue.RemoveTopEmailFromQueue();
        nextInterval_ = SentMs;
    } else {
        triedAndKept(num(error) + " " + text);
    }
}

// A send that ended with no answer (the connection went, or the server
// fell silent past its deadline) is a connection failure. The e-mail
// stays: the server may not have it.
void SmtpSendEngine::sendUnanswered(int error, const QByteArray& text)
{
    LogMyStuff("Send failure : " + num(error));
    ++SendStatistics().EmailErrors;
    ++SendStatistics().SmtpConnectErrors;
    LogMessageToErrorFile(emailNamed(EmailQ().Top()) + ": no answer from the server (" + num(error) + " " + text
                          + "), a connection failure: sent again later");
    nextInterval_ = SendFailedMs;
    triedAndKept(num(error) + " " + text);
}

// An e-mail that failed to go twice in a row goes behind the others that
// wait, so one the server cannot take, or takes without answering, holds
// up no alarm behind it; its turn comes again after them.
void SmtpSendEngine::triedAndKept(const QByteArray& why)
{
    clsEmailQ& queue = EmailQ();
    const qint16 tries = queue.CountTopTry();
    if (tries < TriesAheadOfTheOthers || queue.QueueCount() < 2)
        return;
    LogMessageToErrorFile(emailNamed(queue.Top()) + " not sent at " + num(tries) + " tries in a row (last: " + why
                          + "): put behind the " + num(queue.QueueCount() - 1) + " other e-mails waiting");
    queue.MoveTopToBack();
    nextInterval_ = SentMs;
}

QByteArrayList SmtpSendEngine::noteRefusedRecipients(qint16 group) const
{
    QByteArrayList owed;
    for (const smtp::RecipientRefusal& r : smtpEML.RefusedRecipients()) {
        const QByteArray reply = num(r.code) + " " + r.text;
        if (smtp::IsPermanent(r.code)) {
            LogMessageToErrorFile("Email for group " + num(group) + " to " + r.address + " refused by the server ("
                                  + reply + "): not sent to this address");
        } else {
            LogMyStuff("Recipient " + r.address + " refused for now (" + reply + "): tried again later");
            owed << r.address;
        }
    }
    return owed;
}

void SmtpSendEngine::keepOnlyFor(const QByteArrayList& owed)
{
    if (owed.isEmpty())
        EmailQ().RemoveTopEmailFromQueue();
    else
        EmailQ().KeepTopFor(owed);
}

// The server refuses every message while it refuses our sender (a log-in
// it wants, relaying denied): the e-mails stay queued, and the supervision
// raises its input if it lasts.
void SmtpSendEngine::senderRefusedBy(int error, const QByteArray& text)
{
    LogMyStuff("Send failure : " + num(error));
    ++SendStatistics().SmtpConnectErrors;
    if (!senderRefused_)
        LogMessageToErrorFile("Sender <" + sender_ + "> refused by the server (" + num(error) + " " + text
                              + "): the e-mails stay queued until it takes mail again");
    senderRefused_ = true;
    smtpEML.LogOut();
    nextInterval_ = LogInFailedMs;
}

void SmtpSendEngine::mailWent()
{
    senderRefused_ = false;
    // Owed once: a clear whose record cannot be written keeps the flag
    // raised, and the next e-mail that goes tries it again.
    if (std::exchange(clearOwedSinceStart_, false))
        SmtpFailureRaised = true;
    ClearTimeoutCheck();
}

// A failure inside the tick: logged (the connection time-out is not),
// then logged out, and the next tick comes late.
void SmtpSendEngine::failTick(int number, const QByteArray& description)
{
    pending_ = Pending::Tick;
    if (number != smtp::TimedOut) {
        if (preparing_.isEmpty() || madeFailureDue(number, description)) {
            const QByteArray email = preparing_.isEmpty()
                ? QByteArray()
                : ": the e-mail of " + preparing_ + " waits; it is made again at every try, and a line says when it is";
            rt::SetErr({number, description});
            LogError(formGuard("tmrEmailSend_Timer", false).Text() + email, true);
            rt::SetErr({});
        }
        SilentStep([&] { LogMyStuff("Error [" + num(number) + "] " + description); });
        nextInterval_ = ErrorMs;
        if (smtpEML.ConnectionState() != smtp::SmtpClient::NotConnectedState) {
            SilentStep([this] { smtpEML.LogOut(); });
            SilentStep([] { LogMyStuff("Logout on error"); });
        }
    }
    preparing_.clear();
    endTick();
}

// The oldest e-mail could not be made again: said as the first try of
// an episode, or when it met something else.
bool SmtpSendEngine::madeFailureDue(int number, const QByteArray& description)
{
    if (unmade_ != preparing_)
        unmadeTries_.Done(QString::fromUtf8(std::exchange(unmade_, preparing_)));
    return unmadeTries_.Failed(QString::fromUtf8(unmade_), num(number) + ' ' + description);
}

void SmtpSendEngine::endTick()
{
    pending_ = Pending::None;
    if (nextInterval_ >= 0)
        tmrEmailSend.setInterval(interval(nextInterval_));
    tmrEmailSend.start();
}

// --- Supervision -------------------------------------------------------------

void SmtpSendEngine::tmrSmtpCheck_Timer()
{
    const ReportingGuard step = formGuard("tmrSmtpCheck_Timer");
    step(ValidatePop3Settings);
    SmtpProbeRequest = true;
    step([this] {
        if (SmtpCheckMinutes == std::numeric_limits<qint32>::max())
            rt::Raise(rt::ErrOverflow);
        ++SmtpCheckMinutes;
    });
    step([this] {
        // Raised only once the host's record is written: one that could
        // not be (a full disk) is tried again the next minute.
        if (SmtpCheckMinutes > EmailSettings().SmtpTimeout && !SmtpFailureRaised) {
            reportFailure(true);
            SmtpFailureRaised = true;
        }
    });
}

void SmtpSendEngine::ClearTimeoutCheck()
{
    const ReportingGuard step = formGuard("ClearTimeoutCheck");
    SmtpCheckMinutes = 0;
    step([this] {
        tmrSmtpCheck.stop();
        tmrSmtpCheck.setInterval(interval(SmtpCheckIntervalMs));
        tmrSmtpCheck.start();
    });
    step([this] {
        if (SmtpFailureRaised) {
            reportFailure(false);
            SmtpFailureRaised = false;
        }
    });
}

void SmtpSendEngine::reportFailure(bool raised)
{
    const qint32 input = halvex::MakeInputNumber(HostLink().AppliedNodeBase, 0, 2, 15);
    const qint32 number = raised ? qint32(quint32(input) | halvex::ActiveBit) : input;
    halvex::LogMessageToZEK1(1, number, SmtpFailureText, GetTransferFile(), 0);
    SendTransferFile();
}

void EnableEmailLogs()
{
    ReportingGuard("EnableEmailLogs", Container::Module, "EMLNetManagerSubs", true)([] {
        if (SmtpSendEngine* e = SendEngine())
            e->smtpEML.SetTrace(EmailSettings().Debug != 0 ? rt::ResolvePath(TraceLogFile) : QString());
    });
}
