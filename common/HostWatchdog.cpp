#include "common/HostWatchdog.h"

#include "common/ErrorHandling.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/HostLinkEvents.h"
#include "common/HostStatusFiles.h"
#include "platform/halvex/Halvex.h"
#include "platform/halvex/OwnRecords.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <limits>

namespace {
constexpr qint16 SilenceCeiling = 10000;
constexpr qint16 SilenceRestart = 9000;

void countSilence()
{
    HostLinkState& s = HostLink();
    ++s.HostSilenceSeconds;
    ++s.HostSilenceCount;
    if (s.HostSilenceCount <= SilenceCeiling)
        return;
    s.HostSilenceCount = HostProfile().Cap == SilenceCap::BackTo9000 ? SilenceRestart
                                                                      : static_cast<qint16>(s.HostTimeout + 1);
}

void declareContactLost(const ReportingGuard& guard)
{
    const HostDispatchProfile& p = HostProfile();
    HostLinkState& s = HostLink();
    if (p.CloseSecondaryWindows)
        guard(p.CloseSecondaryWindows);
    guard([] { emit HostEvents().contactLost(); });
    guard([&] {
        const QByteArray text = p.ShortName + " NWM lost ZEK1 contact";
        const halvex::OwnRecord own("the record \"" + text + "\"");
        halvex::LogMessageToZEK1(9, 0, text, GetTransferFile(), 3);
    });
    guard([] { SendTransferFile(); });
    s.HostContactLost = true;
    guard([&] {
        if (s.labDDERX)
            s.labDDERX->SetLinkMode(0);
    });
    guard([] { WriteLostContactTime(); });
    guard([&] { s.Reach.ContactLost(s.HostTimeout, WhatWaitsForTheHost()); });
}

// While the silence lasts the host is started again every (channel + 3)
// time-outs, so the network managers of several channels don't all try at
// once; only when the host's own run name says it is the ZEK1 program. The
// period is timed on the uncapped silence: on the capped count a period
// beyond its ceiling (a long time-out, a high channel) would never come.
void restartTest(const ReportingGuard& guard)
{
    const HostLinkState& s = HostLink();
    const qint64 period = (qint64(s.NwmChannel) + 3) * qint64(s.HostTimeout);
    if (period <= 0 || s.HostSilenceSeconds <= 0 || s.HostSilenceSeconds % period != 0)
        return;
    QByteArray runName;
    guard([&] { runName = ReadHostRunName(); });
    if (QString::fromLatin1(runName).compare(QLatin1String(HostProgramName), Qt::CaseInsensitive) != 0)
        return;
    guard([&] {
        halvex::LogMessageToZEK1(9, 0, "NWM" + QByteArray::number(s.NwmChannel) + " attempting ZEK1 restart",
                                 GetTransferFile(), 3);
    });
    guard([&] {
        const int seconds = int(std::min<qint64>(s.HostSilenceSeconds, std::numeric_limits<int>::max()));
        HostLink().Reach.StartingHost(seconds, rt::ResolvePath(HostProgramName));
    });
    guard([] { StartHostProgram(); });
}
} // namespace

void ResetHostContact()
{
    HostLinkState& s = HostLink();
    s.HostSilenceCount = 0;
    s.HostSilenceSeconds = 0;
    s.HostContactLost = false;
    s.HostTimeout = 60;
}

void tmrZEK1_Timer()
{
    const HostDispatchProfile& p = HostProfile();
    const ReportingGuard guard("tmrZEK1_Timer", Container::Form, p.MainWindowName.constData(), p.TickErrorPrefixed);
    if (p.HandOverAtTick)
        guard([] { SendTransferFile(); });
    if (!p.ShutdownFlagFile.isEmpty() && rt::FileExists(rt::ResolvePath(p.ShutdownFlagFile))) {
        p.EndProgram();
        return;
    }
    if (p.ExtraTickStep)
        guard(p.ExtraTickStep);
    guard(countSilence);
    guard([] { HostLink().Reach.Tick(); });
    if (HostLink().HostSilenceCount == HostLink().HostTimeout)
        declareContactLost(guard);
    restartTest(guard);
}

void StartHostProgram()
{
    const QString program = rt::ResolvePath(HostProgramName);
    // The line names the file: an operator must see where the host was looked for.
    const QByteArray named = QFile::encodeName(program);
    if (!rt::FileExists(program))
        rt::Raise(rt::ErrFileNotFound, rt::DescriptionOf(rt::ErrFileNotFound) + ": " + named);
    if (!QProcess::startDetached(program, {}, rt::ProgramFolder()))
        rt::Raise(rt::ErrPermissionDenied, rt::DescriptionOf(rt::ErrPermissionDenied) + ": " + named);
}
