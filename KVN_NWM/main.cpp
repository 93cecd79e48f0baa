// Brennor, the KVN network manager: runs beside the ZEK1 host with a
// hidden main window whose load is the whole start-up.
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/frmBrennor.h"
#include "KVN_NWM/windows/WindowFlags.h"
#include "KVN_NWM/windows/frmKVNAbout.h"
#include "KVN_NWM/windows/frmKVNNodes.h"
#include "KVN_NWM/windows/frmKVNProperties.h"
#include "KVN_NWM/windows/frmKVNSetUP.h"
#include "KVN_NWM/windows/frmKVNTestBox.h"
#include "common/ProgramStart.h"

#include <QApplication>

namespace {

void installWindowHooks()
{
    KVNWindowHooks& hooks = WindowHooks();
    hooks.ShowSetup = frmKVNSetUP::ShowModeless;
    hooks.UnloadSetup = frmKVNSetUP::Unload;
    hooks.ShowAbout = frmKVNAbout::ShowModeless;
    hooks.UnloadAbout = frmKVNAbout::Unload;
    hooks.ShowTestBox = frmKVNTestBox::ShowModeless;
    hooks.UnloadTestBox = frmKVNTestBox::Unload;
    // Showing the open node list brings it forward.
    hooks.ShowNodes = [] {
        frmKVNNodes* nodes = OpenNodesWindow();
        if (!nodes)
            nodes = new frmKVNNodes;
        nodes->show();
        nodes->raise();
        nodes->activateWindow();
    };
    hooks.UnloadNodes = [] {
        if (frmKVNNodes* nodes = OpenNodesWindow())
            nodes->close();
    };
    hooks.ShowNodesModal = frmKVNNodes::ShowModal;
    hooks.ShowSetupModal = [](QWidget* owner) { (new frmKVNSetUP(owner))->exec(); };
    hooks.UnloadProperties = [] {
        if (frmKVNProperties* properties = OpenPropertiesWindow())
            properties->close();
    };
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The hidden main window decides when the program ends, not the
    // closing of a window the host opened.
    QApplication::setQuitOnLastWindowClosed(false);
    installWindowHooks();
    frmBrennor window;
    if (!window.Form_Load())
        return 0;
    CloseOnTerminationSignals(&window, [&window] {
        window.close();
        QCoreApplication::quit();
    });
    return app.exec();
}
