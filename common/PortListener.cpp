#include "common/PortListener.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/sockets/ServerSocket.h"

PortListener::PortListener(ServerSocket& server, QByteArray name, QObject* parent)
    : QObject(parent), server_(server), name_(std::move(name))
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

bool PortListener::Listening() const { return server_.LocalPort() != 0; }

void PortListener::attempt()
{
    rt::HandledError failure;
    RunStep([this] { server_.Listen(port_); }, [&failure] { failure = rt::Err(); });
    const QByteArray port = "port " + QByteArray::number(port_);
    if (failure.number == 0) {
        retry_.stop();
        if (failing_) {
            LogMessageToErrorFile(name_ + ": listening on " + port + " now");
            SilentStep([&] { LogToHost("listening on " + port + " now"); });
            SilentStep([] { SendTransferFile(); });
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
    SilentStep([&] { LogToHost("cannot listen on " + why); });
    SilentStep([] { SendTransferFile(); });
}
