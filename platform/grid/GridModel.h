#pragma once
// The grid's cells without any window: texts, colours, fonts, alignments,
// column widths and types, row heights, outline and merge marks, and the
// grid-wide settings. Programs lay out hidden tables on it (an e-mail body
// is a grid exported as HTML), and the grid control of the windows shows
// one. Needs nothing but Qt Core, so logic libraries use it freely.
//
// Sizes are in twips. Colours are Windows colour numbers (0x00BBGGRR, or
// 0x80000000 plus a system colour index); a cell colour of 0 is "not set":
// the grid's own colours apply. Every cell, row or column access outside
// the grid fails the calling step with "Subscript out of range"; nothing
// is created or resized by a write.
#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QtGlobal>
#include <vector>

class GridModel {
public:
    // Where no display tells otherwise, a pixel is 15 twips.
    static constexpr int TwipsPerPixel = 15;
    static constexpr int DefaultColWidth = 960;
    static constexpr int DefaultRowHeight = 255;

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
    // Column data types, as variant type codes.
    enum DataType : int { TypeDefault = 0, TypeDate = 7, TypeBoolean = 11 };
    enum class SaveFormat { Tab, Comma };

    // A block of cells, corners included, in any order.
    struct CellRange {
        int row1, col1, row2, col2;
        bool operator==(const CellRange&) const = default;
    };

    // The colour a display shows for a system colour index (the standard
    // Windows scheme, as 0x00BBGGRR); 0 for an unknown index.
    static quint32 SystemColor(quint32 index);
    // A colour number as plain 0x00BBGGRR: system colours looked up.
    static quint32 ResolveColor(quint32 number);

    // --- Size ---------------------------------------------------------
    int Rows() const { return rows_; }
    void SetRows(int rows);
    int Cols() const { return cols_; }
    void SetCols(int cols);
    int FixedRows() const { return fixedRows_; }
    void SetFixedRows(int rows);
    int FixedCols() const { return fixedCols_; }
    void SetFixedCols(int cols);
    // The control's own width on its window.
    int Width() const { return width_; }
    void SetWidth(int twips);

    // --- Columns ------------------------------------------------------
    int ColWidth(int col) const { return colInfo(col).width; }
    void SetColWidth(int col, int twips);
    bool ColHidden(int col) const { return colInfo(col).hidden; }
    void SetColHidden(int col, bool hidden) { colInfo(col).hidden = hidden; }
    int ColDataType(int col) const { return colInfo(col).dataType; }
    void SetColDataType(int col, int type) { colInfo(col).dataType = type; }
    // The alignment of the column's cells that have none of their own.
    int ColAlignment(int col) const { return colInfo(col).alignment; }
    void SetColAlignment(int col, int alignment);

    // --- Rows ---------------------------------------------------------
    int RowHeight(int row) const { return rowInfo(row).height; }
    void SetRowHeight(int row, int twips);
    bool RowHidden(int row) const { return rowInfo(row).hidden; }
    void SetRowHidden(int row, bool hidden) { rowInfo(row).hidden = hidden; }
    // Outline: whether the row is a node of the outline, and its level.
    bool IsSubtotal(int row) const { return rowInfo(row).subtotal; }
    void SetIsSubtotal(int row, bool node) { rowInfo(row).subtotal = node; }
    int RowOutlineLevel(int row) const { return rowInfo(row).outlineLevel; }
    void SetRowOutlineLevel(int row, int level) { rowInfo(row).outlineLevel = level; }
    bool MergeRow(int row) const { return rowInfo(row).merge; }
    void SetMergeRow(int row, bool merge) { rowInfo(row).merge = merge; }
    // A row at the end (row -1) or before the given row; its cells from
    // column 0 take the tab-separated parts of the text.
    void AddItem(const QByteArray& tabbedTexts, int row = -1);
    void RemoveItem(int row);

    // --- Cells --------------------------------------------------------
    QByteArray TextMatrix(int row, int col) const { return cell(row, col).text; }
    void SetTextMatrix(int row, int col, const QByteArray& text) { cell(row, col).text = text; }
    void SetTextMatrix(const CellRange& cells, const QByteArray& text);
    // The cell's own colours; 0 when not set.
    quint32 CellBackColor(int row, int col) const { return cell(row, col).back; }
    void SetCellBackColor(int row, int col, quint32 colour) { cell(row, col).back = colour; }
    void SetCellBackColor(const CellRange& cells, quint32 colour);
    quint32 CellForeColor(int row, int col) const { return cell(row, col).fore; }
    void SetCellForeColor(int row, int col, quint32 colour) { cell(row, col).fore = colour; }
    void SetCellForeColor(const CellRange& cells, quint32 colour);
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
    void SetCellFontBold(int row, int col, bool on) { cell(row, col).bold = on ? 1 : 0; }
    void SetCellFontBold(const CellRange& cells, bool on);
    bool CellFontItalic(int row, int col) const { return cell(row, col).italic == 1; }
    void SetCellFontItalic(int row, int col, bool on) { cell(row, col).italic = on ? 1 : 0; }
    void SetCellFontItalic(const CellRange& cells, bool on);
    bool CellFontUnderline(int row, int col) const { return cell(row, col).underline == 1; }
    void SetCellFontUnderline(int row, int col, bool on) { cell(row, col).underline = on ? 1 : 0; }
    void SetCellFontUnderline(const CellRange& cells, bool on);
    // Every cell back to the grid's defaults (no text, no settings of its
    // own) and every row's merge mark cleared; sizes stay.
    void ResetCells();

    // --- Grid-wide ----------------------------------------------------
    quint32 BackColor() const { return backColor_; }
    void SetBackColor(quint32 colour) { backColor_ = colour; }
    quint32 ForeColor() const { return foreColor_; }
    void SetForeColor(quint32 colour) { foreColor_ = colour; }
    quint32 GridColor() const { return gridColor_; }
    void SetGridColor(quint32 colour) { gridColor_ = colour; }
    int GridLines() const { return gridLines_; }
    void SetGridLines(int lines) { gridLines_ = lines; }
    quint32 BackColorFixed() const { return backColorFixed_; }
    void SetBackColorFixed(quint32 colour) { backColorFixed_ = colour; }
    quint32 ForeColorFixed() const { return foreColorFixed_; }
    void SetForeColorFixed(quint32 colour) { foreColorFixed_ = colour; }
    quint32 GridColorFixed() const { return gridColorFixed_; }
    void SetGridColorFixed(quint32 colour) { gridColorFixed_ = colour; }
    // The grid's font, which cells use where they set nothing of their own.
    QString FontName() const { return fontName_; }
    void SetFontName(const QString& name) { fontName_ = name; }
    double FontSize() const { return fontSize_; }
    void SetFontSize(double points);
    bool FontBold() const { return fontBold_; }
    void SetFontBold(bool on) { fontBold_ = on; }
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool on) { wordWrap_ = on; }
    int OutlineBar() const { return outlineBar_; }
    void SetOutlineBar(int setting) { outlineBar_ = setting; }
    int OutlineCol() const { return outlineCol_; }
    void SetOutlineCol(int col) { outlineCol_ = col; }

    // --- Merging ------------------------------------------------------
    // Mode 1: neighbouring cells of equal, non-empty text in a row marked
    // for merging show as one cell. Mode 0: nothing merges.
    int MergeCells() const { return mergeCells_; }
    void SetMergeCells(int mode) { mergeCells_ = mode; }
    // The block the cell shows as part of; the cell alone when not merged.
    CellRange MergedRange(int row, int col) const;

    // --- Saving -------------------------------------------------------
    // One record per row, ended by CR LF, cells separated by tabs or commas.
    // In the tab form a line break or a tab in a cell becomes a blank, so
    // each row stays one line. The comma form is RFC 4180: a cell holding a
    // comma, a quote or a line break is quoted, its quotes doubled and its
    // line breaks written as CR LF. Without fixed cells the fixed rows and
    // columns are left out.
    QByteArray GridText(SaveFormat format, bool withFixedCells) const;
    // One saved line of those cell texts, CR LF included.
    static QByteArray SavedLine(QByteArrayList texts, SaveFormat format);
    // The same written to a file; fails the step when it cannot be written.
    void SaveGrid(const QString& path, SaveFormat format, bool withFixedCells) const;

    bool IsFixed(int row, int col) const { return row < fixedRows_ || col < fixedCols_; }
    // Fail the step with "Subscript out of range" for a row or column
    // outside the grid.
    void CheckRow(int row) const;
    void CheckCol(int col) const;

private:
    // -1 in a font part, an alignment or a size: not set by the cell. A
    // report grid holds hundreds of thousands of cells, so a cell names its
    // font by its place in fontNames_ and keeps its small numbers small.
    struct Cell {
        QByteArray text;
        double fontSize = -1;
        quint32 back = 0, fore = 0;
        qint32 font = -1;
        qint8 alignment = -1;
        qint8 bold = -1, italic = -1, underline = -1;
    };
    struct ColInfo {
        int width = DefaultColWidth;
        bool hidden = false;
        int dataType = TypeDefault;
        int alignment = AlignGeneral;
    };
    struct RowInfo {
        int height = DefaultRowHeight;
        bool hidden = false, subtotal = false, merge = false;
        int outlineLevel = 0;
    };

    // The name's place in fontNames_, added when new; -1 for no name.
    qint32 fontIndex(const QString& name);
    Cell& cell(int row, int col);
    const Cell& cell(int row, int col) const;
    ColInfo& colInfo(int col);
    const ColInfo& colInfo(int col) const;
    RowInfo& rowInfo(int row);
    const RowInfo& rowInfo(int row) const;
    template <typename Set>
    void forBlock(const CellRange& cells, Set set);

    int rows_ = 0, cols_ = 0;
    std::vector<std::vector<Cell>> cells_; // by row, then column
    std::vector<ColInfo> colInfo_;
    std::vector<RowInfo> rowInfo_;
    std::vector<QString> fontNames_; // the cells' own fonts, each once

    int fixedRows_ = 0, fixedCols_ = 0;
    int width_ = 0;
    quint32 backColor_ = 0x80000005u;      // window
    quint32 foreColor_ = 0x80000008u;      // window text
    quint32 gridColor_ = 0xC0C0C0u;
    int gridLines_ = 1;
    quint32 backColorFixed_ = 0x8000000Fu; // button face
    quint32 foreColorFixed_ = 0x80000012u; // button text
    quint32 gridColorFixed_ = 0x808080u;
    QString fontName_ = QStringLiteral("MS Sans Serif");
    double fontSize_ = 8.25;
    bool fontBold_ = false;
    bool wordWrap_ = false;
    int outlineBar_ = 0, outlineCol_ = 0;
    int mergeCells_ = 0;
};
