#pragma once
// The e-mail queue: host events become one queued e-mail for every routing
// group that takes them, repeats of an event within the set seconds are
// refused, and history report requests queue one report per group. The
// queue is kept in \Temp\EmailQ.dat after every change and read back at
// start-up, so e-mails not yet sent survive the program's end; a write
// that fails is made again until it lands (KeptFile.h): the replies that
// stand on a change (a command file's, an alarm's receipt) leave once it
// has, and a program that ends meanwhile says what it leaves unwritten.
// The host sends an alarm again while it has no receipt for it: that is
// the same alarm, whatever its file is doing, never a second e-mail. The
// file says of each alarm whether its receipt may not have left, so that
// the next start knows which of the alarms it keeps the host may send
// again, and takes any other for a new alarm.
#include "platform/durability/KeptFile.h"
#include "platform/runtime/Paths.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QList>
#include <QtGlobal>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>

struct AlarmBody;

// The host's event record: 16 fields, each followed by this byte.
inline constexpr char EventFieldSeparator = char(0xCA);
// Fields 0 to 8 are read; a record without them is refused.
inline constexpr int EventFieldsRead = 9;
inline bool HasEventFieldsRead(const QByteArray& record)
{
    return record.count(EventFieldSeparator) + 1 >= EventFieldsRead;
}
inline constexpr char EmailQueueFile[] = "\\Temp\\EmailQ.dat";

class clsEmailQData {
public:
    qint16 EmailGroupNumber = 0;
    QByteArray EmailSubject;
    QByteArray EmailStringFromZEK; // the whole event record; empty for a report
    qint16 EmailTries = 0; // failed sends in a row while first in the queue
    QByteArray EmailTo;
    QByteArray EmailCC;
    QByteArray EmailBCC;
    qint16 EmailType = 0; // 0 alarm e-mail, 1 history report
    bool EmailHTML = false;
    qint16 EmailReportType = 0;
    qint16 EmailNumberOfDays = 0;
    qint16 EmailSendAsCSV = 0;

    bool operator==(const clsEmailQData&) const = default;
};

// Counters the statistics page shows.
struct EmailQueueStatistics {
    qint32 EmailsFilteredOut = 0;
    qint32 MultipleEventsSuppressed = 0;
};
EmailQueueStatistics& QueueStatistics();

class clsEmailQ {
public:
    clsEmailQ();
    // One event record from the host or a test button.
    void Add(const QByteArray& record);
    qint16 QueueCount() const;
    void RemoveTopEmailFromQueue();
    // The oldest entry, sent to some of its recipients, stays for the
    // others only: the first of them becomes its To.
    void KeepTopFor(const QByteArrayList& addresses);
    // The oldest entry failed to go once more: its tries in a row, counted.
    qint16 CountTopTry();
    // The oldest entry goes behind all the others, its count of tries
    // starting again.
    void MoveTopToBack();

    // The oldest entry's fields; an empty queue fails with Subscript out of range.
    QByteArray TopTo() const { return top().EmailTo; }
    QByteArray TopCC() const { return top().EmailCC; }
    QByteArray TopBCC() const { return top().EmailBCC; }
    QByteArray TopSubject() const { return top().EmailSubject; }
    qint16 TopType() const { return top().EmailType; }
    bool TopHTML() const { return top().EmailHTML; }
    qint16 TopEmailGroupNumber() const { return top().EmailGroupNumber; }
    qint16 TopReportType() const { return top().EmailReportType; }
    qint16 TopNumberOfDays() const { return top().EmailNumberOfDays; }
    qint16 TopSendAsCSV() const { return top().EmailSendAsCSV; }
    const clsEmailQData& Top() const { return top(); }
    // The oldest entry, an alarm, laid out as its e-mail body (EMLRender.h).
    AlarmBody MakeAlarmMessage() const;
    // The oldest entry, a report, built from the history cache into its
    // body files in \Temp.
    void MakeReport() const;
    // Every entry, oldest first.
    const QList<clsEmailQData>& Entries() const { return QueuedEmails; }

    // One report entry per group in use (group 0: every group). A group
    // outside 0 to 128 fails the caller's step; groups before it stay queued.
    void AddReport(qint16 reportType, qint16 group, qint16 days, qint16 sendAsCSV);

    // Start-up: the entries kept by the last run, after the ones already
    // queued. A damaged line is reported with its line number and skipped.
    void LoadQueue();
    // The queue's file, and what waits for it to be written.
    rt::KeptFile& File() { return file_; }

private:
    const clsEmailQData& top() const;
    bool MultipleEventOK(const QByteArray& eventText);
    bool isResent(const QByteArray& record) const;
    bool receiptWaits(const QByteArray& record) const;
    void resentReceiptWaits(const QByteArray& record);
    void forgetAnswered();
    // The group's valid addresses: the first is To, the others the copy list.
    bool pickRecipients(qint16 group, clsEmailQData& entry, bool logInvalid) const;
    void append(clsEmailQData entry);
    QByteArray fileText() const;
    static rt::UnlandedWait::Words fileWords();
    static void say(const QByteArray& line);

    QList<clsEmailQData> QueuedEmails;
    // Alarms whose receipt waits for the change of the queue's file that
    // holds them to land, and the alarms the last run kept without knowing
    // their receipt had left (NotResent until the host sends them again):
    // what the host sends again of them is no new alarm.
    struct ReceiptDue {
        QByteArray record;
        quint64 change = 0;
    };
    static constexpr quint64 NotResent = std::numeric_limits<quint64>::max();
    QList<ReceiptDue> receiptsDue_;
    bool answeredUnwritten_ = false; // a write that says receipts left is due
    // None at start: the first event after a start repeats nothing, even
    // one whose text is empty.
    std::optional<QByteArray> LastEventText;
    QDateTime LastEventTime; // to the second; invalid until the first check
    rt::KeptFile file_{fileWords(),
                       [this] {
                           return rt::KeptFile::Content{rt::ResolvePath(EmailQueueFile), fileText(), S_IRUSR | S_IWUSR};
                       },
                       say};
};

// The program's one e-mail queue.
clsEmailQ& EmailQ();
// Tests start each case with a fresh queue and statistics.
void ResetEmailQ();
