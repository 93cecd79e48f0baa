#pragma once
// What a Brennor run in the test's process leaves in its globals, back at
// the start values, so that each test starts one afresh.
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"

inline void ResetBrennorGlobals()
{
    HostLink() = HostLinkState{};
    KVN() = clsKVN{};
    CommandQueue() = clsCommandQueue{};
    WindowFlags() = KVNWindowFlags{};
    WindowHooks() = KVNWindowHooks{};
    SetHostProfile(BrennorHostProfile());
}
