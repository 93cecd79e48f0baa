#pragma once
// Maivel's windows above the core: the shared window routines' hooks (the
// set-up caption, the help page) and the shared windows' subscriptions.
// The program calls it once, before the application object starts.
void InstallMaivelWindows();

class Maivel;
// The program object's window requests open and close Maivel's windows.
void SubscribeMaivelWindows(Maivel& program);
