#pragma once
// Tandrel's set-up as the set-up window edits it: the base address and the
// Restart, LocText and Debug switches of [SetUp] in PXOMan.ini, read for
// display, written and applied (settings read again, the host library, the
// host's status file and the host told), and Cancel.
#include <QByteArray>
#include <QtGlobal>

#include "common/WindowReports.h"

struct PXOSetupValues {
    // A check value is 0, 1 or 2 (shown greyed); NotShown when the stored
    // value cannot be shown. Apply leaves a NotShown key as it is stored.
    static constexpr qint16 NotShown = SetupNotShown;
    QByteArray ZekAddress = "0"; // the text, stored as it stands
    qint16 Restart = 0, LocText = 0, Debug = 0;
};

// The stored values; one a check box cannot show gets an error line
// ("LoadPXONWMSetupData") and comes back as NotShown.
PXOSetupValues LoadPXONWMSetupData();

// Writes the four keys (a NotShown value is not written: the stored text
// stays), reads every setting again, hands the base address
// to the host library and the status file, and queues "VQ7:NWMOFFSET". A
// failing step is logged ("ApplySetup") and the next one runs.
void ApplySetup(const PXOSetupValues& values);

// Cancel: the host reads the offset again; nothing is written.
void CancelSetup();
