#pragma once
// Bounded waits for tests that need the event loop: sockets, timers and
// deferred events run while the test waits for what it expects.
#include <functional>

// Creates the test program's one QApplication (offscreen unless a
// platform is set) when there is none yet. Every Pump call does this too.
void EnsureApplication();

// Runs the event loop, idling as the real loop does, until done() holds or
// ms milliseconds have passed. Returns done().
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);

// Runs the event loop for ms milliseconds.
void PumpFor(int ms);
