#pragma once
// Brennor's windows above the core: fills in the core's window hooks, the
// shared window routines' hooks and the option dialog's answer, and
// subscribes the shared windows. The program calls it once, before the
// application object starts.
void InstallBrennorWindows();
