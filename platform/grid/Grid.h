#pragma once
// The grid control of the programs' windows: a view over a GridModel, which
// holds its cells (texts, colours, fonts, alignments), its column and row
// settings, its outline and merge marks and saves it as text. The view adds
// what only a window has: painting with the grid's own colours and font,
// fixed (heading) cells, spans for merged cells, automatic sizing, the
// current cell and in-place editing with its events. Texts are the system's
// 8-bit texts; the grid shows them as Windows-1252.
//
// Sizes are in twips (15 to a pixel, as the windows are laid out). A colour
// that is not set is an invalid QColor: the cell then shows the grid's own
// colours (its fixed colours in a fixed cell). Every cell access fails the
// calling step with "Subscript out of range" for a cell outside the grid;
// nothing is created or resized by a write.
#include "platform/grid/GridModel.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>
#include <QTableView>
#include <map>

class GridItems;

class Grid : public QTableView {
    Q_OBJECT
public:
    static constexpr int TwipsPerPixel = GridModel::TwipsPerPixel;

    // The cells' alignments and the columns' data types are the model's.
    // A Boolean column shows its cells as check boxes: set when the text
    // reads as true ("True" or a number other than 0); a click in an
    // editable grid sets "True" or "False".
    using Alignment = GridModel::Alignment;
    using enum GridModel::Alignment;
    using DataType = GridModel::DataType;
    using enum GridModel::DataType;
    using SaveFormat = GridModel::SaveFormat;
    using CellRange = GridModel::CellRange;

    enum class AutoSizeMode { ColumnWidth, RowHeight };

    explicit Grid(QWidget* parent = nullptr);
    ~Grid() override;
    using QTableView::edit;

    // A Windows colour number (0x00BBGGRR, or 0x80000000 plus a system
    // colour index) as a colour; 0 is "not set".
    static QColor ColorFromNumber(quint32 number);

    // --- Size ---------------------------------------------------------
    // Rows and columns, fixed ones included; fewer drops them at the end.
    int Rows() const { return cells_.Rows(); }
    void SetRows(int rows);
    int Cols() const { return cells_.Cols(); }
    void SetCols(int cols);
    int FixedRows() const { return cells_.FixedRows(); }
    void SetFixedRows(int rows);
    int FixedCols() const { return cells_.FixedCols(); }
    void SetFixedCols(int cols);
    // The control's own width on its window.
    int Width() const { return width() * TwipsPerPixel; }
    void SetWidth(int twips);

    // Columns, alignments and headings at once: "|" separates columns, a
    // leading "<", "^" or ">" aligns the column left, centred or right, the
    // rest is the heading written into row 0 and sizes the column, blanks
    // included. The grid gets as many columns as the string names.
    void SetFormatString(const QByteArray& format);

    // --- Columns ------------------------------------------------------
    int ColWidth(int col) const;
    void SetColWidth(int col, int twips);
    bool ColHidden(int col) const { return cells_.ColHidden(col); }
    void SetColHidden(int col, bool hidden);
    int ColDataType(int col) const { return cells_.ColDataType(col); }
    void SetColDataType(int col, int type);
    // The column's edit list: "" edits the text in place; "..." shows the
    // cell being edited with a button whose click raises CellButtonClick
    // and leaves the text as it is.
    QByteArray ColComboList(int col) const;
    void SetColComboList(int col, const QByteArray& list);
    // The characters the column's in-place editor takes, as a regular
    // expression the whole text must match while typing ("[0-9]*": digits
    // only); other keystrokes are discarded. "" takes any text.
    QString ColEditMask(int col) const;
    void SetColEditMask(int col, const QString& pattern);
    // The alignment of the column's cells that have none of their own.
    int ColAlignment(int col) const { return cells_.ColAlignment(col); }
    void SetColAlignment(int col, int alignment);

    // --- Rows ---------------------------------------------------------
    int RowHeight(int row) const;
    void SetRowHeight(int row, int twips);
    bool RowHidden(int row) const { return cells_.RowHidden(row); }
    void SetRowHidden(int row, bool hidden);
    // Outline: whether the row is a node of the outline, and its level.
    bool IsSubtotal(int row) const { return cells_.IsSubtotal(row); }
    void SetIsSubtotal(int row, bool node) { cells_.SetIsSubtotal(row, node); }
    int RowOutlineLevel(int row) const { return cells_.RowOutlineLevel(row); }
    void SetRowOutlineLevel(int row, int level) { cells_.SetRowOutlineLevel(row, level); }
    // A row at the end (row -1) or before the given row; its cells from
    // column 0 take the tab-separated parts of the text.
    void AddItem(const QByteArray& tabbedTexts, int row = -1);
    void RemoveItem(int row);

    // True when any part of the row lies in the visible part of the grid;
    // false for a row outside the grid.
    bool RowIsVisible(int row) const;

    // --- Cells --------------------------------------------------------
    QByteArray TextMatrix(int row, int col) const { return cells_.TextMatrix(row, col); }
    void SetTextMatrix(int row, int col, const QByteArray& text);
    void SetTextMatrix(const CellRange& cells, const QByteArray& text);
    // The cell's own colours; invalid when not set.
    QColor CellBackColor(int row, int col) const { return ColorFromNumber(cells_.CellBackColor(row, col)); }
    void SetCellBackColor(int row, int col, const QColor& colour);
    void SetCellBackColor(const CellRange& cells, const QColor& colour);
    QColor CellForeColor(int row, int col) const { return ColorFromNumber(cells_.CellForeColor(row, col)); }
    void SetCellForeColor(int row, int col, const QColor& colour);
    void SetCellForeColor(const CellRange& cells, const QColor& colour);
    // The cell's alignment: its own, else its column's.
    int CellAlignment(int row, int col) const { return cells_.CellAlignment(row, col); }
    void SetCellAlignment(int row, int col, int alignment);
    void SetCellAlignment(const CellRange& cells, int alignment);
    // The cell's font: what the cell sets, the grid's font for the rest.
    QString CellFontName(int row, int col) const { return cells_.CellFontName(row, col); }
    void SetCellFontName(int row, int col, const QString& name);
    void SetCellFontName(const CellRange& cells, const QString& name);
    double CellFontSize(int row, int col) const { return cells_.CellFontSize(row, col); }
    void SetCellFontSize(int row, int col, double points);
    void SetCellFontSize(const CellRange& cells, double points);
    bool CellFontBold(int row, int col) const { return cells_.CellFontBold(row, col); }
    void SetCellFontBold(int row, int col, bool on);
    void SetCellFontBold(const CellRange& cells, bool on);
    bool CellFontItalic(int row, int col) const { return cells_.CellFontItalic(row, col); }
    void SetCellFontItalic(int row, int col, bool on);
    void SetCellFontItalic(const CellRange& cells, bool on);
    bool CellFontUnderline(int row, int col) const { return cells_.CellFontUnderline(row, col); }
    void SetCellFontUnderline(int row, int col, bool on);
    void SetCellFontUnderline(const CellRange& cells, bool on);
    // The font a cell shows.
    QFont CellFont(int row, int col) const;

    // --- Grid-wide ----------------------------------------------------
    QColor BackColor() const { return backColor_; }
    void SetBackColor(const QColor& colour);
    QColor ForeColor() const { return foreColor_; }
    void SetForeColor(const QColor& colour);
    QColor GridColor() const { return gridColor_; }
    void SetGridColor(const QColor& colour);
    int GridLines() const { return showGrid() ? 1 : 0; }
    void SetGridLines(int lines) { setShowGrid(lines != 0); }
    QColor BackColorFixed() const { return backColorFixed_; }
    void SetBackColorFixed(const QColor& colour);
    QColor ForeColorFixed() const { return foreColorFixed_; }
    void SetForeColorFixed(const QColor& colour);
    QColor GridColorFixed() const { return gridColorFixed_; }
    void SetGridColorFixed(const QColor& colour) { gridColorFixed_ = colour; }
    // The grid's font, which cells use where they set nothing of their own.
    QString FontName() const { return font().family(); }
    void SetFontName(const QString& name);
    double FontSize() const { return font().pointSizeF(); }
    void SetFontSize(double points);
    bool FontBold() const { return font().bold(); }
    void SetFontBold(bool on);
    bool WordWrap() const { return wordWrap(); }
    void SetWordWrap(bool on) { setWordWrap(on); }
    int OutlineBar() const { return cells_.OutlineBar(); }
    void SetOutlineBar(int setting) { cells_.SetOutlineBar(setting); }
    int OutlineCol() const { return cells_.OutlineCol(); }
    void SetOutlineCol(int col) { cells_.SetOutlineCol(col); }

    // --- Merging ------------------------------------------------------
    // Mode 1: neighbouring cells of equal, non-empty text in a row marked
    // for merging show as one cell. Mode 0: nothing merges.
    int MergeCells() const { return cells_.MergeCells(); }
    void SetMergeCells(int mode);
    bool MergeRow(int row) const { return cells_.MergeRow(row); }
    void SetMergeRow(int row, bool merge);
    // The block the cell shows as part of; the cell alone when not merged.
    CellRange MergedRange(int row, int col) const { return cells_.MergedRange(row, col); }

    // --- Sizing, saving, editing --------------------------------------
    // Widths of columns col1 to col2 to their contents (equal: all to the
    // widest), or the heights of all rows to the contents of those columns,
    // with extra space added.
    void AutoSize(int col1, int col2, bool equal, int extraTwips, AutoSizeMode mode);
    // As GridModel::SaveGrid: one line per row, cells separated by tabs or
    // commas; fails the step when the file cannot be written.
    void SaveGrid(const QString& path, SaveFormat format, bool withFixedCells) const;

    // The current row and column; -1 when none.
    int Row() const { return currentIndex().row(); }
    void SetRow(int row);
    int Col() const { return currentIndex().column(); }
    // In-place editing of the cells that are not fixed: typing or a double
    // click edits a text cell, a click sets or clears a check box.
    bool Editable() const { return editable_; }
    // A cell is being edited in place now.
    bool Editing() const { return state() == EditingState; }
    void SetEditable(bool on);
    // Repaints the grid with its current cells and merges.
    void Refresh();
    // Shows a copy of a grid laid out without a window: its cells, column
    // widths, row heights, hidden rows and columns, merges and grid-wide
    // settings. The control keeps its own size on its window.
    void ShowCells(const GridModel& cells);

signals:
    // Before an in-place edit of the cell; setting cancel refuses it.
    void BeforeEdit(int row, int col, bool& cancel);
    // After an in-place edit changed the cell's text.
    void AfterEdit(int row, int col);
    void DblClick();
    // The button of a cell edited with the "..." edit list was clicked.
    void CellButtonClick(int row, int col);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class GridDelegate;

    // Writes the block through the cells, then shows it.
    template <typename Write>
    void change(const CellRange& cells, Write write);
    void toggleCheck(int row, int col);
    void updateSpans();
    void scheduleSpans();
    void applyPalette();
    void takeFont();

    GridModel cells_;
    GridItems* items_;
    // What only in-place editing uses, by column.
    std::map<int, QByteArray> comboLists_;
    std::map<int, QString> editMasks_;
    bool editable_ = false;
    bool spansScheduled_ = false;
    QColor backColor_ = Qt::white;
    QColor foreColor_ = Qt::black;
    QColor gridColor_ = QColor(192, 192, 192);
    QColor backColorFixed_ = QColor(212, 208, 200);
    QColor foreColorFixed_ = Qt::black;
    QColor gridColorFixed_ = QColor(128, 128, 128);
};
