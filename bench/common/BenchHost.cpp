/*
 * Plays the host against a network manager over the host link. Once a client advises the channel
 * item, it sends a numbered "?" poll and waits for the answer on the transmit item. An empty-ring
 * answer ('+') waits idlePollMs before the next poll, an entry is read and acknowledged with
 * "MAK:", and blanks, NAKs and NWM:INIT are polled again at once. A 10 s stall timer polls again
 * when no answer comes. Records from transfer files are classified and entered in the attached
 * ledger, while counters keep polls, entries and anomalies.
 */
#include "BenchHost.h"

#include "EventLedger.h"
#include "platform/halvex/HostFiles.h"

namespace {

constexpr char Item[] = "labDDETXZEK1(0)";
// An answer this late means the poll was lost; poll again.
constexpr int StallMs = 10000;
constexpr int UnreadableRetryMs = 50;

} // namespace

BenchHost::BenchHost(const QElapsedTimer& clock, int idlePollMs, QByteArray startedLine, RecordClassifier classify,
                     QObject* parent)
    : QObject(parent), clock_(clock), idlePollMs_(idlePollMs), startedLine_(std::move(startedLine)),
      classify_(std::move(classify)), server_("ZEK1 Alarm Manager", "frmDDE")
{
    nextPoll_.setSingleShot(true);
    connect(&nextPoll_, &QTimer::timeout, this, &BenchHost::poll);
    stallGuard_.setSingleShot(true);
    connect(&stallGuard_, &QTimer::timeout, this, [this] {
        ++stalls_;
        waitingForAnswer_ = false;
        poll();
    });
    connect(&server_, &HostLinkServer::ClientAdvised, this, &BenchHost::onAdvised);
    connect(&server_, &HostLinkServer::ClientUnadvised, this, [this] { linked_ = false; });
    connect(&server_, &HostLinkServer::ClientDisconnected, this, [this] { linked_ = false; });
    connect(&server_, &HostLinkServer::ClientSet, this, &BenchHost::onSet);
}

bool BenchHost::Listen(const QString& programFolder) { return server_.Listen(programFolder); }

void BenchHost::Attach(EventLedger* ledger)
{
    ledger_ = ledger;
    polls_ = entries_ = otherRecords_ = garbled_ = unreadable_ = reshown_ = stalls_ = 0;
}

void BenchHost::Close()
{
    nextPoll_.stop();
    stallGuard_.stop();
    server_.Close();
    linked_ = false;
}

void BenchHost::onAdvised(int, const QByteArray& item)
{
    if (item != Item)
        return;
    linked_ = true;
    waitingForAnswer_ = false;
    poll();
}

void BenchHost::poll()
{
    // At most one poll is outstanding. A poll without a link, or while waiting, is dropped, and
    // the next answer or stall starts polling again.
    if (!linked_ || waitingForAnswer_)
        return;
    waitingForAnswer_ = true;
    ++polls_;
    // Each poll carries a new number: "?1", then "?2", and so on.
    server_.SetItem(Item, '?' + QByteArray::number(++pollNumber_));
    stallGuard_.start(StallMs);
}

void BenchHost::pollAfter(int ms)
{
    if (ms <= 0)
        poll();
    else
        nextPoll_.start(ms);
}

void BenchHost::onSet(int, const QByteArray& item, const QByteArray& value)
{
    if (item != hostlink::TransmitItem)
        return;
    waitingForAnswer_ = false;
    stallGuard_.stop();
    if (value.startsWith('+')) {
        lastEmptyRing_ = clock_.nsecsElapsed();
        pollAfter(idlePollMs_);
    } else if (value.isEmpty() || value.startsWith("NAK:") || value == "NWM:INIT") {
        poll(); // a repeated poll's blank or an answer to a host text
    } else {
        take(value);
    }
}

// An entry is acknowledged only once its transfer file has been read
// whole; an unreadable one is shown again at a later poll.
void BenchHost::take(const QByteArray& entry)
{
    const qint64 now = clock_.nsecsElapsed();
    // An entry shown again after it was acknowledged counts as reshown, but it is still read and
    // acknowledged again.
    if (acknowledged_.contains(entry))
        ++reshown_;
    // An unreadable transfer file is neither counted as an entry nor acknowledged; the next poll
    // comes after 50 ms, so the entry can be shown again.
    if (entry.startsWith("NTX:") && !readTransferFile(entry.mid(4), now)) {
        ++unreadable_;
        pollAfter(UnreadableRetryMs);
        return;
    }
    ++entries_;
    acknowledged_.insert(entry);
    server_.SetItem(Item, "MAK:" + entry);
    poll();
}

bool BenchHost::readTransferFile(const QByteArray& path, qint64 now)
{
    QList<halvex::TransferRecord> records;
    try {
        records = halvex::ReadTransferFile(QString::fromLocal8Bit(path));
    } catch (const std::exception&) {
        return false;
    }
    for (const halvex::TransferRecord& record : records) {
        // A log line starting with startedLine_ marks start-up as reported; as a non-event, the
        // record still counts as Other below.
        if (const auto* log = std::get_if<halvex::LogRecord>(&record); log && log->text.startsWith(startedLine_))
            startReported_ = true;
        const auto* event = std::get_if<halvex::EventRecord>(&record);
        EventKey key;
        const RecordKind kind = event ? classify_(*event, key) : RecordKind::Other;
        // An event record when no ledger is attached, or one the ledger does not know, falls to
        // the garbled count.
        if (kind == RecordKind::Event && ledger_ && ledger_->Known(key.sender, key.seq))
            ledger_->AtHost(key.sender, key.seq, now);
        else if (kind == RecordKind::Other)
            ++otherRecords_;
        else
            ++garbled_;
    }
    return true;
}
