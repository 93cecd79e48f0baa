#pragma once
// The critical-error alarm of a network manager that has lost contact
// with all its field nodes: once required, it reports the loss to the host
// as an active input, asks for the red "CALL ENGINEER" window every 60 s
// until an operator dismisses it, and reports the restoration when node
// communication works again. The window only presents it.
#include <QObject>
#include <QTimer>

class NWMCriticalError : public QObject {
    Q_OBJECT
public:
    static constexpr int CheckIntervalMs = 60000;

    explicit NWMCriticalError(QObject* parent = nullptr);

    bool bNCEErrorRequired = false;  // the owner asks for the alarm
    bool bNCEErrorShown = false;     // the loss has been reported to the host
    bool bNCEErrorDismissed = false; // an operator pressed DISMISS

    QTimer tmrNCECheck;

    // Node communication was seen to work: the next check is a full 60 s
    // away, and a reported loss is reported restored.
    void ResetCriticalCommsTimer();
    // The window's DISMISS.
    void Command1_Click();
    void tmrNCECheck_Timer();

    // The host input of the alarm: node 0, zone 0, input channel x 8 + 4.
    static qint32 AlarmInputNumber();

signals:
    // Show the window topmost and centred; hide it.
    void ShowRequested();
    void HideRequested();
};
