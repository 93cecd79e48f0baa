#pragma once
// Tandrel's window library plugged into the core: the shared windows'
// subscriptions (fault window, help) and the window routines' hooks. Called
// once in main(), before the application object starts.
void InstallTandrelWindows();
