#pragma once
// Tandrel, the PXO network manager: the application object. It owns the
// host link labels, the node server, the node table's supervision, the
// program's timers and its single-instance lock, and runs the start-up and
// the shutdown. It needs no window: the windows library presents it.
#include "PXO_NWM/NodeConnections.h"
#include "PXO_NWM/PXOClientSockets.h"
#include "PXO_NWM/PXONodeReset.h"
#include "PXO_NWM/PXOReverseInputs.h"
#include "PXO_NWM/PXONodeStatus.h"
#include "common/HostChannelWait.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/label/Label.h"
#include "platform/sockets/ServerSocket.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>

class SingleInstanceLock;

class Tandrel : public QObject {
    Q_OBJECT
public:
    static constexpr int WatchdogTickMs = 1000;
    static constexpr int TransferQIntervalMs = 765;
    static constexpr int PruneCmdQIntervalMs = 14200;

    explicit Tandrel(QStringList arguments = QCoreApplication::arguments(), QObject* parent = nullptr);
    ~Tandrel() override;

    bool DeveloperMode() const { return developer_; }

    // The start-up. False when another Tandrel runs from this program
    // folder: then nothing was done and the caller ends the process.
    bool Start();
    // The orderly end (main window closed, termination signal): the timers
    // stop and the server stops taking frames. Runs once.
    void Shutdown();

    // Host link: the host's texts arrive in labDDERX, answers leave
    // through labDDETX.
    DdeClientLabel labDDERX;
    Label labDDETX;

    ServerSocket PXOServer;
    PXONodeStatus Supervision;
    NodeConnections Connections;
    PXOClientSockets Sockets; // PXOTcpSend(1) to (8) and their timers
    PXONodeReset NodeReset;   // tcpReset
    PXOReverseInputs Reverse; // the reverse-inputs dialog's conversation


    QTimer tmrZEK1;      // host contact watchdog, from start-up on
    QTimer tmrTransferQ; // hands the transfer file to the host
    QTimer tmrPruneCmdQ; // drops commands that waited past the expiry

    void tmrPruneCmdQ_Timer();

signals:
    // Start-up has ended in developer mode: every window is to be shown.
    void ShowDeveloperWindows();

private:
    void restoreCommandQueue();
    // The host has assigned the channel it lacked at start-up: the program
    // announces itself under it, and links once that is in place.
    void announceOnChannel();
    void linkOnChannel();

    QStringList arguments_;
    bool developer_;
    std::unique_ptr<SingleInstanceLock> instanceLock_;
    bool shutDown_ = false;
    HostChannelWait channelWait_;
};
