#pragma once
// The host simulator looks away: for that many seconds it sends nothing,
// no poll and no acknowledgement, so the files handed over wait in the
// program's ring. True once the simulator said it began.
#include "support/TestProcess.h"

[[nodiscard]] inline bool HostLooksAway(TestProcess& host, double seconds)
{
    const qsizetype before = host.lines().size();
    host.say("silent " + QByteArray::number(seconds));
    return PumpUntil([&] { return host.indexOf("SILENT", before) >= 0; }, 30000);
}
