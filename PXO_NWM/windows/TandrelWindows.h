#pragma once
// Tandrel's window library plugged into the core: the shared windows'
// subscriptions (fault window, help) and the window routines' hooks. Called
// once in main(), before the application object starts.
void InstallTandrelWindows();

class Tandrel;
class frmPXONodes;

// The host's request for the node table window, and developer mode's
// windows at the end of start-up, go to this program's windows.
void SubscribeTandrelWindows(Tandrel& program, frmPXONodes& nodes);
