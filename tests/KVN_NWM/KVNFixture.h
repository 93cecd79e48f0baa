#pragma once
// A fresh program folder, a standing clock and Brennor's globals back at
// their start values for each test.
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "platform/durability/DurabilityPoint.h"
#include "support/FakeClock.h"
#include "support/TempProgramFolder.h"

#include <gtest/gtest.h>

struct KVNFixture : ::testing::Test {
    KVNFixture()
    {
        Settings() = KVNSettings{};
        Stats() = clsStats{};
        HostLink() = HostLinkState{}; // transfer files in this test's folder
        // Every test's clock starts at the same instant: a full disk an
        // earlier test made would be a full disk of just now.
        rt::Durability().ForgetOutOfRoom();
        ProgramProfile p;
        p.revision = 7;
        SetProgram(p);
    }
    ~KVNFixture() override
    {
        Settings() = KVNSettings{};
        Stats() = clsStats{};
        HostLink() = HostLinkState{};
        SetProgram(ProgramProfile{});
    }
    QByteArray errors() const { return folder.read("System/KVNNWM.Err"); }

    TempProgramFolder folder;
    FakeClock clock; // 14/12/2026 10:20:30
};
