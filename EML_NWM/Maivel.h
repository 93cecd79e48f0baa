#pragma once
// Maivel, the e-mail network manager, as one object: the host link labels,
// the program's timers, the single-instance lock, the start-up and the ways
// it ends. It needs no window; the windows subscribe to its signals.
#include "EML_NWM/SmtpSendEngine.h"
#include "common/HostChannelWait.h"
#include "common/Program.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/label/Label.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>

class SingleInstanceLock;

// Maivel's ProgramProfile: title "Maivel", short name "EMLNWM", its files
// and version.
ProgramProfile MaivelProgram(bool developerMode);

class Maivel : public QObject {
    Q_OBJECT
public:
    static constexpr int WatchdogTickMs = 1000;
    static constexpr qint16 TypeCode = 507;

    explicit Maivel(QStringList arguments = QCoreApplication::arguments(), QObject* parent = nullptr);
    ~Maivel() override;

    // The start-up. False when another Maivel runs from this program
    // folder: then nothing was done and the caller ends the process.
    bool Form_Load();
    bool DeveloperMode() const { return developer_; }

    // Host link: the host's texts arrive in labDDERX, the answers go out
    // through labDDETX, where the host also writes "NWM:INIT".
    DdeClientLabel labDDERX;
    Label labDDETX;

    QTimer tmrZEK1;         // host contact watchdog, from start-up on
    QTimer tmrLogSizeCheck; // log trimming, from creation on
    SmtpSendEngine smtpEngine; // sends the queue; its timers run from start-up on

    QDateTime StartUpTime;

    // Closes help and the secondary windows.
    void UnloadSecondaryForms();
    // The main window's "Send test message": the fixed test event.
    void cmdTest_Click();
    static QByteArray TestEventRecord();

signals:
    // Started with the developer word: the windows show themselves.
    void DeveloperWindowsRequested();
    void RoutingListRequested();
    void SetupRequested();
    void AboutRequested();
    void SecondaryWindowsCloseRequested();

private:
    // The host has assigned the channel it lacked at start-up: the program
    // announces itself under it, and links once that is in place.
    void announceOnChannel();
    void linkOnChannel();

    QStringList arguments_;
    bool developer_ = false;
    std::unique_ptr<SingleInstanceLock> instanceLock_;
    HostChannelWait channelWait_;
};
