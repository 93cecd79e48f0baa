#pragma once
// The receive label of a network manager, linked to the host's item over
// the host link (docs/host-link.md). With LinkMode 1 (automatic) every new
// value of the host's item arrives as a change of this label's caption.
// The transmit label, when attached, is the client's own item: each change
// of its caption is sent to the host, and the host's POKEs set it.
#include "platform/label/Label.h"

#include <QPointer>

class QLocalSocket;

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
    // 1 links (fails with a runtime error when there is no such server or
    // it refuses); 0 drops the link. Waits only for the host's answers,
    // bounded by LinkTimeout.
    void SetLinkMode(int mode);

    // Attaches the transmit label ("labDDETX").
    void SetTransmitLabel(Label* transmit);

private:
    void onReadyRead();
    void onDisconnected();
    void sendTransmitValue();
    // ... implementation state
    QLocalSocket* socket_ = nullptr;
    QPointer<Label> transmit_;
    int mode_ = 0;
    QByteArray pending_;
};
