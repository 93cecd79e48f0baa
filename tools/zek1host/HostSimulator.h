#pragma once
// The host's side of the conversation with the network managers: serves
// the host link, polls every linked channel, reads and acknowledges the
// entries they hand over, and sends the texts, command files and INIT
// writes that a script asks for. A network manager that leaves the host's
// polls unanswered (it dropped the link when the host fell silent, or it
// answers nothing) is asked to link again with INIT, as the host does.
// Every event is one line on standard output (HostOutput.h).
#include "platform/halvex/HostRecords.h"
#include "platform/hostlink/HostLinkServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace zek1host {

struct HostSettings {
    QString home;                            // the program folder
    QList<std::pair<qint16, qint16>> channels; // channel, program type code
    qint16 oem = 0;
    int pollMs = 250;
    QByteArray runName = "ZEK1 Alarm Manager";
    bool quietPolls = false;                 // no POLL lines, no "+" replies
};

class HostSimulator : public QObject {
    Q_OBJECT
public:
    // Polling time without an answer from a network manager after which it
    // is asked to link again (and again after as long while none comes):
    // longer than a busy handler keeps one from answering.
    static constexpr int InitAfterMs = 5000;

    explicit HostSimulator(HostSettings settings, QObject* parent = nullptr);

    // Starts serving the link, then writes the host files; false (with an
    // ERROR line, and nothing written) when the link cannot be served.
    bool Start();
    // Why Start failed.
    QString ErrorString() const { return server_.ErrorString(); }

    // Any host text into the channel's item.
    void Send(int channel, const QByteArray& text);
    // Writes the records as a command file under Temp and sends "MTX:" + its path.
    void SendCommandFile(int channel, const QList<halvex::CommandRecord>& records);
    // Writes "NWM:INIT" into the transmit label of the channel's client.
    void Init(int channel);
    // While silent, no polls go out.
    void SetSilent(bool silent);

private:
    void writeHostFiles();
    void poll();
    QList<int> linkedChannels() const;
    int clientOf(int channel) const;
    void askUnansweredToLink();
    bool sendInit(int connection);

    void onAnnounced(int connection, const QByteArray& item);
    void onAdvised(int connection, const QByteArray& item);
    void onUnadvised(int connection, const QByteArray& item);
    void onDisconnected(int connection);
    void onSet(int connection, const QByteArray& item, const QByteArray& value);
    void takeEntry(int channel, const QByteArray& entry);
    bool readTransferFile(const QByteArray& channelField, const QByteArray& path, bool report);
    void acknowledge(int channel, const QByteArray& entry);

    HostSettings settings_;
    HostLinkServer server_;
    QTimer pollTimer_;
    bool silent_ = false;
    QMap<int, int> channelOf_;              // connection -> channel of the item it advised or announced
    QSet<int> linked_;                      // connections advising their item now
    QMap<int, qint64> pollCount_;           // channel -> last poll number
    QMap<int, QSet<QByteArray>> heldEntries_; // channel -> entries reported unreadable
    QMap<int, QByteArray> lastAcknowledged_;  // channel -> the entry last acknowledged
    QMap<int, int> unansweredPolls_;          // connection -> polls since it last answered or linked
    int commandFileCount_ = 0;
};

} // namespace zek1host
