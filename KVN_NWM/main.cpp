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
#include "platform/eventloop/EventLoop.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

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

// A termination signal (system shutdown, logging off, the demo's end)
// closes the main window as Windows does, so the shutdown steps run.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void closeOnTerminationSignals(frmBrennor& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        window.close();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[])
{
    InstallEventDispatcher();
    QApplication app(argc, argv);
    // The hidden main window decides when the program ends, not the
    // closing of a window the host opened.
    QApplication::setQuitOnLastWindowClosed(false);
    installWindowHooks();
    frmBrennor window;
    if (!window.Form_Load())
        return 0;
    closeOnTerminationSignals(window);
    return app.exec();
}
