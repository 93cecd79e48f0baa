#pragma once
// Maivel's row of the host dispatcher: event records ("EMX:"), its window
// commands ("EML:") and the report requests of host command files.
#include "common/HostDispatcher.h"

#include <functional>

// What the host's commands open or close; the windows live above the core.
struct EMLWindowRequests {
    std::function<void()> ShowRoutingList, ShowSetup, ShowAbout, CloseSecondaryWindows;
};

// Maivel's profile with its hooks; the END verb and the shutdown flag end
// the process at once (the e-mail queue is already on disk).
HostDispatchProfile MaivelDispatchProfile(const EMLWindowRequests& windows);

// One record of an "MTX" command file: a general control (action 11) with
// report code 701 or 702 queues a report per group.
void OnEMLCommandRecord(HostCommandContext& context, halvex::DatArray& dat);

// "EMX:<record>" queues the event; "EML:ROUTING" and "EML:SETUPSHOW" open
// their windows. False for any other "EML:" argument.
bool OnEMLProgramCommand(HostCommandContext& context, const QByteArray& prefix, const QByteArray& argument,
                         const EMLWindowRequests& windows);
