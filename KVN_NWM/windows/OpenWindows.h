#pragma once
// The loaded configuration windows, for showing, raising and closing them.
// Each window sets its pointer (and its flag in KVN_NWM/WindowFlags.h)
// when it loads and clears both when it unloads, so nothing ever writes
// into, or loads, a window that is closed.
#include "KVN_NWM/WindowFlags.h"

class frmKVNNodes;
class frmKVNProperties;
class frmKVNSetOption;

struct KVNOpenWindows {
    frmKVNNodes* Nodes = nullptr;
    frmKVNProperties* Properties = nullptr;
    frmKVNSetOption* SetOption = nullptr;
};

inline KVNOpenWindows& OpenWindows()
{
    static KVNOpenWindows windows;
    return windows;
}

// The loaded window when its flag is set, else nullptr.
inline frmKVNNodes* OpenNodesWindow()
{
    return WindowFlags().NodesWindowOpen ? OpenWindows().Nodes : nullptr;
}
inline frmKVNProperties* OpenPropertiesWindow()
{
    return WindowFlags().PropertiesWindowOpen ? OpenWindows().Properties : nullptr;
}
inline frmKVNSetOption* OpenSetOptionWindow()
{
    return WindowFlags().SetOptionWindowOpen ? OpenWindows().SetOption : nullptr;
}
