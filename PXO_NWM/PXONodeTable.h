#pragma once
// Tandrel's node table: 127 rows of node number, IPv4 address (four octet
// cells), location, status and message count, kept in the node file
// TCPv2.nod with its previous version in \Data\TCPv2.bak. Every part of
// Tandrel reads and updates the nodes through the lookups here; the node
// table window presents and edits the same rows.
//
// A row whose Node cell is empty is a free row: no lookup or supervision
// pass ever matches it. Each row also carries values that are not shown
// (its last-receive time and received-message counter); they belong to
// the node in the row and move with it when rows are sorted.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QList>
#include <array>
#include <functional>

class PXONodeTable : public QObject {
    Q_OBJECT
public:
    static constexpr int Rows = 127; // node rows 1 to 127; row 0 is the header
    static constexpr int Columns = 8;
    enum Column { Node = 0, Octet1 = 1, Octet4 = 4, Location = 5, Status = 6, Messages = 7 };
    static constexpr int LocationTextLength = 32;

    struct Row {
        std::array<QByteArray, Columns> cells;
        QDateTime lastReceive; // invalid: not heard from (not even a read of the file)
        qint32 rxCount = 0;
    };

    PXONodeTable();

    // Back to 127 free rows, no read time, as before the program's start.
    void Reset();

    const QByteArray& Cell(int row, int column) const;
    // Row 0 is the header; rows 1 to 127 are node rows. Emits RowChanged.
    void SetCell(int row, int column, const QByteArray& text);
    const Row& NodeRow(int row) const;
    Row& NodeRowForUpdate(int row);

    bool IsEntry(int row) const;
    qint32 NodeNumber(int row) const;    // numeric value of the Node cell
    QByteArray AddressText(int row) const; // the octet cells joined with "."

    // Empties a row: its cells, its time and its counter, so a node typed
    // in later starts afresh.
    void ClearRow(int row);
    // Sorts the node rows by a column (numerically for Node and the octets;
    // by Node, equal numbers by the first octet), entries first; every
    // row's hidden values go with it.
    void SortRows(int column);

    // The read time of the node file; invalid before the first read.
    QDateTime NodeTableLoadTime;

    // The node file in the program folder and its backup.
    static constexpr char NodeFile[] = "TCPv2.nod";
    static constexpr char BackupFile[] = "\\Data\\TCPv2.bak";

    // Start-up: reads the node file when there is one, then blanks every
    // Messages cell and sets the header's last caption.
    void LoadAtStartup();
    // Reads the node file into the table; each entry's time becomes the
    // read time and its status is blanked. Counters stay with the entries
    // (same node number and address) that are still in the file.
    void LoadNodes();
    // Copies the node file to the backup, then writes the whole table into
    // the node file's place. The old file stays until the new one is
    // whole; a failed step gets an error line and the next one still runs.
    void SaveNodes();

    // Lookups over the entries in row order.
    int FindRowByIpAddress(const QByteArray& RemoteIP) const;
    QByteArray GetAddressByNodeNumber(qint32 iNode) const;
    qint32 GetNodeNumberByAddress(const QByteArray& sIpAddress) const;
    bool GetOnlineByNodeNumber(qint32 iNode) const;
    // The first 32 characters of the node's Location while the set-up puts
    // location texts into events; "" otherwise.
    QByteArray GetNodeTextByNode(qint32 NodeNumber) const;

signals:
    void RowChanged(int row);
    void TableReplaced();

private:
    int firstEntry(const std::function<bool(int row)>& matches) const;
    bool addressIs(int row, QByteArrayView address) const;
    void setHeader();

    std::array<Row, Rows + 1> rows_;
};

// The program's one node table.
PXONodeTable& NodeTable();

// One line of the node file: cells joined by commas, a cell holding a
// comma, a double quote or a line break in double quotes with its quotes
// doubled. And back: the cells of a line.
QByteArray NodeFileLine(const std::array<QByteArray, PXONodeTable::Columns>& cells);
QList<QByteArray> NodeFileCells(const QByteArray& line);
