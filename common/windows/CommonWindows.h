#pragma once
// The shared windows' subscriptions: the fault window follows host contact
// (shown at contactLost, unloaded at contactRegained) and "NWM:SHOWHELP"
// opens the program's help file. Each program with windows calls this once
// at start-up, before its application object starts.
void SubscribeCommonWindows();
