#pragma once
// Brennor, the application object: it owns the host link labels, the two
// module listeners and their connections, the program's timers and the
// single-instance lock, and runs the whole start-up (Start) and the orderly
// shutdown (Shutdown). It needs no window and no display; the hidden main
// window frmBrennor is a view of it.
#include "common/HostChannelWait.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/label/Label.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <array>
#include <memory>

class ModuleConnections;
class SingleInstanceLock;
class ServerSocket;

class Brennor : public QObject {
    Q_OBJECT
public:
    // The supervision timers run from here on; the watchdog from start-up.
    explicit Brennor(QStringList arguments = QCoreApplication::arguments(), QObject* parent = nullptr);
    ~Brennor() override;

    // The start-up. False when another Brennor runs from this program
    // folder: then nothing was done and the caller ends the process.
    bool Start();
    // The orderly shutdown: attention sockets released, shut-down
    // statistics, changed node records saved; the timers stop. Runs once.
    void Shutdown();
    bool ShutDown() const { return shutDown_; }
    // Started with the developer word: the view shows itself and the
    // configuration windows.
    bool DeveloperMode() const { return developer_; }

    // Host link: the host's texts arrive in labDDERX, the answers go out
    // through labDDETX.
    DdeClientLabel labDDERX;
    Label labDDETX;

    std::array<ServerSocket*, 2> KVNServer{};
    // Frames from modules on the two listeners.
    ModuleConnections* Connections = nullptr;

    QTimer tmrCmdProcess, tmrTransferQ, tmrProcess, tmrNodeDataSave;
    QTimer tmrZEK1; // host contact watchdog, from start-up on

private:
    void startTimers();
    // The host has assigned the channel it lacked at start-up: the program
    // announces itself under it, and links once that is in place.
    void announceOnChannel();
    void linkOnChannel();

    QStringList arguments_;
    bool developer_ = false;
    std::unique_ptr<SingleInstanceLock> instanceLock_;
    bool shutDown_ = false;
    HostChannelWait channelWait_;
};
