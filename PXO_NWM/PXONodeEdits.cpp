/*
 * Holds the node table window's cell and button rules as free functions over a PXONodeTable, so
 * the window only asks and then applies the answer. An edit passes MayEdit before and EditedText
 * after. SetButtons decides a row's buttons. ResetAddress and ResetShortcutAddress each combine a
 * row rule with IsWholeAddress, yielding an address only when a reset may be sent to it.
 */
#include "PXO_NWM/PXONodeEdits.h"

#include "platform/runtime/Numeric.h"

#include <QRegularExpression>

namespace pxonodes {

namespace {
// Node rows are 1-based, from 1 to Rows; any other row gets no buttons.
bool isNodeRow(int row) { return row >= 1 && row <= PXONodeTable::Rows; }

bool isOctet(int column) { return column >= PXONodeTable::Octet1 && column <= PXONodeTable::Octet4; }

// A Node cell that is a number (blanks around it allowed) other than 0.
bool holdsNodeNumber(const QByteArray& text)
{
    // The pattern needs at least one digit with only spaces around it. rt::Val then rules out "0"
    // and " 000 ".
    static const QRegularExpression number("^ *[0-9]+ *$");
    return number.match(QString::fromLatin1(text)).hasMatch() && rt::Val(text) != 0;
}
} // namespace

bool MayEdit(int column) { return column != PXONodeTable::Status; }

QByteArray EditedText(int column, const QByteArray& before, const QByteArray& typed)
{
    const double value = rt::Val(typed);
    // Only octet and Node cells are range-checked. For example, octet "300" or node "2048" gets
    // the earlier text back.
    if (isOctet(column) && (value < 0 || value > MaxOctet))
        return before;
    if (column == PXONodeTable::Node && (value < 0 || value > MaxNodeNumber))
        return before;
    return typed;
}

Buttons SetButtons(const PXONodeTable& table, int row)
{
    if (!isNodeRow(row))
        return {};
    // An empty Status still allows a reset; only the exact text "OFFLINE" blocks it.
    const bool reachable = holdsNodeNumber(table.Cell(row, PXONodeTable::Node))
        && table.Cell(row, PXONodeTable::Status) != "OFFLINE";
    return {true, reachable, reachable};
}

bool IsWholeAddress(const QByteArray& address)
{
    static const QRegularExpression dotted("^[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$");
    if (!dotted.match(QString::fromLatin1(address)).hasMatch())
        return false;
    for (const QByteArray& part : address.split('.'))
        if (part.toInt() > MaxOctet)
            return false;
    return true;
}

std::optional<QByteArray> ResetAddress(const PXONodeTable& table, int row)
{
    if (!SetButtons(table, row).Reset)
        return std::nullopt;
    // The button uses this row's own address cells, while the shortcut looks up the first entry
    // with the row's node number.
    const QByteArray address = table.AddressText(row);
    if (!IsWholeAddress(address))
        return std::nullopt;
    return address;
}

// Status is not consulted, so an OFFLINE node can still be reset this way.
bool ShortcutMayReset(const PXONodeTable& table, int row) { return isNodeRow(row) && table.NodeNumber(row) > 0; }

std::optional<QByteArray> ResetShortcutAddress(const PXONodeTable& table, int row)
{
    if (!ShortcutMayReset(table, row))
        return std::nullopt;
    const QByteArray address = table.GetAddressByNodeNumber(table.NodeNumber(row));
    if (!IsWholeAddress(address))
        return std::nullopt;
    return address;
}

QByteArray NoAddressText(const PXONodeTable& table, int row)
{
    // The Node cell is quoted exactly as typed, not as a parsed number.
    return "Node " + table.Cell(row, PXONodeTable::Node) + " has no complete IP address (" + table.AddressText(row)
        + "); correct its address before resetting it.";
}

} // namespace pxonodes
