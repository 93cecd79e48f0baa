#include "common/HostChannelWait.h"

#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/HostStatusFiles.h"
#include "common/Program.h"
#include "common/Settings.h"

HostChannelWait::HostChannelWait(QObject* parent) : QObject(parent)
{
    timer_.setInterval(LookIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &HostChannelWait::look);
}

void HostChannelWait::Start(std::function<void()> found)
{
    if (HostLink().NwmChannel >= 0)
        return;
    found_ = std::move(found);
    HostLink().Reach.WaitingForChannel(IniFilePath(CurrentNwmFile), Program().typeCode);
    timer_.start();
}

void HostChannelWait::look()
{
    qint16 channel = -1;
    ReportingGuard("HostChannelWait", Container::Module, Program().subsModule.constData())(
        [&] { channel = ReadDDEChannel(Program().typeCode); });
    if (channel < 0)
        return;
    timer_.stop();
    HostLinkState& s = HostLink();
    s.NwmChannel = channel;
    // The new section's status pairs start at the first, as at a start.
    s.StatusPairCounter = 0;
    s.Reach.ChannelFound(IniFilePath(CurrentNwmFile), Program().typeCode, channel);
    // What the start wrote for the host under no channel (its identity,
    // start time and run name, in [-1]) names no program the host knows:
    // it goes.
    for (const char* file : {CurrentNwmFile, IntercomFile})
        RemoveIniSection("-1", file);
    if (found_)
        found_();
}
