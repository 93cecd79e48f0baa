#pragma once
// Setting one option of one module and waiting for its answer: the option
// dialog's rules without the dialog. Send checks the typed value, queues
// the "SET" and the read-back "GET" and starts waiting; labPass then reads
// "SUCCESS" or "FAILED" once the module answers that option of that node
// (or "FAILED" after 26 ticks of tmrSet without an answer). An answer from
// another node, or about another option, settles nothing, and a refusal is
// never reported as a success.
#include "KVN_NWM/protocol/KVNModuleOptions.h"
#include "platform/label/Label.h"

#include <QObject>
#include <QTimer>

class OptionSetConversation : public QObject {
    Q_OBJECT
public:
    static constexpr int TickMs = 1050;
    // Ticks shown as dots; the next one gives up.
    static constexpr int DotTicks = 25;

    explicit OptionSetConversation(QObject* parent = nullptr);

    qint16 OptionNumber = 0;
    qint32 OptionNode = 0;

    // Checks the typed value by the option's rule (option 13 by the node's
    // panel type now). A refused value queues nothing and leaves the
    // conversation as it was; an accepted one is queued and the waiting
    // starts again from tick 0.
    KVNModuleOptions::Value Send(const QByteArray& typed);

    bool Waiting() const { return tmrSet.isActive(); }
    int Ticks() const { return ticks_; }

    // The waiting ticks.
    QTimer tmrSet;
    // "SUCCESS" or "FAILED", written when the conversation settles; the
    // reader empties it again, so each write is one signal.
    Label labPass;

signals:
    // One more tick of waiting (1 to DotTicks).
    void waitingTick(int ticks);

private:
    void tick();
    void answered(qint32 node, qint32 option, bool accepted);
    void settle(bool accepted);

    int ticks_ = 0;
    bool sent_ = false;
};
