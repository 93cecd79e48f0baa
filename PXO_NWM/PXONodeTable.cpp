/*
 * Holds the node table's 128 rows: a header and 127 node rows, each with eight text cells plus a
 * receive time and a counter that are not shown. The file gives checked access, sorting, reading
 * from and saving to the node file, and the lookups the rest of the program uses. Readers go
 * through NodeRow and Cell, which raise a subscript error outside the table. SetCell and ClearRow
 * emit RowChanged for a single row, while Reset, SortRows, LoadNodes and LoadAtStartup emit
 * TableReplaced. Lookups scan the entries in row order and give row 0 or an empty value when
 * nothing matches.
 */
#include "PXO_NWM/PXONodeTable.h"

#include "PXO_NWM/PXOSettings.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>

namespace {
// Row 0's captions; the four octet columns share one caption.
const std::array<QByteArray, PXONodeTable::Columns> HeaderCaptions = {
    "Node", "IP Address", "IP Address", "IP Address", "IP Address", "Location", "Status", "Messages"};

ReportingGuard guardOf(const char* procedure)
{
    return ReportingGuard(procedure, Container::ClassModule, "PXONodeTable");
}

// Whole seconds: the times compare as the table shows them.
QDateTime now()
{
    QDateTime t = rt::clock().Now();
    // Example: 10:15:30.742 becomes 10:15:30.000, so the read time equals the row times that are
    // set from it.
    return t.addMSecs(-t.time().msec());
}

// Node and the four octets hold numbers; Location, Status and Messages compare as text.
bool numericColumn(int column) { return column <= PXONodeTable::Octet4; }

// Runs a step on a file; its failure says which file and what it cost, as
// the bare reason ("Path not found") would leave the operator guessing.
template <typename Step>
void naming(const QByteArray& what, Step&& step)
{
    try {
        step();
    } catch (const rt::RuntimeError& e) {
        // The error keeps its number and gains the text saying which file was involved and what
        // was lost.
        rt::Raise(e.number(), e.description() + ": " + what);
    }
}
} // namespace

PXONodeTable::PXONodeTable() { Reset(); }

void PXONodeTable::Reset()
{
    // Value-initialises every row: empty cells, an invalid time and a counter of 0.
    rows_ = {};
    NodeTableLoadTime = {};
    setHeader();
    emit TableReplaced();
}

void PXONodeTable::setHeader() { rows_[0].cells = HeaderCaptions; }

// NodeRow checks the row and the array's at checks the column.
const QByteArray& PXONodeTable::Cell(int row, int column) const { return NodeRow(row).cells.at(size_t(column)); }

void PXONodeTable::SetCell(int row, int column, const QByteArray& text)
{
    if (column < 0 || column >= Columns)
        rt::Raise(rt::ErrSubscript);
    QByteArray& cell = NodeRowForUpdate(row).cells[size_t(column)];
    // Unchanged text emits nothing, so repeated refreshes don't redraw the row.
    if (cell == text)
        return;
    cell = text;
    emit RowChanged(row);
}

const PXONodeTable::Row& PXONodeTable::NodeRow(int row) const
{
    if (row < 0 || row > Rows)
        rt::Raise(rt::ErrSubscript);
    return rows_[size_t(row)];
}

PXONodeTable::Row& PXONodeTable::NodeRowForUpdate(int row)
{
    // Shares NodeRow's bounds check; changes written through the returned reference emit no
    // signal.
    return const_cast<Row&>(std::as_const(*this).NodeRow(row));
}

// Row 0 is never an entry, although its Node cell holds a caption.
bool PXONodeTable::IsEntry(int row) const { return row >= 1 && !Cell(row, Node).isEmpty(); }

qint32 PXONodeTable::NodeNumber(int row) const { return qint32(rt::Val(Cell(row, Node))); }

QByteArray PXONodeTable::AddressText(int row) const
{
    const auto& c = NodeRow(row).cells;
    // Example: octets 10, 0, 0 and 5 give 10.0.0.5.
    return c[1] + '.' + c[2] + '.' + c[3] + '.' + c[4];
}

void PXONodeTable::ClearRow(int row)
{
    NodeRowForUpdate(row) = Row{};
    emit RowChanged(row);
}

void PXONodeTable::SortRows(int column)
{
    if (column < 0 || column >= Columns)
        rt::Raise(rt::ErrSubscript);
    auto key = [column](const Row& r) { return r.cells[size_t(column)]; };
    // Only rows 1 to 127 move, so the header stays at row 0; the sort is stable, so rows the
    // comparison calls equal keep their order.
    std::stable_sort(rows_.begin() + 1, rows_.end(), [&](const Row& a, const Row& b) {
        const bool aEntry = !a.cells[Node].isEmpty(), bEntry = !b.cells[Node].isEmpty();
        if (aEntry != bEntry)
            return aEntry;
        if (!numericColumn(column))
            return key(a) < key(b);
        // Numeric columns compare by value: node 9 goes before node 10, which as text would come
        // first.
        if (rt::Val(key(a)) != rt::Val(key(b)))
            return rt::Val(key(a)) < rt::Val(key(b));
        // Between equal node numbers the first octet decides.
        return column == Node && rt::Val(a.cells[Octet1]) < rt::Val(b.cells[Octet1]);
    });
    emit TableReplaced();
}

void PXONodeTable::LoadAtStartup()
{
    const ReportingGuard guard = guardOf("Form_Load");
    // StartFileThere is given the text saying what a missing file means; the file is read only
    // when StartFileThere finds it.
    if (StartFileThere(NodeFile, "the node table starts empty, with no node known"))
        guard([this] { LoadNodes(); });
    // The Messages cells read from the file are dropped. Row 0's Messages caption is put back,
    // because LoadNodes took row 0 from the file's first line.
    for (int row = 1; row <= Rows; ++row)
        rows_[size_t(row)].cells[Messages].clear();
    rows_[0].cells[Messages] = HeaderCaptions[Messages];
    emit TableReplaced();
}

void PXONodeTable::LoadNodes()
{
    const ReportingGuard guard = guardOf("LoadNodes");
    // Set before the read, so it is set even when the read fails and the rows are left as they
    // were.
    NodeTableLoadTime = now();
    QByteArray content;
    if (!guard([&] { content = rt::ReadWholeFile(rt::ResolvePath(NodeFile)); }))
        return;
    // CRLF becomes LF, and the empty piece after a final line break is dropped, so a file ending
    // in a line break yields no extra line.
    content.replace("\r\n", "\n");
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // More than 128 lines (the header plus 127 rows) is logged; the loop below uses only the first
    // 128.
    if (lines.size() > Rows + 1)
        LogMessageToErrorFile(QByteArray(NodeFile) + ": " + QByteArray::number(lines.size())
                              + " lines; only the header and the first " + QByteArray::number(Rows)
                              + " node rows are read");

    // A node keeps its counter across a read when its row is still in the file.
    std::map<std::pair<QByteArray, QByteArray>, qint32> counters;
    // Filled from row 127 down, so when two entries share a node number and address, the lower
    // row's counter is the one kept.
    for (int row = Rows; row >= 1; --row)
        if (IsEntry(row))
            counters[{Cell(row, Node), AddressText(row)}] = rows_[size_t(row)].rxCount;

    // Every row is rebuilt. Rows with a line take its cells; rows past the file's end become free
    // rows with an invalid time and a counter of 0.
    for (int row = 0; row <= Rows; ++row) {
        Row fresh;
        if (row < lines.size()) {
            const QList<QByteArray> cells = NodeFileCells(lines[row]);
            if (cells.size() != Columns)
                LogMessageToErrorFile(QByteArray(NodeFile) + " line " + QByteArray::number(row + 1) + ": "
                                      + QByteArray::number(cells.size()) + " cells instead of "
                                      + QByteArray::number(Columns) + "; missing cells are left empty, extra ones dropped");
            // Example: a line of 6 cells leaves Status and Messages empty; a line of 9 cells loses
            // the ninth.
            for (int c = 0; c < Columns && c < cells.size(); ++c)
                fresh.cells[size_t(c)] = cells[c];
        }
        rows_[size_t(row)] = fresh;
        if (row == 0)
            continue;
        Row& r = rows_[size_t(row)];
        r.cells[Status].clear();
        if (IsEntry(row)) {
            // An entry counts from the read time, so its status stays blank until its first frame
            // or its time-out.
            r.lastReceive = NodeTableLoadTime;
            const auto found = counters.find({Cell(row, Node), AddressText(row)});
            if (found != counters.end()) {
                r.rxCount = found->second;
                // Erased once used, so a second row with the same node and address starts at 0.
                counters.erase(found);
            }
        }
    }
    // An empty file would leave row 0 blank, so the captions are put back.
    if (lines.isEmpty())
        setHeader();
    emit TableReplaced();
}

void PXONodeTable::SaveNodes()
{
    const ReportingGuard guard = guardOf("SaveNodes");
    const QString file = rt::ResolvePath(NodeFile);
    const QString backup = rt::ResolvePath(BackupFile);
    // The node file stays whole until its successor is: the backup is a
    // copy, and the new table replaces the file only once written in full.
    // A full disk then costs the change, never the nodes.
    // A fresh installation may lack the Data folder: it is made for the
    // backup, as the file's first save is the one that must not fail.
    guard([&] {
        // With no node file yet, no backup is made, but the write below still runs.
        if (!rt::FileExists(file))
            return;
        naming("no backup of " + rt::PathBytes(file) + " made in " + rt::PathBytes(backup)
                   + "; the node file is saved all the same",
               [&] {
                   rt::MakeFolder(QFileInfo(backup).absolutePath());
                   // The copy keeps the node file's time.
                   rt::CopyFileKeepingTime(file, backup);
               });
    });
    guard([&] {
        QByteArray content;
        // All 128 rows are written, the header first. A free row becomes seven commas, and the
        // receive times and counters are not saved.
        for (const Row& row : rows_)
            content += NodeFileLine(row.cells) + "\r\n";
        naming(rt::PathBytes(file) + " not saved; it keeps the nodes it had",
               [&] { rt::WriteFileAtomically(file, content); });
    });
}

int PXONodeTable::firstEntry(const std::function<bool(int row)>& matches) const
{
    for (int row = 1; row <= Rows; ++row)
        if (IsEntry(row) && matches(row))
            return row;
    // 0 means no match, since row 0 is the header and never an entry.
    return 0;
}

int PXONodeTable::FindRowByIpAddress(const QByteArray& RemoteIP) const
{
    return firstEntry([&](int row) { return addressIs(row, RemoteIP); });
}

// AddressText(row) == address without building the text: every frame a
// node sends looks its row up by address, more than once.
bool PXONodeTable::addressIs(int row, QByteArrayView address) const
{
    const auto& c = NodeRow(row).cells;
    const QByteArray& last = c[Octet4];
    if (!last.isEmpty() && (address.isEmpty() || address.back() != last.back()))
        return false; // the last digit tells most rows apart at once
    for (int column = Octet1; column <= Octet4; ++column) {
        if (!address.startsWith(c[size_t(column)]))
            return false;
        address = address.sliced(c[size_t(column)].size());
        if (column == Octet4)
            break;
        if (!address.startsWith('.'))
            return false;
        address = address.sliced(1);
    }
    return address.isEmpty();
}

QByteArray PXONodeTable::GetAddressByNodeNumber(qint32 iNode) const
{
    // When a node number is repeated, the first entry's address is given.
    const int row = firstEntry([&](int r) { return NodeNumber(r) == iNode; });
    return row ? AddressText(row) : QByteArray();
}

qint32 PXONodeTable::GetNodeNumberByAddress(const QByteArray& sIpAddress) const
{
    const int row = FindRowByIpAddress(sIpAddress);
    return row ? NodeNumber(row) : 0;
}

bool PXONodeTable::GetOnlineByNodeNumber(qint32 iNode) const
{
    // Unlike the other lookups, it is true when any entry with that number is ONLINE, not only the
    // first.
    return firstEntry([&](int r) { return NodeNumber(r) == iNode && Cell(r, Status) == "ONLINE"; }) != 0;
}

QByteArray PXONodeTable::GetNodeTextByNode(qint32 NodeNumber) const
{
    // A LocText of 0 turns location texts off.
    if (PxoSettings().LocText == 0)
        return {};
    const int row = firstEntry([&](int r) { return this->NodeNumber(r) == NodeNumber; });
    // Example: a 40-character location gives its first 32 characters.
    return row ? Cell(row, Location).left(LocationTextLength) : QByteArray();
}

PXONodeTable& NodeTable()
{
    // Made on the first call and shared by every caller.
    static PXONodeTable table;
    return table;
}

QByteArray NodeFileLine(const std::array<QByteArray, PXONodeTable::Columns>& cells)
{
    QByteArrayList quoted;
    for (const QByteArray& cell : cells) {
        const bool needsQuotes = cell.contains(',') || cell.contains('"') || cell.contains('\n') || cell.contains('\r');
        // Example: a"b is written as "a""b".
        quoted << (needsQuotes ? '"' + QByteArray(cell).replace("\"", "\"\"") + '"' : cell);
    }
    return quoted.join(',');
}

QList<QByteArray> NodeFileCells(const QByteArray& line)
{
    QList<QByteArray> cells;
    QByteArray cell;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one quote character.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                // The closing quote ends the quoting; anything after it and before the next comma
                // joins the same cell as plain text.
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && cell.isEmpty()) {
            quoted = true;
        } else if (c == ',') {
            cells << cell;
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells << cell;
    return cells;
}
