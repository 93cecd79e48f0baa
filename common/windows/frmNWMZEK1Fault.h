#pragma once
// The host contact fault window: red, always on top, beeping every second
// with a flashing heading until the host talks again or MUTE is pressed.
#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;

class frmNWMZEK1Fault : public QDialog {
    Q_OBJECT
public:
    explicit frmNWMZEK1Fault(QWidget* parent = nullptr);

    bool Muted() const { return mute_; }

    QLabel* labError;
    QLabel* Label1;
    QLabel* labFailed;
    QPushButton* cmdMute;
    QTimer tmrBeep;

    void tmrBeep_Timer();
    void cmdMute_Click();

protected:
    // The window has no control box: neither Escape nor a close request
    // ends it or its beeping; only UnloadFaultWindow does.
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}

private:
    void Form_Load();
    QByteArray caption() const;
    void placeForChannel();

    bool mute_ = false;
};

// The program's one fault window: shown (not modal) at the loss of host
// contact, unloaded when contact is regained. nullptr while none is open.
void ShowFaultWindow();
void UnloadFaultWindow();
frmNWMZEK1Fault* FaultWindow();
