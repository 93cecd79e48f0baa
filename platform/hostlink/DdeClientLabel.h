#pragma once
// The receive label of a network manager, linked to the host's item over
// the host link (docs/host-link.md). With LinkMode 1 (automatic) every new
// value of the host's item arrives as a change of this label's caption.
// The transmit label, when attached, is the client's own item: each change
// of its caption is sent to the host, and the host's POKEs set it.
//
// The conversation (the connection that carried INITIATE) outlives the
// link while a transmit label is attached: LinkMode 0 only UNADVISEs, so
// the host can still write "NWM:INIT" into the transmit label after the
// program dropped the link. Without a transmit label, LinkMode 0 closes it.
//
// While a transmit label is attached and there is no connection (the host
// ended, or was not there when the program linked), the label tries every
// 2 s to reach the host again and announces itself with INITIATE naming its
// LinkItem, so that a host that has started anew can write "NWM:INIT" into
// the transmit label. It never advises on its own.
#include "platform/hostlink/HostLinkCodec.h"
#include "platform/label/Label.h"

#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

class QLocalSocket;

// The socket a host serving `application` listens on: \Temp\<application>.dde
// of the program folder.
QString DdeSocketPath(const QByteArray& application);

class DdeClientLabel : public Label {
    Q_OBJECT
public:
    explicit DdeClientLabel(QObject* parent = nullptr);
    ~DdeClientLabel() override;

    // "ZEK1 Alarm Manager|frmDDE": application and topic.
    QByteArray LinkTopic;
    // "labDDETXZEK1(0)".
    QByteArray LinkItem;
    // Tenths of a second that each wait for the host's answer may take.
    int LinkTimeout = 50;

    int LinkMode() const;
    // 1 links (fails with runtime error 282 when there is no such server,
    // it refuses or does not answer in time); 0 drops the link. Waits only
    // for the host's answers, bounded by LinkTimeout, letting pending events
    // run meanwhile; a LinkMode set by a handler during that wait wins.
    void SetLinkMode(int mode);

    // Attaches the transmit label ("labDDETX").
    void SetTransmitLabel(Label* transmit);

    // The caption is the value the host's item held as the link was made
    // (the first value after the ADVISE), not one the host wrote since.
    bool CaptionCameWithLink() const;

signals:
    // A line from the host that breaks the protocol. It was skipped; a line
    // beyond the length limit drops the link instead. Also a host that
    // leaves more than sockets::MaxUnsentBytes unread: the link is dropped.
    void LinkFault(const QByteArray& description);
    // At every try to reach the host's socket and when the host closes
    // the connection: `problem` is empty when the socket was reached, else
    // why not ("absent", "refused", "permission denied", "no answer",
    // "closed by the host"). Every try says it; the receiver decides what
    // is worth a line.
    void HostReach(const QString& socket, const QByteArray& problem);
    // The host acknowledged the link to `item`; its current value follows.
    void Linked(const QString& socket, const QByteArray& item);

private:
    using Fields = QList<QByteArray>;

    void link(int generation);
    void unlink();
    void openConversation(const QByteArray& application, const QByteArray& topic, int generation);
    void closeConversation();
    quint64 request(const Fields& fields);
    std::optional<Fields> awaitReply(quint64 request, int generation);
    bool waitUntil(const std::function<bool()>& done, int generation);
    void write(const Fields& fields);

    void onReadyRead();
    void onDisconnected();
    void scheduleDispatch();
    void dispatchPending();
    void handleLine(const QByteArray& line);
    void handleReply(const Fields& fields);
    void sendTransmitValue();
    void announce();
    void onConnected();
    void onSocketError();
    void connectTo(const QByteArray& application);
    void reportReach(const QByteArray& problem);

    QLocalSocket* socket_ = nullptr;
    QString socketPath_;           // the host's socket last tried
    QPointer<Label> transmit_;
    int mode_ = 0;
    int generation_ = 0;           // one per SetLinkMode; a newer one ends older waits
    hostlink::LineBuffer incoming_;
    bool dispatchScheduled_ = false;
    bool peerClosed_ = false;

    bool conversation_ = false;    // INITIATE acknowledged on the open socket
    QByteArray application_, topic_;
    bool advised_ = false;         // ADVISE sent and not withdrawn
    QByteArray advisedItem_;
    quint64 requestsSent_ = 0;     // answers come in the order of the requests
    quint64 repliesSeen_ = 0;
    quint64 awaitedRequest_ = 0;
    quint64 adviseRequest_ = 0;
    std::optional<Fields> awaitedReply_;
    quint64 dataSeen_ = 0;
    quint64 linkValue_ = 0;        // the count of DATA the link's first value makes

    QTimer announceTimer_;
    bool announcing_ = false;      // the connection being made is the label's own try
    quint64 announceRequest_ = 0;
    QByteArray announcedApplication_, announcedTopic_;

    bool transmitSent_ = false;    // the host knows lastTransmit_
    QByteArray lastTransmit_;
};
