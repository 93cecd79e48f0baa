#pragma once
// The program set-up of [SetUp] and the tweaks of [Tweaks] in KVNMan.ini,
// as the set-up and tweaks windows edit them: reading the stored values
// for display, the base-address rule, Apply (write, read again, tell the
// host library and the host) and the closing steps.
#include <QByteArray>
#include <QtGlobal>

#include "common/WindowReports.h"

struct SetupValues {
    // A check value is 0, 1 or 2 (shown greyed); -1 when the stored value
    // cannot be shown. Apply leaves a -1 key as it is stored.
    static constexpr qint16 NotShown = SetupNotShown;
    QByteArray ZekAddress = "0"; // the text, never changed by Apply
    qint16 ZoneTexts = 1, Isolations = 1, HVCReset = 0, Debug = 0;
    // Index of the time-out list (0 to 7); -1 for none, left as stored.
    qint16 Timeout = 1;
};

inline constexpr int SetupTimeoutEntries = 8;

// The stored values; one a control cannot show is logged ("LoadKVNNWMSetupData")
// and comes back as NotShown.
SetupValues LoadSetupValues();

// Writes ZekAddress, ZoneTexts, Isolations, HVCReset, Debug and Timeout in
// that order (a NotShown value is not written: the stored text stays), reads every setting again, hands the node base to the host
// library and the status file, and queues "VQ7:NWMOFFSET". A failing step
// is logged ("ApplySetup") and the next one runs.
void ApplySetup(const SetupValues& values);

// Cancel: the host reads the offset again; nothing is written.
void CancelSetup();

// The traffic-log switch. Switching on first deletes a log past
// TrafficLogRestartSize, so that logging always has room below its limit.
inline constexpr qint64 TrafficLogRestartSize = 19'990'000;
void SwitchTrafficLogging(bool on);

// [Tweaks] Kickstart stored ("0" or "1"), then every setting read again.
void SaveKickstart(bool on);
