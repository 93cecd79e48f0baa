// Orlaine, the file synchronisation service: runs from the host's folder,
// hidden unless the developer word is given or "show.me" asks for it.
#include "common/Program.h"
#include "sync/Orlaine.h"
#include "sync/windows/frmOrlaine.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A service needs no display: without one it runs on the offscreen platform.
void chooseOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// A termination signal (system shutdown, logging off) closes the service as
// Windows does, so the orderly stop runs.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void stopOnTerminationSignals(Orlaine& service)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &service);
    QObject::connect(notifier, &QSocketNotifier::activated, &service, [&service, notifier] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        service.CloseDown();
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
    chooseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    // The service, not its window, decides when the program ends.
    QApplication::setQuitOnLastWindowClosed(false);
    Orlaine service(IsDeveloperWord(QCoreApplication::arguments()));
    if (!service.Start())
        return 0;
    frmOrlaine window(service);
    QObject::connect(&service, &Orlaine::finished, &app, &QCoreApplication::quit);
    stopOnTerminationSignals(service);
    if (service.DeveloperMode())
        window.show();
    const int code = app.exec();
    service.CloseDown();
    return code;
}
