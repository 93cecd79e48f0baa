#pragma once
// For the length of a test, files replaced whole sync on the sync threads
// and take their place later, as in Brennor and Tandrel (Replacements.h).
#include "platform/durability/Replacements.h"

struct BackgroundReplacements {
    BackgroundReplacements() { rt::InFlightReplacements().SetInBackground(true); }
    ~BackgroundReplacements() { rt::InFlightReplacements().SetInBackground(false); }
    BackgroundReplacements(const BackgroundReplacements&) = delete;
    BackgroundReplacements& operator=(const BackgroundReplacements&) = delete;
};
