#pragma once
// The host's side for the benchmark: serves the host link in the program
// folder and polls channel 0 as fast as the link allows, one poll at a
// time, the next as soon as the answer to the last has arrived. Each entry
// shown is read (a transfer file through the host files' own reader),
// its records are entered in the ledger, and the entry is acknowledged.
#include "platform/halvex/HostRecords.h"
#include "platform/hostlink/HostLinkServer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <functional>

class EventLedger;

// Which event of the run a host record stands for.
struct EventKey {
    int sender = 0;
    int seq = 0;
};
// What a host event record is: one of the run's events, a record that
// looks like one but disagrees with itself, or any other record (node
// status and the like).
enum class RecordKind { Event, Garbled, Other };
using RecordClassifier = std::function<RecordKind(const halvex::EventRecord&, EventKey&)>;

class BenchHost : public QObject {
    Q_OBJECT
public:
    // idlePollMs: the pause after an answer that the ring is empty (0: none);
    // startedLine: how the host log line that ends the program's start-up
    // begins; classify: tells the run's events from other records.
    BenchHost(const QElapsedTimer& clock, int idlePollMs, QByteArray startedLine, RecordClassifier classify,
              QObject* parent = nullptr);

    bool Listen(const QString& programFolder);
    QString ErrorString() const { return server_.ErrorString(); }
    void Close();
    bool Linked() const { return linked_; }
    // The network manager has told the host that its start-up is over.
    // Safe from any thread, as LastEmptyRingNs is.
    bool StartReported() const { return startReported_; }

    // The ledger that event records are entered in from now on; records
    // that arrive without one count as other records. The counters below
    // start again from 0.
    void Attach(EventLedger* ledger);

    qint64 Polls() const { return polls_; }
    qint64 Entries() const { return entries_; }
    qint64 OtherRecords() const { return otherRecords_; }
    qint64 GarbledRecords() const { return garbled_; }
    qint64 UnreadableShows() const { return unreadable_; }
    qint64 ReshownEntries() const { return reshown_; }
    qint64 Stalls() const { return stalls_; }
    // When the network manager last answered that its ring was empty.
    qint64 LastEmptyRingNs() const { return lastEmptyRing_; }

private:
    void poll();
    void pollAfter(int ms);
    void onAdvised(int connection, const QByteArray& item);
    void onSet(int connection, const QByteArray& item, const QByteArray& value);
    void take(const QByteArray& entry);
    bool readTransferFile(const QByteArray& path, qint64 now);

    const QElapsedTimer& clock_;
    int idlePollMs_;
    QByteArray startedLine_;
    RecordClassifier classify_;
    HostLinkServer server_;
    QTimer nextPoll_;
    QTimer stallGuard_;
    bool linked_ = false;
    std::atomic<bool> startReported_ = false;
    bool waitingForAnswer_ = false;
    qint64 pollNumber_ = 0;
    EventLedger* ledger_ = nullptr;
    QSet<QByteArray> acknowledged_;
    qint64 polls_ = 0, entries_ = 0, otherRecords_ = 0, garbled_ = 0, unreadable_ = 0, reshown_ = 0, stalls_ = 0;
    std::atomic<qint64> lastEmptyRing_ = 0;
};
