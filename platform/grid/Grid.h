#pragma once
// The grid control of the configuration windows: cells addressed by row and
// column from 0, each with a text, a back colour, a fore colour and an
// alignment, and a question whether a row is scrolled into view. Texts are
// the system's 8-bit texts; the grid shows them as Windows-1252.
#include <QByteArray>
#include <QColor>
#include <QTableWidget>

class Grid : public QTableWidget {
    Q_OBJECT
public:
    // Cell alignments, numbered as the programs store and pass them.
    enum Alignment : int {
        AlignLeftTop = 0,
        AlignLeftCenter = 1,
        AlignLeftBottom = 2,
        AlignCenterTop = 3,
        AlignCenterCenter = 4,
        AlignCenterBottom = 5,
        AlignRightTop = 6,
        AlignRightCenter = 7,
        AlignRightBottom = 8,
    };

    explicit Grid(QWidget* parent = nullptr);

    // Rows and columns, fixed heading row 0 included.
    int Rows() const { return rowCount(); }
    void SetRows(int rows) { setRowCount(rows); }
    int Cols() const { return columnCount(); }
    void SetCols(int cols) { setColumnCount(cols); }

    // Each access fails the calling step with "Subscript out of range" for a
    // cell outside the grid; nothing is created or resized by a write.
    QByteArray TextMatrix(int row, int col) const;
    void SetTextMatrix(int row, int col, const QByteArray& text);
    QColor CellBackColor(int row, int col) const;
    void SetCellBackColor(int row, int col, const QColor& colour);
    QColor CellForeColor(int row, int col) const;
    void SetCellForeColor(int row, int col, const QColor& colour);
    int CellAlignment(int row, int col) const;
    void SetCellAlignment(int row, int col, int alignment);

    // True when any part of the row lies in the visible part of the grid;
    // false for a row outside the grid.
    bool RowIsVisible(int row) const;

private:
    QTableWidgetItem* cell(int row, int col) const; // created on first use
};
