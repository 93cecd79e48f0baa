#pragma once
// Brennor's hidden main window, a view of the application object: it shows
// the host link labels and, in developer mode, is shown with its
// diagnostic controls, which feed test frames, test commands and a test
// host text into the program as if they had arrived. Closing it shuts
// Brennor down.
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>

class Brennor;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class frmBrennor : public QWidget {
    Q_OBJECT
public:
    explicit frmBrennor(Brennor& brennor, QWidget* parent = nullptr);
    ~frmBrennor() override;

    // The start-up: the application object's, then in developer mode the
    // window and the configuration windows are shown. False as Start.
    bool Form_Load();

    Brennor& App;

    // Diagnostic controls, reachable only while the window is shown.
    QPushButton* cmdSend1;                 // "Send Test 1"
    QPushButton* cmdSend2;                 // "Send Test 2"
    QPushButton* cmdCloseAll;              // "Close all windows"
    QPushButton* cmdReset;                 // "ATTENTION"
    QPushButton* CommandKVN;               // "Nodes"
    QLabel* labtest;                       // last frame received
    QPushButton* cmdParse;                 // "Parse"
    QPlainTextEdit* txtTest;               // receive monitor
    QPushButton* cmdParseReset;            // "P RSTarse"
    QPushButton* cmdSetup;                 // "Set Up"
    std::array<QPushButton*, 7> cmdCmd{};  // "Reset" ... "Mute"
    QLabel* labRxnumber;                   // frames received
    QPushButton* cmdClear;                 // "Clear"
    QPushButton* cmdEcho;                  // "Echo Iso"
    QCheckBox* chkFillwindow;              // "Log to the window above"

    // The module the "ATTENTION" button calls, and the serial number of the
    // test frames.
    static constexpr char TestModuleAddress[] = "192.168.0.199";
    static constexpr qint32 TestModulePort = 1471;
    static constexpr char TestSerial[] = "00A1B2C3D4";

    // "Nodes" and "Set Up" wait until these close.
    std::function<void()> ShowNodesModal;
    std::function<void(QWidget* owner)> ShowSetupModal;

    // The buttons' handlers. The frames received counter lives with the
    // module connections (App.Connections->NumberRxMessages).
    void cmdClear_Click();
    void cmdCloseAll_Click();
    void cmdCmd_Click(int index);
    void cmdEcho_Click();
    void cmdParse_Click();
    void cmdParseReset_Click();
    void cmdReset_Click();
    void cmdSend1_Click(int index);
    void cmdSend2_Click();
    void cmdSetup_Click();
    void CommandKVN_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    QPushButton* button(const char* caption, int left, int top, int width, int height);
    void showFrame(const QByteArray& line, qint32 count);
    void scheduleRefresh();
    void refreshDiagnostics();
    void parseTestEvent(qint32 messageId, int address);
    void showDeveloperWindows();
    void quitWhenNoWindowIsLeft();

    // The host link labels as the window shows them.
    QLabel* labDDETXShown_;
    QLabel* labDDERXShown_;

    // The labels follow frames and host texts at most ten times a second:
    // they change several times per frame, and nobody reads faster.
    QTimer diagnosticsRefresh_;
    QByteArray lastFrame_;
    bool framePending_ = false;
};
