#pragma once
// The service window "Sync Service": option boxes with the status panel,
// the event log, and the test tab. A view over the Orlaine object: it
// paints from its signals and passes the operator's clicks to it. Hidden
// unless the developer word was given or "show.me" asks for it.
#include <QWidget>
#include <array>

class Grid;
class Orlaine;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
struct EventLogEntry;

class frmOrlaine : public QWidget {
    Q_OBJECT
public:
    explicit frmOrlaine(Orlaine& service, QWidget* parent = nullptr);

    enum Tab { TestTab = 0, OptionsTab = 1, LogTab = 2 };

    QTabWidget* sstSync;
    QPushButton* cmdClose;                 // "OK"
    std::array<QCheckBox*, 5> chkOption{}; // in OptionBoxes order
    QPushButton* cmdClear;                 // "Clear Queue"
    Grid* vsfStatus;                       // "Status Info"
    Grid* vsfLog;                          // event log, newest first
    QLineEdit* txtIP;                      // test address
    QPushButton* cmdTest2;                 // "+"
    QPushButton* cmgLogin;                 // "login"
    QPushButton* cmdTest;                  // "Send"
    QPushButton* Command1;                 // "logout"
    QPushButton* cmdStart;                 // "Start Server"
    QPushButton* cmdStop;                  // "Stop Server"
    QLabel* labServerProblem;              // shown while the server could not start

    // Shows the window on the fixed area the service centres on, on top.
    void ShowCentred();
    void UpdateStatusInfo();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* makeTestTab();
    QWidget* makeOptionsTab();
    QWidget* makeLogTab();
    void addLogRow(const EventLogEntry& entry);
    void showOptions();
    void showServerProblem(const QByteArray& text);

    Orlaine& service_;
};
