#pragma once
// Brennor's hidden main window: it carries the host link labels, the two
// module listeners, the program's timers, and runs the whole start-up when
// it loads and the orderly shutdown when it unloads. It is shown only in
// developer mode, and then its diagnostic controls feed test frames, test
// commands and a test host text into the program as if they had arrived.
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/label/Label.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class ModuleConnections;
class QCheckBox;
class QLabel;
class QLockFile;
class QPlainTextEdit;
class QPushButton;
class ServerSocket;

class frmBrennor : public QWidget {
    Q_OBJECT
public:
    // The supervision timers run from here on; the watchdog from start-up.
    explicit frmBrennor(QStringList arguments = QCoreApplication::arguments(), QWidget* parent = nullptr);
    ~frmBrennor() override;

    // The start-up. False when another Brennor runs from this program
    // folder: then nothing was done and the caller ends the process.
    bool Form_Load();
    // The orderly shutdown: attention sockets released, shut-down
    // statistics, changed node records saved; the timers stop. Runs once.
    void Form_Unload();
    bool Unloaded() const { return unloaded_; }

    // Host link: the host's texts arrive in labDDERX, the answers go out
    // through labDDETX.
    DdeClientLabel labDDERX;
    Label labDDETX;

    std::array<ServerSocket*, 2> KVNServer{};
    // Frames from modules on the two listeners.
    ModuleConnections* Connections = nullptr;

    QTimer tmrCmdProcess, tmrTransferQ, tmrProcess, tmrNodeDataSave;
    QTimer tmrZEK1; // host contact watchdog, from start-up on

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

    // The buttons' handlers. The frames received counter lives with the
    // module connections (Connections->NumberRxMessages).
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
    void startTimers();
    void createControls();
    QPushButton* button(const char* caption, int left, int top, int width, int height);
    void parseTestEvent(qint32 messageId, int address);
    void showDeveloperWindows();
    void quitWhenNoWindowIsLeft();

    QStringList arguments_;
    std::unique_ptr<QLockFile> instanceLock_;
    bool unloaded_ = false;
    // The host link labels as the window shows them.
    QLabel* labDDETXShown_;
    QLabel* labDDERXShown_;
};
