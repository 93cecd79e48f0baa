/*
 * Keeps the grid's cells as rows of Cell values, with one RowInfo per row and one ColInfo per
 * column. SetRows, SetCols, AddItem and RemoveItem resize these together, so cells_ always holds
 * rows_ rows of cols_ cells. Every read or write goes through cell, colInfo or rowInfo, which
 * check the subscript first. The block setters use forBlock to check the block's corners and then
 * call the single-cell setter on each cell. Getters fall back from a cell's own setting to its
 * column's or the grid's, and GridText turns each row into one line through SavedLine.
 */
#include "platform/grid/GridModel.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <algorithm>
#include <iterator>

namespace {

// ResolveColor reads numbers from this bit up to 0x8FFFFFFF as system colour indices.
constexpr quint32 SystemColorBit = 0x80000000u;

// Packs red into the low byte, as 0x00BBGGRR: rgb(0, 120, 215) gives 0x00D77800.
constexpr quint32 rgb(quint32 r, quint32 g, quint32 b) { return r | (g << 8) | (b << 16); }

// The standard Windows scheme, by system colour index.
constexpr quint32 StandardScheme[] = {
    rgb(200, 200, 200), // 0 scroll bar
    rgb(0, 0, 0),       // 1 desktop
    rgb(153, 180, 209), // 2 active caption
    rgb(191, 205, 219), // 3 inactive caption
    rgb(240, 240, 240), // 4 menu
    rgb(255, 255, 255), // 5 window
    rgb(100, 100, 100), // 6 window frame
    rgb(0, 0, 0),       // 7 menu text
    rgb(0, 0, 0),       // 8 window text
    rgb(0, 0, 0),       // 9 caption text
    rgb(180, 180, 180), // 10 active border
    rgb(244, 247, 252), // 11 inactive border
    rgb(171, 171, 171), // 12 application workspace
    rgb(0, 120, 215),   // 13 highlight
    rgb(255, 255, 255), // 14 highlighted text
    rgb(240, 240, 240), // 15 button face
    rgb(160, 160, 160), // 16 button shadow
    rgb(109, 109, 109), // 17 grey text
    rgb(0, 0, 0),       // 18 button text
    rgb(0, 0, 0),       // 19 inactive caption text
    rgb(255, 255, 255), // 20 button highlight
    rgb(105, 105, 105), // 21 3-D dark shadow
    rgb(227, 227, 227), // 22 3-D light
    rgb(0, 0, 0),       // 23 tooltip text
    rgb(255, 255, 225), // 24 tooltip back
    0,                  // 25 unused
    rgb(0, 102, 204),   // 26 hot-tracked item
    rgb(185, 209, 234), // 27 active caption gradient
    rgb(215, 228, 242), // 28 inactive caption gradient
    rgb(0, 120, 215),   // 29 menu highlight
    rgb(240, 240, 240), // 30 menu bar
};

// Only 0 to 9 (AlignLeftTop to AlignGeneral) pass, so the cell's "not set" value of -1 cannot be
// stored through a setter.
void checkAlignment(int alignment)
{
    if (alignment < GridModel::AlignLeftTop || alignment > GridModel::AlignGeneral)
        rt::Raise(rt::ErrInvalidCall);
}

// Zero is accepted; only a negative size fails the step.
void checkSize(int twips)
{
    if (twips < 0)
        rt::Raise(rt::ErrInvalidCall);
}

} // namespace

// An index past the table's 31 entries gives 0, as does entry 25.
quint32 GridModel::SystemColor(quint32 index)
{
    return index < std::size(StandardScheme) ? StandardScheme[index] : 0;
}

quint32 GridModel::ResolveColor(quint32 number)
{
    // 0x8000000F gives index 15, button face. A number above 0x8FFFFFFF falls through and keeps
    // only its low 24 bits: 0x90123456 gives 0x123456.
    if (number >= SystemColorBit && number <= 0x8FFFFFFFu)
        return SystemColor(number - SystemColorBit);
    return number & 0x00FFFFFFu;
}

// --- Size --------------------------------------------------------------------

void GridModel::SetRows(int rows)
{
    if (rows < 0)
        rt::Raise(rt::ErrInvalidCall);
    rows_ = rows;
    // New rows get cols_ default cells. Shrinking drops the trailing rows together with their
    // RowInfo.
    cells_.resize(size_t(rows), std::vector<Cell>(size_t(cols_)));
    rowInfo_.resize(size_t(rows));
}

void GridModel::SetCols(int cols)
{
    if (cols < 0)
        rt::Raise(rt::ErrInvalidCall);
    cols_ = cols;
    // Each existing row is resized, so every row keeps exactly cols_ cells.
    for (std::vector<Cell>& row : cells_)
        row.resize(size_t(cols));
    colInfo_.resize(size_t(cols));
}

void GridModel::SetFixedRows(int rows)
{
    if (rows < 0)
        rt::Raise(rt::ErrInvalidCall);
    // The count is not compared with Rows. If FixedRows is larger than Rows, GridText without
    // fixed cells writes no lines.
    fixedRows_ = rows;
}

void GridModel::SetFixedCols(int cols)
{
    if (cols < 0)
        rt::Raise(rt::ErrInvalidCall);
    fixedCols_ = cols;
}

void GridModel::SetWidth(int twips)
{
    checkSize(twips);
    width_ = twips;
}

// --- Access ------------------------------------------------------------------

void GridModel::CheckRow(int row) const
{
    // On a grid with no rows, every row fails.
    if (row < 0 || row >= rows_)
        rt::Raise(rt::ErrSubscript);
}

void GridModel::CheckCol(int col) const
{
    if (col < 0 || col >= cols_)
        rt::Raise(rt::ErrSubscript);
}

GridModel::Cell& GridModel::cell(int row, int col)
{
    CheckRow(row);
    CheckCol(col);
    return cells_[size_t(row)][size_t(col)];
}

// The const overload reuses the checked lookup by casting away const; it only reads the cell.
const GridModel::Cell& GridModel::cell(int row, int col) const { return const_cast<GridModel*>(this)->cell(row, col); }

GridModel::ColInfo& GridModel::colInfo(int col)
{
    CheckCol(col);
    return colInfo_[size_t(col)];
}

const GridModel::ColInfo& GridModel::colInfo(int col) const { return const_cast<GridModel*>(this)->colInfo(col); }

GridModel::RowInfo& GridModel::rowInfo(int row)
{
    CheckRow(row);
    return rowInfo_[size_t(row)];
}

const GridModel::RowInfo& GridModel::rowInfo(int row) const { return const_cast<GridModel*>(this)->rowInfo(row); }

template <typename Set>
void GridModel::forBlock(const CellRange& cells, Set set)
{
    // The corners may come in any order. Rows 5 and 2 give rows 2 to 5. Checking the four edges
    // covers every cell between them.
    const int top = std::min(cells.row1, cells.row2), bottom = std::max(cells.row1, cells.row2);
    const int left = std::min(cells.col1, cells.col2), right = std::max(cells.col1, cells.col2);
    CheckRow(top);
    CheckRow(bottom);
    CheckCol(left);
    CheckCol(right);
    for (int row = top; row <= bottom; ++row)
        for (int col = left; col <= right; ++col)
            set(row, col);
}

// --- Columns and rows ----------------------------------------------------------

void GridModel::SetColWidth(int col, int twips)
{
    checkSize(twips);
    colInfo(col).width = twips;
}

void GridModel::SetColAlignment(int col, int alignment)
{
    checkAlignment(alignment);
    colInfo(col).alignment = alignment;
}

void GridModel::SetRowHeight(int row, int twips)
{
    checkSize(twips);
    rowInfo(row).height = twips;
}

void GridModel::AddItem(const QByteArray& tabbedTexts, int row)
{
    // Both -1 and rows_ append. A smaller row inserts before that row and shifts the later rows
    // down.
    if (row == -1)
        row = rows_;
    if (row < 0 || row > rows_)
        rt::Raise(rt::ErrSubscript);
    cells_.insert(cells_.begin() + row, std::vector<Cell>(size_t(cols_)));
    rowInfo_.insert(rowInfo_.begin() + row, RowInfo{});
    ++rows_;
    // Parts beyond cols_ are dropped, and missing parts leave cells empty. With 3 columns, "a\tb"
    // sets columns 0 and 1 and leaves column 2 empty.
    const QList<QByteArray> texts = tabbedTexts.split('\t');
    for (int col = 0; col < texts.size() && col < cols_; ++col)
        SetTextMatrix(row, col, texts[col]);
}

void GridModel::RemoveItem(int row)
{
    CheckRow(row);
    // Later rows move up one; column info stays as it is.
    cells_.erase(cells_.begin() + row);
    rowInfo_.erase(rowInfo_.begin() + row);
    --rows_;
}

// --- Cells -------------------------------------------------------------------

void GridModel::SetTextMatrix(const CellRange& cells, const QByteArray& text)
{
    forBlock(cells, [&](int r, int c) { SetTextMatrix(r, c, text); });
}

void GridModel::SetCellBackColor(const CellRange& cells, quint32 colour)
{
    forBlock(cells, [&](int r, int c) { SetCellBackColor(r, c, colour); });
}

void GridModel::SetCellForeColor(const CellRange& cells, quint32 colour)
{
    forBlock(cells, [&](int r, int c) { SetCellForeColor(r, c, colour); });
}

int GridModel::CellAlignment(int row, int col) const
{
    // A cell alignment of -1 defers to the column's alignment.
    const int own = cell(row, col).alignment;
    return own >= 0 ? own : ColAlignment(col);
}

void GridModel::SetCellAlignment(int row, int col, int alignment)
{
    checkAlignment(alignment);
    cell(row, col).alignment = qint8(alignment);
}

void GridModel::SetCellAlignment(const CellRange& cells, int alignment)
{
    forBlock(cells, [&](int r, int c) { SetCellAlignment(r, c, alignment); });
}

QString GridModel::CellFontName(int row, int col) const
{
    const qint32 own = cell(row, col).font;
    // A font of -1 means the grid's font name; any other value indexes fontNames_.
    return own >= 0 ? fontNames_[size_t(own)] : fontName_;
}

// A name keeps the same index for good, because fontNames_ only grows; ResetCells does not clear
// it, so stored indices stay valid.
qint32 GridModel::fontIndex(const QString& name)
{
    if (name.isEmpty())
        return -1;
    const auto known = std::find(fontNames_.begin(), fontNames_.end(), name);
    if (known != fontNames_.end())
        return qint32(known - fontNames_.begin());
    fontNames_.push_back(name);
    return qint32(fontNames_.size() - 1);
}

void GridModel::SetCellFontName(int row, int col, const QString& name)
{
    Cell& c = cell(row, col);
    c.font = fontIndex(name);
}

void GridModel::SetCellFontName(const CellRange& cells, const QString& name)
{
    // The index is computed once in the capture, so the name is searched or added a single time
    // for the whole block.
    forBlock(cells, [this, font = fontIndex(name)](int r, int c) { cell(r, c).font = font; });
}

double GridModel::CellFontSize(int row, int col) const
{
    const double own = cell(row, col).fontSize;
    // The default of -1, or any value that is not positive, means the grid's font size.
    return own > 0 ? own : fontSize_;
}

void GridModel::SetCellFontSize(int row, int col, double points)
{
    if (points <= 0)
        rt::Raise(rt::ErrInvalidCall);
    cell(row, col).fontSize = points;
}

void GridModel::SetCellFontSize(const CellRange& cells, double points)
{
    forBlock(cells, [&](int r, int c) { SetCellFontSize(r, c, points); });
}

bool GridModel::CellFontBold(int row, int col) const
{
    const int own = cell(row, col).bold;
    // Bold is stored as -1 (not set), 0 or 1.
    return own >= 0 ? own == 1 : fontBold_;
}

void GridModel::SetCellFontBold(const CellRange& cells, bool on)
{
    forBlock(cells, [&](int r, int c) { SetCellFontBold(r, c, on); });
}

void GridModel::SetCellFontItalic(const CellRange& cells, bool on)
{
    forBlock(cells, [&](int r, int c) { SetCellFontItalic(r, c, on); });
}

void GridModel::SetCellFontUnderline(const CellRange& cells, bool on)
{
    forBlock(cells, [&](int r, int c) { SetCellFontUnderline(r, c, on); });
}

void GridModel::ResetCells()
{
    // Cell{} brings back every "not set" default. Heights, column info, the font table and the
    // grid-wide settings are left alone.
    for (std::vector<Cell>& row : cells_)
        std::fill(row.begin(), row.end(), Cell{});
    for (RowInfo& info : rowInfo_)
        info.merge = false;
}

void GridModel::SetFontSize(double points)
{
    if (points <= 0)
        rt::Raise(rt::ErrInvalidCall);
    fontSize_ = points;
}

// --- Merging and saving ------------------------------------------------------

GridModel::CellRange GridModel::MergedRange(int row, int col) const
{
    const QByteArray& text = cell(row, col).text;
    CellRange range{row, col, row, col};
    // Any non-zero mode merges. The cell stays alone when the row is unmarked or its text is
    // empty.
    if (mergeCells_ == 0 || !MergeRow(row) || text.isEmpty())
        return range;
    const std::vector<Cell>& cells = cells_[size_t(row)];
    // The range grows left, then right, over neighbours with identical text, fixed columns
    // included. With texts "A","A","B", column 1 gives columns 0 to 1.
    while (range.col1 > 0 && cells[size_t(range.col1 - 1)].text == text)
        --range.col1;
    while (range.col2 + 1 < cols_ && cells[size_t(range.col2 + 1)].text == text)
        ++range.col2;
    return range;
}

QByteArray GridModel::SavedLine(QByteArrayList texts, SaveFormat format)
{
    for (QByteArray& text : texts) {
        if (format == SaveFormat::Tab) {
            // The CR LF pair is replaced first, so it becomes one blank rather than two.
            text.replace("\r\n", " ").replace('\r', ' ').replace('\n', ' ').replace('\t', ' ');
            continue;
        }
        // RFC 4180: a cell with a separator, a quote or a line break is
        // quoted, its quotes doubled and its line breaks kept as CR LF, so
        // a spreadsheet reads one row per grid row.
        if (text.contains(',') || text.contains('"') || text.contains('\r') || text.contains('\n')) {
            // Every break is first turned into LF and then into CR LF. This keeps an existing CR
            // LF from becoming CR CR LF, and a lone CR becomes CR LF.
            text.replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");
            // Quotes are doubled before wrapping, so say "hi" is written as "say ""hi""".
            text = '"' + text.replace("\"", "\"\"") + '"';
        }
    }
    return texts.join(format == SaveFormat::Tab ? '\t' : ',') + "\r\n";
}

QByteArray GridModel::GridText(SaveFormat format, bool withFixedCells) const
{
    QByteArray file;
    // Hidden rows and columns are still written; only the fixed ones are skipped, and only when
    // withFixedCells is false.
    for (int row = withFixedCells ? 0 : fixedRows_; row < rows_; ++row) {
        QByteArrayList texts;
        for (int col = withFixedCells ? 0 : fixedCols_; col < cols_; ++col)
            texts << cells_[size_t(row)][size_t(col)].text;
        file += SavedLine(texts, format);
    }
    return file;
}

void GridModel::SaveGrid(const QString& path, SaveFormat format, bool withFixedCells) const
{
    // The file is written only once the whole text is built; a failure is raised by
    // WriteFileAtomically.
    rt::WriteFileAtomically(path, GridText(format, withFixedCells));
}
