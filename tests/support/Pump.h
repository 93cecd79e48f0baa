#pragma once
// Bounded waits for tests that need the event loop: sockets, timers and
// deferred events run while the test waits for what it expects.
#include <functional>

// Creates the test program's one QApplication (offscreen unless a
// platform is set) when there is none yet. Every Pump call does this too.
void EnsureApplication();

// A wait for a condition, in milliseconds, stretched by the factor in
// ZEK1_TEST_WAIT_FACTOR (default 1) for slow or busy machines. Such a wait
// costs nothing when the condition comes early, so every one is generous.
int WaitMs(int ms);

// Runs the event loop, idling as the real loop does, until done() holds or
// WaitMs(ms) milliseconds have passed. Returns done().
bool PumpUntil(const std::function<bool()>& done, int ms = 30000);

// Runs the event loop for exactly ms milliseconds, not stretched: for
// showing that something does not happen within a time.
void PumpFor(int ms);
