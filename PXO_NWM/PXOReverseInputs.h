#pragma once
// The conversation behind the reverse-inputs dialog: it asks one node for
// the reversal flags of its 128 inputs ("IR?"), takes the node's "IRX"
// reply, sends a new set ("IRS" and 128 flags) and asks again. It stays
// with the node it was opened for until it is closed, takes replies only
// from that node's address, and gives up 15 s after a query that got no
// complete reply.
#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <array>

class PXONodeTable;

class PXOReverseInputs : public QObject {
    Q_OBJECT
public:
    static constexpr int Inputs = 128;
    static constexpr int ResponseMs = 15000;
    using Flags = std::array<bool, Inputs>; // element k - 1 for input k; true: reversed

    explicit PXOReverseInputs(PXONodeTable& table, QObject* parent = nullptr);

    // Opens the conversation with the node and queries it. False, and
    // nothing sent, while it is open for another node.
    bool Open(qint16 node);
    // Ends it: no further reply is taken.
    void Close();
    bool IsOpen() const { return open_; }
    qint16 NodeNumber() const { return node_; }
    bool Waiting() const { return tmrResponse.isActive(); }

    // Back to waiting and queries the node.
    void GetCurrentStatus();
    // Sends the flags to the node, then queries it again.
    void Apply(const Flags& flags);

    // A reply that a client socket took from a node.
    void ReplyReceived(const QByteArray& address, const QByteArray& reply);
    void tmrResponse_Timer();

    // "0"/"1" per input, and back ("1" reversed, any other character not).
    static QByteArray FlagsText(const Flags& flags);
    static Flags FlagsOf(const QByteArray& text);

    QTimer tmrResponse;

signals:
    // The node's flags arrived (waiting ends).
    void FlagsReceived(const PXOReverseInputs::Flags& flags);
    // No complete reply within 15 s of the last query.
    void NoResponse();

private:
    PXONodeTable& table_;
    bool open_ = false;
    qint16 node_ = 0;
    QByteArray address_; // the node's address when it was queried
};
