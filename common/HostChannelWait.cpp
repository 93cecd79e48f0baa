#include "common/HostChannelWait.h"

#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/HostStatusFiles.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "platform/durability/DurabilityPoint.h"

HostChannelWait::HostChannelWait(QObject* parent) : QObject(parent)
{
    timer_.setInterval(LookIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &HostChannelWait::look);
    mostWait_.setSingleShot(true);
    mostWait_.setInterval(MostIdentityWaitMs);
    connect(&mostWait_, &QTimer::timeout, this, &HostChannelWait::linkNow);
}

void HostChannelWait::Start(std::function<void()> announce, std::function<void()> link)
{
    if (HostLink().NwmChannel >= 0)
        return;
    announce_ = std::move(announce);
    link_ = std::move(link);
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
    {
        rt::StakeCollector written;
        // What the start wrote for the host under no channel (its identity,
        // start time and run name, in [-1]) names no program the host knows:
        // it goes.
        for (const char* file : {CurrentNwmFile, IntercomFile})
            RemoveIniSection("-1", file);
        if (announce_)
            announce_();
        announced_ = written.Take();
    }
    mostWait_.start();
    linkOnceInPlace();
}

// Looks again whenever a sync comes back: a replaced file is in place once
// its folder's sync is.
void HostChannelWait::linkOnceInPlace()
{
    if (!link_)
        return;
    if (announced_.Waiting())
        rt::Durability().AfterSync(this, [this] { linkOnceInPlace(); });
    else
        linkNow();
}

void HostChannelWait::linkNow()
{
    mostWait_.stop();
    announced_ = {};
    if (const std::function<void()> link = std::exchange(link_, {}))
        link();
}
