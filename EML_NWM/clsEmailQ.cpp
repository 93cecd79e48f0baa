#include "EML_NWM/clsEmailQ.h"

#include "EML_NWM/EMLHistoryRender.h"
#include "EML_NWM/EMLRender.h"
#include "EML_NWM/EMLReport.h"
#include "EML_NWM/EMLLogs.h"
#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/clsEmailGroup.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/NwmSubs.h"
#include "common/Settings.h"
#include "platform/hostlink/HostLinkCodec.h"
#include "platform/mail/SmtpClient.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QFile>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace {
constexpr char QueueFileHeader[] = "EMLQ 1";
// An entry's own fields; a line may hold one more (receiptMayWait).
constexpr int QueueFileFields = 12;

std::unique_ptr<clsEmailQ>& queueInstance()
{
    static std::unique_ptr<clsEmailQ> queue;
    return queue;
}

const ReportingGuard& addGuard()
{
    static const ReportingGuard guard("Add", Container::ClassModule, "clsEmailQ", true);
    return guard;
}

QByteArray withoutLineBreaks(QByteArray text) { return text.replace('\r', "").replace('\n', ""); }

QByteArray num(qint64 n) { return QByteArray::number(n); }

QList<QByteArray> toFields(const clsEmailQData& e)
{
    return {num(e.EmailType), num(e.EmailGroupNumber), e.EmailTo, e.EmailCC, e.EmailBCC, e.EmailSubject,
            e.EmailStringFromZEK, num(e.EmailTries), num(e.EmailHTML ? 1 : 0), num(e.EmailReportType),
            num(e.EmailNumberOfDays), num(e.EmailSendAsCSV)};
}

// A whole 16-bit number within [lo, hi], or a failure of the line.
qint16 wholeField(const QByteArray& field, qint16 lo, qint16 hi)
{
    const qint16 value = rt::CInt(rt::CDbl(field));
    if (value < lo || value > hi)
        rt::Raise(rt::ErrBadRecord);
    return value;
}

clsEmailQData fromFields(const QList<QByteArray>& f)
{
    if (f.size() != QueueFileFields && f.size() != QueueFileFields + 1)
        rt::Raise(rt::ErrBadRecord);
    clsEmailQData e;
    e.EmailType = wholeField(f[0], 0, 1);
    e.EmailGroupNumber = wholeField(f[1], 1, EmailGroupCount);
    e.EmailTo = f[2];
    e.EmailCC = f[3];
    e.EmailBCC = f[4];
    e.EmailSubject = f[5];
    e.EmailStringFromZEK = f[6];
    e.EmailTries = wholeField(f[7], -32768, 32767);
    e.EmailHTML = wholeField(f[8], 0, 1) != 0;
    e.EmailReportType = wholeField(f[9], -32768, 32767);
    e.EmailNumberOfDays = wholeField(f[10], -32768, 32767);
    e.EmailSendAsCSV = wholeField(f[11], -32768, 32767);
    return e;
}

void reportLine(const QString& path, int number, const QByteArray& what)
{
    ReportingGuard::WithText("clsEmailQ.LoadQueue: line " + num(number) + " of " + QFile::encodeName(path) + what)(
        [] { rt::Raise(rt::ErrBadRecord); });
}

void reportDamagedLine(const QString& path, int number, const QByteArray& reason)
{
    reportLine(path, number, " skipped: " + reason);
}

// The field after the entry's: 1 while the host may have no receipt for
// the alarm. A line written before the field was has none: it may. A
// damaged mark costs no alarm: read as 1, the host's resend of it is the
// same alarm, and at worst a new identical one after it is taken for it.
bool receiptMayWait(const QList<QByteArray>& f, const QString& path, int number)
{
    if (f.size() == QueueFileFields)
        return true;
    qint16 mark = 1;
    if (!SilentStep([&] { mark = wholeField(f[QueueFileFields], 0, 1); }))
        reportLine(path, number,
                   ": its receipt mark \"" + f[QueueFileFields].left(16)
                       + "\" is neither 0 nor 1, read as 1 (its receipt may not have left)");
    return mark != 0;
}

QByteArray reportSubjectEnding(qint16 reportType, qint16 days)
{
    if (reportType == 701)
        return "Yesterday's Events";
    if (reportType == 702)
        return "The Last " + num(days) + " Day's Events";
    return "General";
}
} // namespace

EmailQueueStatistics& QueueStatistics()
{
    static EmailQueueStatistics statistics;
    return statistics;
}

clsEmailQ& EmailQ()
{
    std::unique_ptr<clsEmailQ>& queue = queueInstance();
    if (!queue)
        queue = std::make_unique<clsEmailQ>();
    return *queue;
}

void ResetEmailQ()
{
    queueInstance().reset();
    QueueStatistics() = {};
}

clsEmailQ::clsEmailQ()
{
    file_.OnLanded([this](quint64) { forgetAnswered(); });
}

void clsEmailQ::Add(const QByteArray& record)
{
    const QList<QByteArray> fields = record.split(EventFieldSeparator);
    if (!HasEventFieldsRead(record)) {
        ReportingGuard::WithText("clsEmailQ.Add: event record of " + num(fields.size())
                                 + " field(s) skipped, 9 are needed: " + record.left(64))(
            [] { rt::Raise(rt::ErrBadRecord); });
        return;
    }
    const QByteArray& eventText = fields[2];
    if (isResent(record)) {
        addGuard()([&] { LogMyStuff("Sent again before its receipt: " + eventText); });
        file_.StandOn();
        resentReceiptWaits(record);
        return;
    }
    bool repeatOK = false;
    addGuard()([&] { repeatOK = MultipleEventOK(eventText); });
    QByteArray filterText;
    QByteArrayList queued;
    for (qint16 group = 1; group <= EmailGroupCount; ++group) {
        addGuard()([&] {
            clsEmailGroup& groups = EmailGroups();
            if (!groups.InUse(group) || IsTrueValue(groups.ReportsOnly(group)))
                return;
            filterText = eventText;
            if (groups.LocText(group))
                filterText += ' ' + fields[5];
            if (groups.NodeText(group))
                filterText += ' ' + fields[8];
            if (!(ValidateAgainstFilter(filterText, group) && repeatOK)) {
                if (repeatOK)
                    ++QueueStatistics().EmailsFilteredOut;
                return;
            }
            clsEmailQData entry;
            if (!pickRecipients(group, entry, true))
                return;
            entry.EmailType = 0;
            entry.EmailGroupNumber = group;
            entry.EmailStringFromZEK = record;
            // The subject is one header line whatever the host's text holds.
            entry.EmailSubject = GetEditionTitle(HostLink().OemHandle) + " Event: " + withoutLineBreaks(eventText);
            entry.EmailTries = 0;
            entry.EmailHTML = groups.HTML(group);
            append(entry);
            queued << "the alarm \"" + eventText + "\" for group " + num(group);
        });
    }
    if (repeatOK && queued.isEmpty())
        addGuard()([&] { LogMyStuff("No filter matched: " + filterText); });
    if (!queued.isEmpty()) {
        // Its receipt stands on the change Save makes, and the file written
        // says so.
        receiptsDue_.append({record, file_.Changes() + 1});
        file_.Save(queued);
    }
}

// The host sends a record again when its receipt is late: a slow disk, a
// file that failed to land, or a run that ended before it could answer.
// Its e-mails may have gone already; it is that alarm, not a new one. Only
// a request answered with a receipt (a reply stands on what it changes) is
// sent again: the test buttons' records are new each time.
bool clsEmailQ::isResent(const QByteArray& record) const
{
    return rt::StakeCollector::Current() && receiptWaits(record);
}

// A receipt leaves once the change of the queue's file it stands on has
// landed; one the last run kept may not have left until the host sends
// its alarm again.
bool clsEmailQ::receiptWaits(const QByteArray& record) const
{
    const quint64 landed = file_.Landed();
    return std::any_of(receiptsDue_.begin(), receiptsDue_.end(),
                       [&](const ReceiptDue& r) { return r.record == record && r.change > landed; });
}

// The resend's receipt stands on the queue's last change (StandOn), as
// the first one's stood on its own: the alarm is sent again for as long as
// that has not landed, however many times.
void clsEmailQ::resentReceiptWaits(const QByteArray& record)
{
    for (ReceiptDue& r : receiptsDue_)
        if (r.record == record)
            r.change = file_.Changes();
    forgetAnswered();
}

// Receipts whose change has landed have left: the same record after them
// is a new alarm. The file is written once more when it still holds such
// an alarm as waiting for its receipt, or the next start would take the
// host's next identical alarm for a resend of it.
void clsEmailQ::forgetAnswered()
{
    const quint64 landed = file_.Landed();
    bool stillQueued = false;
    receiptsDue_.removeIf([&](const ReceiptDue& r) {
        if (r.change > landed)
            return false;
        stillQueued = stillQueued || std::any_of(QueuedEmails.begin(), QueuedEmails.end(), [&](const clsEmailQData& e) {
                          return e.EmailType == 0 && e.EmailStringFromZEK == r.record;
                      });
        return true;
    });
    // On a later turn, outside the reply being made: no receipt waits for it.
    if (stillQueued && !std::exchange(answeredUnwritten_, true))
        QTimer::singleShot(0, &file_, [this] {
            answeredUnwritten_ = false;
            file_.Save();
        });
}

bool clsEmailQ::pickRecipients(qint16 group, clsEmailQData& entry, bool logInvalid) const
{
    const QByteArray file = GroupFileName(group);
    QByteArray to, copies;
    for (qint16 row = 1; row <= GroupAddressRows; ++row) {
        const QByteArray address = ReadFromIniFile("Email", MakeIndexedKey("ADDR", row), "", file);
        if (address.isEmpty())
            continue;
        if (!IsEmailValid(address)) {
            if (logInvalid)
                LogMyStuff("Invalid email address: " + address);
            continue;
        }
        if (to.isEmpty())
            to = address;
        else
            copies = copies.isEmpty() ? address : copies + ", " + address;
    }
    if (to.isEmpty())
        return false;
    entry.EmailTo = to;
    const bool blind = EmailGroups().BCC(group);
    entry.EmailBCC = blind ? copies : QByteArray();
    entry.EmailCC = blind ? QByteArray() : copies;
    return true;
}

void clsEmailQ::append(clsEmailQData entry)
{
    LogMyStuff("Queued for group " + num(entry.EmailGroupNumber) + ": To " + entry.EmailTo + " Cc " + entry.EmailCC
               + " Bcc " + entry.EmailBCC + " Subject " + entry.EmailSubject);
    QueuedEmails.append(std::move(entry));
}

bool clsEmailQ::MultipleEventOK(const QByteArray& eventText)
{
    const qint16 window = EmailSettings().Multiple;
    if (window == 0) {
        LastEventText.reset();
        return true;
    }
    QDateTime now = rt::clock().Now();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    if (!LastEventTime.isValid())
        LastEventTime = now;
    bool ok = true;
    if (LastEventText == eventText && LastEventTime.secsTo(now) <= window) {
        ok = false;
        ++QueueStatistics().MultipleEventsSuppressed;
        LogMyStuff("Multiple Event Filtered: " + eventText);
    }
    LastEventText = eventText;
    LastEventTime = now;
    return ok;
}

qint16 clsEmailQ::QueueCount() const { return qint16(std::min<qsizetype>(QueuedEmails.size(), 32767)); }

void clsEmailQ::RemoveTopEmailFromQueue()
{
    if (QueuedEmails.isEmpty())
        return;
    QueuedEmails.removeFirst();
    file_.Save();
}

void clsEmailQ::KeepTopFor(const QByteArrayList& addresses)
{
    if (QueuedEmails.isEmpty())
        return;
    clsEmailQData& entry = QueuedEmails.first();
    const auto kept = [&](const QByteArray& list) {
        QByteArrayList out;
        for (const QByteArray& address : smtp::SplitAddresses(list))
            if (addresses.contains(address))
                out << address;
        return out;
    };
    QByteArrayList to = kept(entry.EmailTo), cc = kept(entry.EmailCC), bcc = kept(entry.EmailBCC);
    if (to.isEmpty() && !cc.isEmpty())
        to << cc.takeFirst();
    else if (to.isEmpty() && !bcc.isEmpty())
        to << bcc.takeFirst();
    entry.EmailTo = to.join(", ");
    entry.EmailCC = cc.join(", ");
    entry.EmailBCC = bcc.join(", ");
    file_.Save();
}

qint16 clsEmailQ::CountTopTry()
{
    if (QueuedEmails.isEmpty())
        rt::Raise(rt::ErrSubscript);
    clsEmailQData& entry = QueuedEmails.first();
    if (entry.EmailTries < std::numeric_limits<qint16>::max())
        ++entry.EmailTries;
    file_.Save();
    return entry.EmailTries;
}

void clsEmailQ::MoveTopToBack()
{
    if (QueuedEmails.isEmpty())
        return;
    clsEmailQData entry = QueuedEmails.takeFirst();
    entry.EmailTries = 0;
    QueuedEmails.append(entry);
    file_.Save();
}

const clsEmailQData& clsEmailQ::top() const
{
    if (QueuedEmails.isEmpty())
        rt::Raise(rt::ErrSubscript);
    return QueuedEmails.first();
}

void clsEmailQ::AddReport(qint16 reportType, qint16 group, qint16 days, qint16 sendAsCSV)
{
    if (group < 0 || group > EmailGroupCount)
        rt::Raise(rt::ErrSubscript);
    const qint16 first = group == 0 ? 1 : group;
    const qint16 last = group == 0 ? EmailGroupCount : group;
    QByteArrayList queued;
    for (qint16 g = first; g <= last; ++g) {
        clsEmailQData entry;
        if (!EmailGroups().InUse(g) || !pickRecipients(g, entry, false))
            continue;
        entry.EmailType = 1;
        entry.EmailGroupNumber = g;
        entry.EmailReportType = reportType;
        entry.EmailNumberOfDays = days;
        entry.EmailSendAsCSV = sendAsCSV;
        entry.EmailSubject = GetEditionTitle(HostLink().OemHandle) + " Report: " + reportSubjectEnding(reportType, days);
        entry.EmailTries = 0;
        entry.EmailHTML = EmailGroups().HTML(g);
        append(entry);
        queued << "the report request " + num(reportType) + " for group " + num(g);
    }
    if (!queued.isEmpty())
        file_.Save(queued);
}

rt::UnlandedWait::Words clsEmailQ::fileWords()
{
    return {"clsEmailQ.SaveQueue", EmailQueueFile, "The queue is in memory only meanwhile",
            "What waited for it is not kept for the next start", "no new e-mail, only the queue's last change"};
}

void clsEmailQ::say(const QByteArray& line)
{
    SilentStep([&] { LogMessageToErrorFile(line, LineLimit::None); });
}

QByteArray clsEmailQ::fileText() const
{
    QByteArray text = QByteArray(QueueFileHeader) + '\n';
    for (const clsEmailQData& entry : QueuedEmails)
        text += hostlink::EncodeLine(toFields(entry)
                                     << num(entry.EmailType == 0 && receiptWaits(entry.EmailStringFromZEK) ? 1 : 0));
    return text;
}

void clsEmailQ::LoadQueue()
{
    const QString path = rt::ResolvePath(EmailQueueFile);
    if (!rt::FileExists(path))
        return;
    QByteArray text;
    if (!ReportingGuard("LoadQueue", Container::ClassModule, "clsEmailQ", true)(
            [&] { text = rt::ReadWholeFile(path); }))
        return;
    QList<QByteArray> lines = text.split('\n');
    if (lines.first() != QueueFileHeader) {
        reportDamagedLine(path, 1, "not an e-mail queue file");
        return;
    }
    int loaded = 0;
    for (int i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        QList<QByteArray> fields;
        QByteArray error;
        if (!hostlink::DecodeLine(lines[i], fields, error)) {
            reportDamagedLine(path, i + 1, error);
            continue;
        }
        clsEmailQData entry;
        if (!SilentStep([&] { entry = fromFields(fields); })) {
            reportDamagedLine(path, i + 1, "the entry's fields are not those of a queued e-mail");
            continue;
        }
        if (entry.EmailType == 0 && !HasEventFieldsRead(entry.EmailStringFromZEK)) {
            reportDamagedLine(path, i + 1, "its alarm record has fewer than 9 fields");
            continue;
        }
        if (entry.EmailType == 0 && receiptMayWait(fields, path, i + 1) && !receiptWaits(entry.EmailStringFromZEK))
            receiptsDue_.append({entry.EmailStringFromZEK, NotResent});
        QueuedEmails.append(std::move(entry));
        ++loaded;
    }
    LogMyStuff("Email queue reloaded: " + num(loaded) + " e-mail(s) kept from the last run");
}

AlarmBody clsEmailQ::MakeAlarmMessage() const { return LayOutAlarmMessage(top().EmailStringFromZEK, top().EmailHTML); }

void clsEmailQ::MakeReport() const
{
    BuildHistoryReport(top());
    // The rows are in the body files now. A day's report can hold 100,000
    // of them; kept, they would stay resident through the mail's transfer
    // and until the next report.
    ClearHistoryRender();
}
