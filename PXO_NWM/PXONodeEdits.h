#pragma once
// The node table window's rules, apart from the window: which cells may be
// edited and what an edit leaves in them, which buttons a row allows, and
// which address a reset may be sent to. A reset goes to a whole dotted
// address only: a row with an empty or overlong octet never reaches the
// reset dialog.
#include "PXO_NWM/PXONodeTable.h"

#include <QByteArray>
#include <optional>

namespace pxonodes {

inline constexpr qint32 MaxNodeNumber = 2047;
inline constexpr qint32 MaxOctet = 255;
// What the octet cells' editor takes while typing: digits only (Enter and
// Backspace are editing keys, not text).
inline constexpr char OctetEditMask[] = "[0-9]*";

// Before an edit: the Status column is never edited.
bool MayEdit(int column);

// After an edit: the text the cell keeps. An octet outside 0 to 255 or a
// node number outside 0 to 2047 gets its text from before the edit back;
// every other text stands.
QByteArray EditedText(int column, const QByteArray& before, const QByteArray& typed);

struct Buttons {
    bool Delete = false, Reset = false, Reverse = false;
    bool operator==(const Buttons&) const = default;
};
// The row's buttons: none off the node rows; Delete on any node row; Reset
// Node and Reverse IP only for a node number other than 0 whose Status is
// not OFFLINE.
Buttons SetButtons(const PXONodeTable& table, int row);

// Four parts of 1 to 3 digits, each 0 to 255.
bool IsWholeAddress(const QByteArray& address);

// The Reset Node button: the row's address when the row allows a reset
// and the address is whole.
std::optional<QByteArray> ResetAddress(const PXONodeTable& table, int row);
// Ctrl+Shift+R: any node row whose node number is above 0, whatever its
// status: the operator's way to reset a node that has gone silent, which
// the button refuses.
bool ShortcutMayReset(const PXONodeTable& table, int row);
// The shortcut's address: the first entry with the row's node number, when
// the row allows the shortcut and the address is whole.
std::optional<QByteArray> ResetShortcutAddress(const PXONodeTable& table, int row);

// The refusal shown when a row that allows a reset has no whole address.
QByteArray NoAddressText(const PXONodeTable& table, int row);

} // namespace pxonodes
