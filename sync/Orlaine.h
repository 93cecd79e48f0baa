#pragma once
// Orlaine, the file synchronisation service: the application object. It
// owns the one-copy lock, the poll timer, the event log, the transfer queue,
// the transfer engine with its FTP client, the receiving FTP server with
// the list of the site's PCs it spares, and the options, and runs start-up
// and the orderly stop. The service window is a view over it.
#include "common/PortListener.h"
#include "common/Program.h"
#include "common/SingleInstanceLock.h"
#include "platform/ftp/FtpServer.h"
#include "sync/OrlaineLog.h"
#include "sync/SitePcs.h"
#include "sync/SyncSettings.h"
#include "sync/TransferEngine.h"
#include "sync/claFtpTransfer.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <array>
#include <memory>

inline constexpr char InstanceLockFile[] = "\\Temp\\Orlaine.lck";
inline constexpr char ShowMeFile[] = "\\Sync\\Ctrl\\show.me";
// Where the receiving server stores what the other PCs send.
inline constexpr char ServerRootFolder[] = "\\Sync\\In";

// What the status panel shows.
struct StatusInfo {
    int QueueSize = 0;
    qint32 Key = 0;
    qint32 CompletedTransfers = 0;
    qint32 FailedTransfers = 0;
};

// Orlaine's program profile: its names, error file and version.
ProgramProfile OrlaineProgram(bool developerMode);

class Orlaine : public QObject {
    Q_OBJECT
public:
    static constexpr int SyncInterval = 3872; // ms between polls
    static constexpr int StopDelay = 2000;    // ms from the stop to the end

    explicit Orlaine(bool developerMode, QObject* parent = nullptr);
    ~Orlaine() override;

    // Start-up. False when another copy runs in this program folder: then
    // one line is logged and nothing else is touched.
    bool Start();

    // The poll: the host's shutdown flag, control files, "show.me".
    void tmrSync_Timer();

    // The orderly stop; runs once, however often it is asked for.
    void CloseDown();

    // The window is closing, whoever closes it: the orderly stop, then the
    // program ends. Any later close changes nothing.
    void Form_QueryUnload();

    // The "OK" button: ends the program in developer mode; otherwise the
    // window only hides. True when the program ends.
    bool cmdClose_Click();
    void cmdClear_Click();
    // A click of option box `box`: stored at once and in force at once.
    void chkOption_Click(int box, bool ticked);
    // "+": queues the developer test files that exist for the test address.
    void cmdTest2_Click();
    // Test tab: log in to the test address, send "\1.log" as "upload.zek"
    // over that log-in, log out; start and stop the server.
    void cmgLogin_Click();
    void cmdTest_Click();
    void Command1_Click();
    void cmdStart_Click();
    void cmdStop_Click();

    // The receiving server's log-in check: the site's user and password.
    bool ftpserverSync_Login(const FtpLogin& login);

    QByteArray TestAddress() const { return testAddress_; }
    void SetTestAddress(const QByteArray& address) { testAddress_ = address; }

    bool DeveloperMode() const { return developerMode_; }
    const std::array<bool, 5>& CheckBoxes() const { return checkBoxes_; }
    const SyncOptions& Options() const { return options_; }
    const SiteCredentials& Credentials() const { return credentials_; }
    StatusInfo Status() const;
    OrlaineLog& Log() { return log_; }
    TransferQueue& Queue() { return queue_; }
    QTimer& SyncTimer() { return tmrSync_; }
    // Why the server is not running, when it could not start.
    const QByteArray& ServerProblem() const { return serverProblem_; }
    TransferEngine& Engine() { return engine_; }
    FtpServer& Server() { return ftpserverSync_; }

signals:
    void statusChanged();
    // The options were loaded and applied (start-up, every option click).
    void optionsChanged();
    // "show.me" was found: the window shows itself centred and on top.
    void showRequested();
    // The stop is complete and the program ends.
    void finished();
    // The server could not start: the operator must see that this PC
    // receives nothing. An empty text: it listens now.
    void serverProblem(const QByteArray& text);

private:
    void LoadOptions();
    // Set-up and start of the receiving server, its failures reported
    // under the caller's procedure; a taken port is tried again until the
    // server listens.
    void StartServer(const char* procedure);
    void reportServerProblem(const QByteArray& why);
    // The listener's news: it listens at last, or it can't (text says why).
    void serverListening(bool listening, const QByteArray& text);

    bool developerMode_;
    OrlaineLog log_;
    TransferQueue queue_{log_};
    QTimer tmrSync_;
    TransferEngine engine_{queue_, log_};
    FtpServer ftpserverSync_;
    QHostAddress listenOn_;
    PortListener* listener_ = nullptr;
    SitePcs sitePcs_;
    std::unique_ptr<SingleInstanceLock> instanceLock_;
    QByteArray testAddress_ = DefaultTestAddress;
    QByteArray serverProblem_;
    std::array<bool, 5> checkBoxes_{};
    SyncOptions options_;
    SiteCredentials credentials_;
    bool closedDown_ = false;
    bool stopping_ = false;
};
