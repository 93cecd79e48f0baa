#pragma once
// The red "CALL ENGINEER" window of the critical-error alarm: shown on top
// and centred when the alarm asks, hidden by DISMISS.
#include <QDialog>

class NWMCriticalError;
class QLabel;
class QPushButton;

class frmNWMCriticalError : public QDialog {
    Q_OBJECT
public:
    explicit frmNWMCriticalError(NWMCriticalError& alarm, QWidget* parent = nullptr);

    QLabel* labBang;
    QLabel* labCallEngineer;
    QLabel* labStopped;
    QPushButton* Command1; // "DISMISS"

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showOnTop();
    NWMCriticalError& alarm_;
};
