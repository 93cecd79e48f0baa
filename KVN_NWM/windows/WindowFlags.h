#pragma once
// Which of Brennor's configuration windows are loaded, and what of them the
// rest of the program may touch. Each window sets its flag, its pointer and
// its parts when it loads and clears them when it unloads, so nothing
// outside a window ever writes into, or loads, a window that is closed.
//
// Header only, and the core reaches a loaded window only through its parts
// (grids, signal labels, public values), never through the window class:
// the core is built and linked without the windows.
#include <QtGlobal>

class Grid;
class Label;
class frmKVNNodes;
class frmKVNProperties;
class frmKVNSetOption;

// The node list: row n shows node n (row 0 is the heading).
struct NodesWindowParts {
    enum Column { ColNode = 0, ColSite, ColName, ColType, ColStatus, ColReceived, ColAddress, ColCount };
    Grid* vsfNodes = nullptr;
};

// The node properties window: the node it shows and the page shown.
struct PropertiesWindowParts {
    enum Page : qint16 { PageProperties = 0, PageStatus = 1, PageModuleOptions = 2 };
    // Rows of the Properties page (value in column 1), and the status row
    // of the Status page.
    enum Row { RowNodeType = 3, RowReportedAddress = 5, RowOnlineStatus = 6, StatusPageStatusRow = 1 };
    Grid* vsfProps = nullptr;
    Label* labUpdate = nullptr; // a non-empty caption makes the window re-read its values
    const qint32* NodeNumber = nullptr;
    const qint16* WindowMode = nullptr;
};

// The option dialog.
struct SetOptionWindowParts {
    Label* labPass = nullptr; // "SUCCESS" or "FAILED"
    const qint16* OptionNumber = nullptr;
};

struct KVNWindowFlags {
    bool AboutWindowOpen = false;
    bool SetupWindowOpen = false;
    bool NodesWindowOpen = false;
    bool PropertiesWindowOpen = false;
    bool DiscoveryWindowOpen = false;
    bool SetOptionWindowOpen = false;

    // The loaded windows, for showing, raising and closing them.
    frmKVNNodes* Nodes = nullptr;
    frmKVNProperties* Properties = nullptr;
    frmKVNSetOption* SetOption = nullptr;

    NodesWindowParts NodesParts;
    PropertiesWindowParts PropertiesParts;
    SetOptionWindowParts SetOptionParts;
};

inline KVNWindowFlags& WindowFlags()
{
    static KVNWindowFlags flags;
    return flags;
}

// The loaded window when its flag is set, else nullptr.
inline frmKVNNodes* OpenNodesWindow()
{
    return WindowFlags().NodesWindowOpen ? WindowFlags().Nodes : nullptr;
}
inline frmKVNProperties* OpenPropertiesWindow()
{
    return WindowFlags().PropertiesWindowOpen ? WindowFlags().Properties : nullptr;
}
inline frmKVNSetOption* OpenSetOptionWindow()
{
    return WindowFlags().SetOptionWindowOpen ? WindowFlags().SetOption : nullptr;
}

// The parts of a window while its flag is set and it is loaded, else nullptr.
inline const NodesWindowParts* OpenNodesParts()
{
    const KVNWindowFlags& f = WindowFlags();
    return f.NodesWindowOpen && f.NodesParts.vsfNodes ? &f.NodesParts : nullptr;
}
inline const PropertiesWindowParts* OpenPropertiesParts()
{
    const KVNWindowFlags& f = WindowFlags();
    const PropertiesWindowParts& p = f.PropertiesParts;
    return f.PropertiesWindowOpen && p.vsfProps && p.labUpdate && p.NodeNumber && p.WindowMode ? &p : nullptr;
}
inline const SetOptionWindowParts* OpenSetOptionParts()
{
    const KVNWindowFlags& f = WindowFlags();
    const SetOptionWindowParts& p = f.SetOptionParts;
    return f.SetOptionWindowOpen && p.labPass && p.OptionNumber ? &p : nullptr;
}
