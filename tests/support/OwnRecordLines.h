#pragma once
// What a program says of its own records for the host (a node's status,
// its start-up record) while Temp cannot take them, and the cases of nodes
// heard first then: Brennor and Tandrel say and keep them alike.
#include "support/BlockedFolder.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <string>

struct OwnRecordLines {
    static constexpr char Waits[] = "The program's own records for the host: the transfer file they go to can't be "
                                    "written; waiting for it: ";
    static constexpr char Landed[] = "The program's own records for the host: the transfer file they go to is written "
                                     "again";
    static constexpr char Ends[] = "The program's own records for the host: the program ends with the transfer file "
                                   "they go to not written";

    // The line that names, as the program ends, what it leaves unwritten;
    // empty when there is none.
    static QByteArray EndLine(const QByteArray& errors)
    {
        const qsizetype at = errors.indexOf(Ends);
        return at < 0 ? QByteArray() : errors.mid(at).split('\n').value(0);
    }
};

// Nodes heard first while Temp is blocked: their records wait in the
// program, said in one line, and reach the host once Temp is mended, or
// are named at an orderly stop.
struct HeardWhileBlocked {
    const char* name;
    BlockedFolder::Way way;
    bool mended; // else the program is stopped while they wait
};

inline auto HeardWhileBlockedCases()
{
    return ::testing::Values(HeardWhileBlocked{"FullMended", BlockedFolder::Way::Full, true},
                             HeardWhileBlocked{"ReadOnlyMended", BlockedFolder::Way::ReadOnly, true},
                             HeardWhileBlocked{"FullStopped", BlockedFolder::Way::Full, false});
}

inline std::string HeardWhileBlockedName(const ::testing::TestParamInfo<HeardWhileBlocked>& info)
{
    return info.param.name;
}
