#pragma once
// Brennor's hidden main window: it carries the host link labels, the two
// module listeners, the program's timers, and runs the whole start-up when
// it loads and the orderly shutdown when it unloads. It is shown only in
// developer mode.
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/label/Label.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

class ModuleConnections;
class QLockFile;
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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void startTimers();
    void showDeveloperWindows();
    void quitWhenNoWindowIsLeft();

    QStringList arguments_;
    std::unique_ptr<QLockFile> instanceLock_;
    bool unloaded_ = false;
};
