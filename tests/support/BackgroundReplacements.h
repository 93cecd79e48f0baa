#pragma once
// For the length of a test, files replaced whole sync on the sync threads
// and take their place later, as in Brennor, Tandrel and Maivel (Replacements.h).
// Their results and their tries again come through the event loop, so the
// application is made first, as a program's is before its first write.
#include "platform/durability/Replacements.h"
#include "support/Pump.h"

struct BackgroundReplacements {
    BackgroundReplacements()
    {
        EnsureApplication();
        rt::InFlightReplacements().SetInBackground(true);
    }
    ~BackgroundReplacements() { rt::InFlightReplacements().SetInBackground(false); }
    BackgroundReplacements(const BackgroundReplacements&) = delete;
    BackgroundReplacements& operator=(const BackgroundReplacements&) = delete;
};
