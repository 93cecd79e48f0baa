#pragma once
// The "Module Discovery" window: a view of one KVNDiscovery session. It
// shows the instructions until a module announces itself, then the module's
// eleven values in a grid whose edits go to the module; Add Module enters
// the module as a node, Restore Defaults resets it. Closing hides the window
// at once; the session ends by itself (restarting the module) and then
// releases the command queue.
#include "platform/grid/Grid.h"

#include <QDialog>

class KVNDiscovery;
class ModulePicture;
class QLabel;
class QPushButton;

class frmKVNDiscovery : public QDialog {
    Q_OBJECT
public:
    // Loading opens the session on the discovery port (which holds the
    // command queue); in developer mode a module without a serial number
    // can be edited too. Made with new; closing deletes it.
    explicit frmKVNDiscovery(QWidget* parent = nullptr);
    ~frmKVNDiscovery() override;

    // The loaded window, or nullptr.
    static frmKVNDiscovery* Loaded();
    // Opens the window modal over the owner and returns when it has closed.
    static void ShowModal(QWidget* owner);
    // Closes the loaded window (the core's UnloadSecondaryForms).
    static void Unload();

    KVNDiscovery& Session() { return *session_; }

    void cmdAdd_Click();
    void cmdRestore_Click();
    void cmdClose_Click();

    // The instructions, shown until a module announces itself.
    QWidget* picDiscover;
    ModulePicture* imgDiscovery;
    QLabel* labDiscovery;
    Grid* vsfDiscover;
    QPushButton* cmdRestore;
    QPushButton* cmdAdd;
    QPushButton* cmdClose;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void showRows();
    void paintAfterAnnouncement();
    void beforeEdit(int row, int col, bool& cancel);
    void afterEdit(int row, int col);
    void unload();

    KVNDiscovery* session_;
    bool unloaded_ = false;
};
