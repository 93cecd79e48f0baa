#pragma once
// The grid control of the programs' windows: a table of cells addressed by
// row and column from 0, each with a text, colours, a font and an
// alignment; fixed (heading) rows and columns; per-column width, alignment,
// data type and hidden flag; per-row height, hidden flag, outline and merge
// marks; merging of equal neighbours, automatic sizing, saving as text, and
// in-place editing with its events. Texts are the system's 8-bit texts; the
// grid shows them as Windows-1252.
//
// Sizes are in twips (15 to a pixel, as the windows are laid out). A colour
// that is not set is an invalid QColor: the cell then shows the grid's own
// colours (its fixed colours in a fixed cell). Every cell access fails the
// calling step with "Subscript out of range" for a cell outside the grid;
// nothing is created or resized by a write.
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>
#include <QTableWidget>
#include <map>

class Grid : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int TwipsPerPixel = 15;

    // Cell alignments, numbered as the programs store and pass them: left,
    // centre and right, each at the top, centre and bottom; general shows
    // numbers on the right and other texts on the left.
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
        AlignGeneral = 9,
    };

    // Column data types, as variant type codes. A Boolean column shows its
    // cells as check boxes: set when the text reads as true ("True" or a
    // number other than 0); a click in an editable grid sets "True" or
    // "False".
    enum DataType : int { TypeDefault = 0, TypeDate = 7, TypeBoolean = 11 };

    enum class AutoSizeMode { ColumnWidth, RowHeight };
    enum class SaveFormat { Tab, Comma };

    // A block of cells, corners included, in any order.
    struct CellRange {
        int row1, col1, row2, col2;
    };

    explicit Grid(QWidget* parent = nullptr);
    using QTableWidget::edit;

    // A Windows colour number (0x00BBGGRR, or 0x80000000 plus a system
    // colour index) as a colour; 0 is "not set".
    static QColor ColorFromNumber(quint32 number);

    // --- Size ---------------------------------------------------------
    // Rows and columns, fixed ones included; fewer drops them at the end.
    int Rows() const { return rowCount(); }
    void SetRows(int rows);
    int Cols() const { return columnCount(); }
    void SetCols(int cols);
    int FixedRows() const { return fixedRows_; }
    void SetFixedRows(int rows);
    int FixedCols() const { return fixedCols_; }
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
    bool ColHidden(int col) const;
    void SetColHidden(int col, bool hidden);
    int ColDataType(int col) const;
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
    int ColAlignment(int col) const;
    void SetColAlignment(int col, int alignment);

    // --- Rows ---------------------------------------------------------
    int RowHeight(int row) const;
    void SetRowHeight(int row, int twips);
    bool RowHidden(int row) const;
    void SetRowHidden(int row, bool hidden);
    // Outline: whether the row is a node of the outline, and its level.
    bool IsSubtotal(int row) const;
    void SetIsSubtotal(int row, bool node);
    int RowOutlineLevel(int row) const;
    void SetRowOutlineLevel(int row, int level);
    // A row at the end (row -1) or before the given row; its cells from
    // column 0 take the tab-separated parts of the text.
    void AddItem(const QByteArray& tabbedTexts, int row = -1);
    void RemoveItem(int row);

    // True when any part of the row lies in the visible part of the grid;
    // false for a row outside the grid.
    bool RowIsVisible(int row) const;

    // --- Cells --------------------------------------------------------
    QByteArray TextMatrix(int row, int col) const;
    void SetTextMatrix(int row, int col, const QByteArray& text);
    void SetTextMatrix(const CellRange& cells, const QByteArray& text);
    // The cell's own colours; invalid when not set.
    QColor CellBackColor(int row, int col) const;
    void SetCellBackColor(int row, int col, const QColor& colour);
    void SetCellBackColor(const CellRange& cells, const QColor& colour);
    QColor CellForeColor(int row, int col) const;
    void SetCellForeColor(int row, int col, const QColor& colour);
    void SetCellForeColor(const CellRange& cells, const QColor& colour);
    // The cell's alignment: its own, else its column's.
    int CellAlignment(int row, int col) const;
    void SetCellAlignment(int row, int col, int alignment);
    void SetCellAlignment(const CellRange& cells, int alignment);
    // The cell's font: what the cell sets, the grid's font for the rest.
    QString CellFontName(int row, int col) const;
    void SetCellFontName(int row, int col, const QString& name);
    void SetCellFontName(const CellRange& cells, const QString& name);
    double CellFontSize(int row, int col) const;
    void SetCellFontSize(int row, int col, double points);
    void SetCellFontSize(const CellRange& cells, double points);
    bool CellFontBold(int row, int col) const;
    void SetCellFontBold(int row, int col, bool on);
    void SetCellFontBold(const CellRange& cells, bool on);
    bool CellFontItalic(int row, int col) const;
    void SetCellFontItalic(int row, int col, bool on);
    void SetCellFontItalic(const CellRange& cells, bool on);
    bool CellFontUnderline(int row, int col) const;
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
    int OutlineBar() const { return outlineBar_; }
    void SetOutlineBar(int setting) { outlineBar_ = setting; }
    int OutlineCol() const { return outlineCol_; }
    void SetOutlineCol(int col) { outlineCol_ = col; }

    // --- Merging ------------------------------------------------------
    // Mode 1: neighbouring cells of equal, non-empty text in a row marked
    // for merging show as one cell. Mode 0: nothing merges.
    int MergeCells() const { return mergeCells_; }
    void SetMergeCells(int mode);
    bool MergeRow(int row) const;
    void SetMergeRow(int row, bool merge);
    // The block the cell shows as part of; the cell alone when not merged.
    CellRange MergedRange(int row, int col) const;

    // --- Sizing, saving, editing --------------------------------------
    // Widths of columns col1 to col2 to their contents (equal: all to the
    // widest), or the heights of all rows to the contents of those columns,
    // with extra space added.
    void AutoSize(int col1, int col2, bool equal, int extraTwips, AutoSizeMode mode);
    // One line per row, ended by CR LF, cells separated by tabs or commas.
    // A line break in a cell becomes a blank so each row stays one line; in
    // the comma form a cell holding a comma or a quote is quoted, its quotes
    // doubled; in the tab form a tab in a cell becomes a blank. Without
    // fixed cells the fixed rows and columns are left out. Fails the step
    // when the file cannot be written.
    void SaveGrid(const QString& path, SaveFormat format, bool withFixedCells) const;

    // The current row and column; -1 when none.
    int Row() const { return currentRow(); }
    void SetRow(int row);
    int Col() const { return currentColumn(); }
    // In-place editing of the cells that are not fixed: typing or a double
    // click edits a text cell, a click sets or clears a check box.
    bool Editable() const { return editable_; }
    // A cell is being edited in place now.
    bool Editing() const { return state() == EditingState; }
    void SetEditable(bool on);
    // Repaints the grid with its current cells and merges.
    void Refresh();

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

private:
    friend class GridDelegate;

    QTableWidgetItem* cell(int row, int col) const; // created on first use
    QTableWidgetItem* columnInfo(int col) const;
    QTableWidgetItem* rowInfo(int row) const;
    void checkCol(int col) const;
    void checkRow(int row) const;
    template <typename Set>
    void forBlock(const CellRange& cells, Set set);
    void setFontPart(int row, int col, int role, const QVariant& value);
    bool isFixed(int row, int col) const;
    void toggleCheck(int row, int col);
    void updateSpans();
    void scheduleSpans();
    void applyPalette();

    std::map<int, QString> editMasks_;
    int fixedRows_ = 0;
    int fixedCols_ = 0;
    int mergeCells_ = 0;
    int outlineBar_ = 0;
    int outlineCol_ = 0;
    bool editable_ = false;
    bool spansScheduled_ = false;
    QColor backColor_ = Qt::white;
    QColor foreColor_ = Qt::black;
    QColor gridColor_ = QColor(192, 192, 192);
    QColor backColorFixed_ = QColor(212, 208, 200);
    QColor foreColorFixed_ = Qt::black;
    QColor gridColorFixed_ = QColor(128, 128, 128);
};
