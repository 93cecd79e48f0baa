#include "common/PortListener.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/sockets/ServerSocket.h"
#include "platform/sockets/SocketErrors.h"

namespace {
// Below this port the system lets only a process with the right to bind
// it listen (CAP_NET_BIND_SERVICE).
constexpr int FirstFreePort = 1024;

// A refused low port is no fault of the port: what grants it is said, as
// a program started by hand outside its unit lacks it at every try.
QByteArray rightToBind(int number, int port)
{
    if (number != sockets::ErrPermissionDenied || port >= FirstFreePort)
        return {};
    return "; a port below " + QByteArray::number(FirstFreePort) + " needs the right to bind it"
        " (CAP_NET_BIND_SERVICE), which the unit zek1-nwm@.service grants: start the program through its unit,"
        " or set a port above " + QByteArray::number(FirstFreePort - 1);
}

// A program that hears no peer must not look healthy in the journal of its
// service, which its operator reads before the error file.
void say(const QByteArray& line)
{
    SayEverywhere(line);
}

ListenTarget hostTold(ServerSocket& server)
{
    return {[&server](int port) { server.Listen(port); }, [&server] { return server.LocalPort() != 0; },
            [](bool, const QByteArray& text) {
                SilentStep([&] { LogToHost(text); });
                SilentStep([] { SendTransferFile(); });
            }};
}
} // namespace

PortListener::PortListener(ServerSocket& server, QByteArray name, QObject* parent)
    : PortListener(hostTold(server), std::move(name), parent)
{
}

PortListener::PortListener(ListenTarget target, QByteArray name, QObject* parent)
    : QObject(parent), target_(std::move(target)), name_(std::move(name))
{
    connect(&retry_, &QTimer::timeout, this, &PortListener::attempt);
}

void PortListener::Listen(int port, int retryMs)
{
    port_ = port;
    failing_ = false;
    retry_.setInterval(retryMs);
    attempt();
}

bool PortListener::Listening() const { return target_.listening(); }

void PortListener::Stop()
{
    retry_.stop();
    failing_ = false;
}

void PortListener::attempt()
{
    rt::HandledError failure;
    RunStep([this] { target_.listen(port_); }, [&failure] { failure = rt::Err(); });
    const QByteArray port = "port " + QByteArray::number(port_);
    if (failure.number == 0) {
        retry_.stop();
        if (failing_) {
            say(name_ + ": listening on " + port + " now");
            target_.tell(true, "listening on " + port + " now");
        }
        failing_ = false;
        return;
    }
    if (failing_)
        return; // said once; the next try comes with the timer
    failing_ = true;
    retry_.start();
    const QByteArray why = port + ": " + QByteArray::number(failure.number) + " " + failure.description
        + "; trying again every " + QByteArray::number(retry_.interval() / 1000.0) + " s"
        + rightToBind(failure.number, port_);
    say(name_ + ": cannot listen on " + why);
    target_.tell(false, "cannot listen on " + why);
}
