#include "common/PortListener.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/sockets/ServerSocket.h"

namespace {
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
            LogMessageToErrorFile(name_ + ": listening on " + port + " now");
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
        + "; trying again every " + QByteArray::number(retry_.interval() / 1000.0) + " s";
    LogMessageToErrorFile(name_ + ": cannot listen on " + why);
    target_.tell(false, "cannot listen on " + why);
}
