#pragma once
// Which of Maivel's secondary windows are loaded; each window sets its
// flag when it loads and clears it when it unloads.
struct EMLWindowFlagsData {
    bool SetupWindowOpen = false;
    bool RoutingListWindowOpen = false;
    bool RoutingEditorWindowOpen = false;
    bool AboutWindowOpen = false;
};

inline EMLWindowFlagsData& EMLWindowFlags()
{
    static EMLWindowFlagsData flags;
    return flags;
}
