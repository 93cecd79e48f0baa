#pragma once
// UDP discovery of KVN modules (docs/kvn-protocol.md, "Discovery
// datagrams"): a module in discovery mode announces itself with "DIS"
// datagrams; this session shows what it announced as eleven rows, sends a
// "SET" datagram per changed option with a retry schedule that the next
// datagram received ends, restores the module's defaults, enters the module
// into the node registry and restarts the module when the session ends, so
// that it leaves discovery mode and connects.
//
// While a session is open the command queue sends nothing
// (DiscoveryWindowOpen). The discovery window is a view of this class.
#include "platform/udp/UdpSocket.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QTimer>

// UDP port of discovery, both ways: 1471, or ZEK1_KVN_UDP_PORT (tests use
// free ports). Not the TCP base port of the settings.
quint16 DiscoveryPort();
// Where "broadcast" datagrams go: 255.255.255.255, or ZEK1_KVN_UDP_BROADCAST
// (a test points it at a simulated module on a loopback address).
QByteArray DiscoveryBroadcastAddress();

class KVNDiscovery : public QObject {
    Q_OBJECT
public:
    enum Row {
        ModuleNumber, ModuleType, SerialNumber, MacAddress, DhcpName, IpAddress,
        SubnetMask, Gateway, ReportingTo1, ReportingTo2, SwVersion, RowCount
    };
    static const char* const RowCaptions[RowCount];
    // Pauses between the attempts of the retry schedule: six to the
    // module's address, then six to the broadcast address.
    static constexpr int AttemptsPerPhase = 6;
    int UnicastPauseMs = 750, BroadcastPauseMs = 1500; // tests shorten them
    static constexpr int MaxDhcpNameLength = 24;

    explicit KVNDiscovery(bool developerMode = false, QObject* parent = nullptr);
    ~KVNDiscovery() override;

    // Opens the socket and holds the command queue. False when the port
    // cannot be taken (logged); the session then only waits.
    bool Open();
    // Ends the session: the restart datagram with its retry schedule (with
    // an empty serial field, all by broadcast, when no module has announced
    // itself), then the socket closes, the command queue runs again unless
    // another session holds it, and Finished is emitted. Runs once.
    void Finish();
    bool Finishing() const { return finishing_; }

    QByteArray Value(int row) const { return rows_.value(row); }
    // Whether a module has announced itself since the session opened.
    bool ModuleShown() const { return moduleShown_; }
    // The announced number is outside 1..MaxNodes or taken: shown marked.
    bool ModuleNumberTaken() const;
    // Neither a DHCP name nor an IP address: shown marked.
    bool AddressMissing() const;

    // --- Editing a value row --------------------------------------------
    // Whether the row may be edited now; an allowed start holds the rows
    // against announcements until EndEdit.
    bool BeginEdit(int row);
    bool EditInProgress() const { return editInProgress_; }
    struct EditCheck {
        QByteArray refusal;  // an error to show; the old value comes back
        QByteArray question; // a warning to confirm (Yes) before sending
        QByteArray caption;
    };
    // Ends the edit and checks the new value; nothing is sent yet.
    EditCheck EndEdit(int row, const QByteArray& value);
    // Sends the value as its option (when the module is known) and clears
    // the rows the module fills again with its next announcement. The text
    // stays in the row when nothing can be sent.
    void CommitEdit(int row, const QByteArray& value);
    // The value the row had when its edit began.
    QByteArray OldValue() const { return oldValue_; }

    // --- Buttons ----------------------------------------------------------
    // "" when the shown module may be added, else the refusal text (caption
    // in caption); question: it would overwrite a node in use.
    QByteArray AddRefusal(QByteArray& caption) const;
    QByteArray AddQuestion() const;
    // Enters the shown module as a node, saves it, and removes the record
    // under its old number when this session renumbered that same module.
    void AddModule();
    // Close without adding: the node of the module's number takes the
    // module's settings when it is free or holds this module already (same
    // serial number), never another module's; nothing is saved.
    void CloseWithoutAdding();
    // Sends option 198 once to the broadcast address, 200 ms after the rows
    // are cleared.
    void RestoreDefaults();

    // --- The exchange -------------------------------------------------------
    // STX, scrambled "type, new id, 0, serial row, '', data", ETX.
    QByteArray MakeDiscoveryMessage(const QByteArray& type, const QByteArray& data);
    // Sends with the retry schedule; a valid datagram received ends it.
    // A second send replaces the first.
    void SendViaUDP(const QByteArray& datagram);
    bool Sending() const { return !pendingDatagram_.isEmpty(); }
    // One datagram's plain text, unscrambled.
    void ParseUDPDiscovery(const QByteArray& plain, const QByteArray& sender = {});
    // "0.30.192.16.10.255" -> "00-1E-C0-10-0A-FF".
    static QByteArray FormatMacAddress(const QByteArray& field);

    // The address the first attempts go to: the IP Address row when the
    // last edit began; the broadcast address before any edit.
    QByteArray ModuleIPAddress() const { return moduleIPAddress_; }

signals:
    // Rows refilled by an announcement.
    void Announced();
    // Rows emptied before a send.
    void RowsCleared();
    void SendEnded();
    void Finished();

private:
    void receive(const QByteArray& text, const QByteArray& sender);
    void attempt();
    void endSend();
    void clearDiscoverGrid();
    void refreshNode(const QByteArrayList& fields);
    void storeModule(qint32 node);
    void forgetOldNumberOf(qint32 node);
    bool sameModuleAt(qint32 node) const;
    void close();
    QByteArray optionDatagram(int option, const QByteArray& value);

    bool developer_;
    UdpSocket udp_;
    QTimer tmrPause_;
    QByteArrayList rows_;
    bool moduleShown_ = false, editInProgress_ = false, finishing_ = false;
    bool holdsQueue_ = false; // counted among the sessions that hold the command queue
    qint32 oldModuleNumber_ = 0;
    QByteArray oldValue_, moduleIPAddress_, pendingDatagram_;
    int attempt_ = 0;
};
