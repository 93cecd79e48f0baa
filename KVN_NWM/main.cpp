// Brennor, the KVN network manager: runs beside the ZEK1 host. The
// application object does the work; the hidden main window and the
// configuration windows are views of it. Without a display it runs on the
// offscreen platform, as a service.
#include "KVN_NWM/Brennor.h"
#include "KVN_NWM/windows/BrennorWindows.h"
#include "KVN_NWM/windows/frmBrennor.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/runtime/Clock.h"
#include "platform/sound/WindowBeep.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Neither an X nor a Wayland display, and no platform asked for: the
// windows go to the offscreen platform, where nobody sees them.
void useOffscreenWithoutDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fputs("Brennor: no display; running without windows (offscreen)\n", stderr);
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
    useOffscreenWithoutDisplay();
    InstallEventDispatcher();
    rt::ReadTimeZoneOnce();
    QApplication app(argc, argv);
    // The application object decides when the program ends, not the
    // closing of a window the host opened.
    QApplication::setQuitOnLastWindowClosed(false);
    sound::UseWindowSound();
    InstallBrennorWindows();
    Brennor brennor;
    frmBrennor window(brennor);
    if (!window.Form_Load())
        return 0;
    closeOnTerminationSignals(window);
    return app.exec();
}
