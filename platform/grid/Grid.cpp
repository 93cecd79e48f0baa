/*
 * Shows the grid's cells in a table view and edits them in place. GridItems exposes the GridModel
 * held by Grid as an item model, and GridDelegate paints each cell from the grid's colours, fonts
 * and alignments. Every cell or size change goes through GridItems, so that views hear of it in
 * the order they expect. Merged cells become view spans, recomputed once on the next event-loop
 * turn however many changes ask for it. BeforeEdit, AfterEdit and CellButtonClick are raised from
 * the edit and click paths below.
 */
#include "platform/grid/Grid.h"

#include "platform/runtime/RuntimeError.h"

#include <QAbstractTableModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace {

// The edit-list value that turns a column's editor into a label plus a button; it is also the
// button's text.
constexpr char CellButtonList[] = "...";
// Pixel padding at each side of a cell's text, used by the heading and auto sizes.
constexpr int CellPaddingPx = 3;

// Falls back to Latin-1 when the Windows-1252 codec is not available; stored() below does the same
// the other way.
QString display(const QByteArray& text)
{
    QStringDecoder decode("windows-1252");
    return decode.isValid() ? QString(decode(text)) : QString::fromLatin1(text);
}

QByteArray stored(const QString& text)
{
    QStringEncoder encode("windows-1252");
    return encode.isValid() ? QByteArray(encode(text)) : text.toLatin1();
}

// Rounds to the nearest pixel: at 15 twips a pixel, 22 twips gives (22 + 7) / 15 = 1 and 23 twips
// gives 2.
int pixels(int twips) { return (twips + Grid::TwipsPerPixel / 2) / Grid::TwipsPerPixel; }

bool isNumber(const QString& text)
{
    bool ok = false;
    text.trimmed().toDouble(&ok);
    return ok;
}

// A check box is set by "True" or a number other than 0.
bool isTrue(const QString& text)
{
    const QString t = text.trimmed();
    bool ok = false;
    const double n = t.toDouble(&ok);
    // Any text that parses as a number decides by value, so "-1" is set and "0.0" is clear. Only
    // other texts compare with "True", ignoring case, so "yes" is clear.
    return ok ? n != 0 : t.compare("True", Qt::CaseInsensitive) == 0;
}

// General alignment depends on content: a number such as "12.5" goes right, check boxes go centred
// and every other text goes left. Date columns stay left even when the text parses as a number.
Qt::Alignment qtAlignment(int alignment, const QString& text, int dataType)
{
    if (alignment == Grid::AlignGeneral) {
        const bool right = dataType != Grid::TypeDate && dataType != Grid::TypeBoolean && isNumber(text);
        const Qt::Alignment h = dataType == Grid::TypeBoolean ? Qt::AlignHCenter : right ? Qt::AlignRight : Qt::AlignLeft;
        return h | Qt::AlignVCenter;
    }
    // Other values must lie in 0 to 8: the third picks the horizontal and the remainder the
    // vertical, so 4 gives 4 / 3 = 1 and 4 % 3 = 1, centred both ways.
    static const Qt::Alignment horizontal[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    static const Qt::Alignment vertical[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    return horizontal[alignment / 3] | vertical[alignment % 3];
}

// A colour set through the grid, as the number its cells keep: a
// palette-relative RGB (high byte 2), which reads as the same colour and
// keeps black apart from 0, "not set".
quint32 numberOf(const QColor& colour)
{
    if (!colour.isValid())
        return 0;
    // Red sits in the low byte: (0x12, 0x34, 0x56) becomes 0x02563412, and black becomes
    // 0x02000000. ColorFromNumber reads these back from the low three bytes.
    return 0x02000000u | quint32(colour.red()) | quint32(colour.green()) << 8 | quint32(colour.blue()) << 16;
}

// The cases cover only the listed indices; any other index gets the palette's window colour.
QColor systemColor(quint32 index)
{
    const QPalette palette = QGuiApplication::palette();
    switch (index) {
    case 5: return palette.color(QPalette::Base);             // window
    case 8: return palette.color(QPalette::Text);             // window text
    case 13: return palette.color(QPalette::Highlight);
    case 14: return palette.color(QPalette::HighlightedText);
    case 15: return palette.color(QPalette::Button);          // button face
    case 16: return palette.color(QPalette::Dark);            // button shadow
    case 18: return palette.color(QPalette::ButtonText);
    case 7: return palette.color(QPalette::WindowText);       // menu text
    default: return palette.color(QPalette::Window);
    }
}

} // namespace

// The grid's cells as the view's items: texts shown and edited as
// Windows-1252, rows and columns added and dropped so that the headers keep
// the sizes and hidden marks of the others.
class GridItems : public QAbstractTableModel {
public:
    // Holds a reference to the grid's own cells, so it must not outlive them.
    GridItems(GridModel& cells, QObject* parent) : QAbstractTableModel(parent), cells_(cells) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : cells_.Rows(); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : cells_.Cols(); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        // Display and edit roles give the same decoded text; other roles are left to the delegate.
        return display(cells_.TextMatrix(index.row(), index.column()));
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || role != Qt::EditRole)
            return false;
        // Edited text is stored back in the 8-bit encoding before the views are told of the cell.
        cells_.SetTextMatrix(index.row(), index.column(), stored(value.toString()));
        emit dataChanged(index, index);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
    }

    // The block's cells changed: views repaint them, an editor open on one
    // of them shows its new text.
    void changed(const Grid::CellRange& cells)
    {
        // The block's corners may come in either order; taking min and max makes rows 5 to 2
        // signal as rows 2 to 5.
        emit dataChanged(index(std::min(cells.row1, cells.row2), std::min(cells.col1, cells.col2)),
                         index(std::max(cells.row1, cells.row2), std::max(cells.col1, cells.col2)));
    }

    void setRows(int rows)
    {
        const int now = cells_.Rows();
        // A negative count is refused with ErrInvalidCall.
        if (rows < 0)
            rt::Raise(rt::ErrInvalidCall);
        // Resizing inside begin/end lets the view's headers add or drop sections only at the end,
        // so the other rows keep their heights and hidden marks.
        if (rows > now) {
            beginInsertRows({}, now, rows - 1);
            cells_.SetRows(rows);
            endInsertRows();
        } else if (rows < now) {
            beginRemoveRows({}, rows, now - 1);
            cells_.SetRows(rows);
            endRemoveRows();
        }
    }

    void setCols(int cols)
    {
        const int now = cells_.Cols();
        if (cols < 0)
            rt::Raise(rt::ErrInvalidCall);
        if (cols > now) {
            beginInsertColumns({}, now, cols - 1);
            cells_.SetCols(cols);
            endInsertColumns();
        } else if (cols < now) {
            beginRemoveColumns({}, cols, now - 1);
            cells_.SetCols(cols);
            endRemoveColumns();
        }
    }

    void replaceAll(const GridModel& cells)
    {
        // A reset makes views drop what they knew of rows and columns, which is why ShowCells puts
        // back sizes and hidden marks afterwards.
        beginResetModel();
        cells_ = cells;
        endResetModel();
    }

    void addItem(const QByteArray& tabbedTexts, int row)
    {
        // -1 appends. Row equal to Rows() also appends, and anything beyond it is ErrSubscript.
        if (row == -1)
            row = cells_.Rows();
        if (row < 0 || row > cells_.Rows())
            rt::Raise(rt::ErrSubscript);
        beginInsertRows({}, row, row);
        cells_.AddItem(tabbedTexts, row);
        endInsertRows();
    }

    void removeItem(int row)
    {
        // Checked first, so views are never told of a removal that then fails.
        cells_.CheckRow(row);
        beginRemoveRows({}, row, row);
        cells_.RemoveItem(row);
        endRemoveRows();
    }

private:
    GridModel& cells_;
};

// Paints each cell from the grid's own settings: colours, font, alignment,
// check boxes; in-place edits reach the cells through the item model.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(Grid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base fills the text from the item model; the grid's own settings override the rest.
        QStyledItemDelegate::initStyleOption(option, index);
        const int row = index.row();
        const int col = index.column();
        const bool fixed = grid_->cells_.IsFixed(row, col);
        const int type = grid_->ColDataType(col);

        const QColor back = grid_->CellBackColor(row, col);
        // Colour precedence: the cell's own colour, else the fixed colour in fixed cells, else the
        // grid colour.
        option->backgroundBrush = back.isValid() ? back : fixed ? grid_->backColorFixed_ : grid_->backColor_;
        const QColor fore = grid_->CellForeColor(row, col);
        option->palette.setColor(QPalette::Text, fore.isValid() ? fore : fixed ? grid_->foreColorFixed_ : grid_->foreColor_);
        option->font = grid_->CellFont(row, col);
        // Metrics must follow the cell's font, or eliding and layout would use the view's font.
        option->fontMetrics = QFontMetrics(option->font);
        // Alignment reads the text before a Boolean cell clears it below.
        option->displayAlignment = qtAlignment(grid_->CellAlignment(row, col), option->text, type);
        // Fixed cells of a Boolean column keep their text as headings. Other cells show only the
        // box, so the word is cleared after it has set the check state.
        if (type == Grid::TypeBoolean && !fixed) {
            option->features |= QStyleOptionViewItem::HasCheckIndicator;
            option->checkState = isTrue(option->text) ? Qt::Checked : Qt::Unchecked;
            option->text.clear();
        }
    }

    // A cell of a "..." column is edited as its text and a button.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (grid_->ColComboList(index.column()) != CellButtonList) {
            QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
            const QString mask = grid_->ColEditMask(index.column());
            // Only line-edit editors take the mask; other editors the base creates are left as
            // they are.
            if (auto* line = qobject_cast<QLineEdit*>(editor); line && !mask.isEmpty())
                line->setValidator(new QRegularExpressionValidator(QRegularExpression(mask), line));
            return editor;
        }
        // The label shows the text as it was when editing began and cannot change it.
        auto* editor = new QWidget(parent);
        editor->setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(editor);
        layout->setContentsMargins(2, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(new QLabel(index.data().toString(), editor), 1);
        auto* button = new QToolButton(editor);
        button->setObjectName("CellButton");
        button->setText(CellButtonList);
        layout->addWidget(button);
        const int row = index.row();
        const int col = index.column();
        // Row and column are captured at creation. The connection's context is the grid, so it
        // goes when the grid or the editor goes.
        connect(button, &QToolButton::clicked, grid_, [grid = grid_, row, col] { emit grid->CellButtonClick(row, col); });
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // The "..." editor has no field to fill; its label got its text when it was created.
        if (grid_->ColComboList(index.column()) != CellButtonList)
            QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (grid_->ColComboList(index.column()) != CellButtonList)
            QStyledItemDelegate::setModelData(editor, model, index);
        // Emitted on every commit, including "..." columns whose text was not written.
        emit grid_->AfterEdit(index.row(), index.column());
    }

private:
    Grid* grid_;
};

Grid::Grid(QWidget* parent) : QTableView(parent), items_(new GridItems(cells_, this))
{
    setModel(items_);
    // Headers stay hidden because fixed rows and columns are painted as ordinary cells.
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // A zero minimum lets a small or zero twips size take effect instead of being raised to the
    // style's minimum.
    horizontalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setMinimumSectionSize(0);
    // Editing stays off until SetEditable turns it on.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new GridDelegate(this));
    applyPalette();
    takeFont();
    // Boolean cells toggle on a single click; edit() refuses them, so no editor opens for them.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (editable_ && !cells_.IsFixed(index.row(), index.column()) && ColDataType(index.column()) == TypeBoolean)
            toggleCheck(index.row(), index.column());
    });
}

// The item model reads the cells: it goes while they are still there.
Grid::~Grid() { delete items_; }

QColor Grid::ColorFromNumber(quint32 number)
{
    if (number == 0)
        return {};
    // For example, 0x80000005 looks up palette index 5, and any other high byte is read as plain
    // RGB.
    if ((number & 0xFF000000u) == 0x80000000u)
        return systemColor(number & 0x00FFFFFFu);
    return QColor(int(number & 0xFF), int((number >> 8) & 0xFF), int((number >> 16) & 0xFF));
}

template <typename Write>
void Grid::change(const CellRange& cells, Write write)
{
    // Write first, then signal: the views repaint from the new values.
    write();
    items_->changed(cells);
}

// --- Size ------------------------------------------------------------------

void Grid::SetRows(int rows)
{
    items_->setRows(rows);
    scheduleSpans();
}

void Grid::SetCols(int cols)
{
    items_->setCols(cols);
    // Combo lists and masks of dropped columns go too, so a column added back later starts without
    // them.
    std::erase_if(comboLists_, [cols](const auto& entry) { return entry.first >= cols; });
    std::erase_if(editMasks_, [cols](const auto& entry) { return entry.first >= cols; });
    scheduleSpans();
}

void Grid::SetFixedRows(int rows)
{
    // Whether a cell is fixed changes only how the delegate paints it, so a repaint is enough.
    cells_.SetFixedRows(rows);
    viewport()->update();
}

void Grid::SetFixedCols(int cols)
{
    cells_.SetFixedCols(cols);
    viewport()->update();
}

void Grid::SetWidth(int twips) { resize(pixels(twips), height()); }

void Grid::SetFormatString(const QByteArray& format)
{
    const QList<QByteArray> columns = format.split('|');
    SetCols(int(columns.size()));
    // Row 0 must exist before the headings are written into it.
    if (Rows() < 1)
        SetRows(1);
    for (int col = 0; col < columns.size(); ++col) {
        QByteArray heading = columns[col];
        const char lead = heading.isEmpty() ? 0 : heading[0];
        // Only one leading character is read: "<Name|>Qty" gives a left "Name" column and a right
        // "Qty" column. Text without a marker keeps the column's alignment.
        const int alignment = lead == '<' ? AlignLeftCenter : lead == '^' ? AlignCenterCenter : lead == '>' ? AlignRightCenter : -1;
        if (alignment >= 0) {
            SetColAlignment(col, alignment);
            heading.remove(0, 1);
        }
        SetTextMatrix(0, col, heading);
        const int textPx = QFontMetrics(font()).horizontalAdvance(display(heading));
        // Sized from the widget's font, not the heading cell's own, plus padding on both sides.
        SetColWidth(col, (textPx + 2 * CellPaddingPx) * TwipsPerPixel);
    }
}

// --- Columns ---------------------------------------------------------------

// The width set in twips, unless the column has been resized since.
int Grid::ColWidth(int col) const
{
    const int twips = cells_.ColWidth(col);
    // Rounding makes twips-to-pixel a lossy step. Setting 100 twips gives 7 px, and reading gives
    // back 100, not 105, while the view still shows 7 px; hidden columns report their stored
    // width.
    if (isColumnHidden(col) || pixels(twips) == columnWidth(col))
        return twips;
    return columnWidth(col) * TwipsPerPixel;
}

void Grid::SetColWidth(int col, int twips)
{
    cells_.SetColWidth(col, twips);
    // The model keeps the exact twips; the view gets the rounded pixels.
    setColumnWidth(col, pixels(twips));
}

void Grid::SetColHidden(int col, bool hidden)
{
    cells_.SetColHidden(col, hidden);
    setColumnHidden(col, hidden);
}

void Grid::SetColDataType(int col, int type)
{
    cells_.SetColDataType(col, type);
    viewport()->update();
}

QByteArray Grid::ColComboList(int col) const
{
    cells_.CheckCol(col);
    const auto it = comboLists_.find(col);
    return it == comboLists_.end() ? QByteArray() : it->second;
}

void Grid::SetColComboList(int col, const QByteArray& list)
{
    cells_.CheckCol(col);
    comboLists_[col] = list;
}

QString Grid::ColEditMask(int col) const
{
    cells_.CheckCol(col);
    const auto it = editMasks_.find(col);
    return it == editMasks_.end() ? QString() : it->second;
}

void Grid::SetColEditMask(int col, const QString& pattern)
{
    cells_.CheckCol(col);
    editMasks_[col] = pattern;
}

void Grid::SetColAlignment(int col, int alignment)
{
    cells_.SetColAlignment(col, alignment);
    viewport()->update();
}

// --- Rows ------------------------------------------------------------------

// The height set in twips, unless the row has been resized since.
int Grid::RowHeight(int row) const
{
    const int twips = cells_.RowHeight(row);
    // As ColWidth: the stored twips win while the view still shows their rounded pixels.
    if (isRowHidden(row) || pixels(twips) == rowHeight(row))
        return twips;
    return rowHeight(row) * TwipsPerPixel;
}

void Grid::SetRowHeight(int row, int twips)
{
    cells_.SetRowHeight(row, twips);
    setRowHeight(row, pixels(twips));
}

void Grid::SetRowHidden(int row, bool hidden)
{
    cells_.SetRowHidden(row, hidden);
    setRowHidden(row, hidden);
}

void Grid::AddItem(const QByteArray& tabbedTexts, int row)
{
    items_->addItem(tabbedTexts, row);
    scheduleSpans();
}

void Grid::RemoveItem(int row)
{
    items_->removeItem(row);
    scheduleSpans();
}

bool Grid::RowIsVisible(int row) const
{
    if (row < 0 || row >= Rows() || isRowHidden(row))
        return false;
    // Viewport-relative: a row whose top is at -10 px and is 20 px high still shows its lower
    // half, so it counts.
    const int top = rowViewportPosition(row);
    return top + rowHeight(row) > 0 && top < viewport()->height();
}

// --- Cells -----------------------------------------------------------------

void Grid::SetTextMatrix(int row, int col, const QByteArray& text)
{
    SetTextMatrix(CellRange{row, col, row, col}, text);
}

void Grid::SetTextMatrix(const CellRange& cells, const QByteArray& text)
{
    change(cells, [&] { cells_.SetTextMatrix(cells, text); });
    // Texts decide which neighbours merge, so spans are redone only while merging is on.
    if (cells_.MergeCells() != 0)
        scheduleSpans();
}

void Grid::SetCellBackColor(int row, int col, const QColor& colour)
{
    SetCellBackColor(CellRange{row, col, row, col}, colour);
}

void Grid::SetCellBackColor(const CellRange& cells, const QColor& colour)
{
    change(cells, [&] { cells_.SetCellBackColor(cells, numberOf(colour)); });
}

void Grid::SetCellForeColor(int row, int col, const QColor& colour)
{
    SetCellForeColor(CellRange{row, col, row, col}, colour);
}

void Grid::SetCellForeColor(const CellRange& cells, const QColor& colour)
{
    change(cells, [&] { cells_.SetCellForeColor(cells, numberOf(colour)); });
}

void Grid::SetCellAlignment(int row, int col, int alignment)
{
    SetCellAlignment(CellRange{row, col, row, col}, alignment);
}

void Grid::SetCellAlignment(const CellRange& cells, int alignment)
{
    change(cells, [&] { cells_.SetCellAlignment(cells, alignment); });
}

QFont Grid::CellFont(int row, int col) const
{
    // Starting from the widget's font keeps every attribute the cells do not set.
    QFont f = font();
    f.setFamily(cells_.CellFontName(row, col));
    f.setPointSizeF(cells_.CellFontSize(row, col));
    f.setBold(cells_.CellFontBold(row, col));
    f.setItalic(cells_.CellFontItalic(row, col));
    f.setUnderline(cells_.CellFontUnderline(row, col));
    return f;
}

void Grid::SetCellFontName(int row, int col, const QString& name) { SetCellFontName(CellRange{row, col, row, col}, name); }

void Grid::SetCellFontName(const CellRange& cells, const QString& name)
{
    change(cells, [&] { cells_.SetCellFontName(cells, name); });
}

void Grid::SetCellFontSize(int row, int col, double points) { SetCellFontSize(CellRange{row, col, row, col}, points); }

void Grid::SetCellFontSize(const CellRange& cells, double points)
{
    change(cells, [&] { cells_.SetCellFontSize(cells, points); });
}

void Grid::SetCellFontBold(int row, int col, bool on) { SetCellFontBold(CellRange{row, col, row, col}, on); }

void Grid::SetCellFontBold(const CellRange& cells, bool on)
{
    change(cells, [&] { cells_.SetCellFontBold(cells, on); });
}

void Grid::SetCellFontItalic(int row, int col, bool on) { SetCellFontItalic(CellRange{row, col, row, col}, on); }

void Grid::SetCellFontItalic(const CellRange& cells, bool on)
{
    change(cells, [&] { cells_.SetCellFontItalic(cells, on); });
}

void Grid::SetCellFontUnderline(int row, int col, bool on) { SetCellFontUnderline(CellRange{row, col, row, col}, on); }

void Grid::SetCellFontUnderline(const CellRange& cells, bool on)
{
    change(cells, [&] { cells_.SetCellFontUnderline(cells, on); });
}

// --- Grid-wide -------------------------------------------------------------

void Grid::applyPalette()
{
    // Base and Text are the view's fallbacks; the delegate sets each cell's brush and text colour
    // itself.
    QPalette p = palette();
    p.setColor(QPalette::Base, backColor_);
    p.setColor(QPalette::Text, foreColor_);
    setPalette(p);
    // QTableView takes its grid line colour from the style sheet's gridline-color property.
    setStyleSheet(QString("QTableView { gridline-color: %1; }").arg(gridColor_.name()));
}

void Grid::SetBackColor(const QColor& colour)
{
    // An invalid colour resets to the default white; SetForeColor falls back to black the same
    // way.
    backColor_ = colour.isValid() ? colour : QColor(Qt::white);
    applyPalette();
}

void Grid::SetForeColor(const QColor& colour)
{
    foreColor_ = colour.isValid() ? colour : QColor(Qt::black);
    applyPalette();
}

void Grid::SetGridColor(const QColor& colour)
{
    gridColor_ = colour;
    applyPalette();
}

void Grid::SetBackColorFixed(const QColor& colour)
{
    backColorFixed_ = colour;
    viewport()->update();
}

void Grid::SetForeColorFixed(const QColor& colour)
{
    foreColorFixed_ = colour;
    viewport()->update();
}

void Grid::SetFontName(const QString& name)
{
    QFont f = font();
    f.setFamily(name);
    setFont(f);
}

void Grid::SetFontSize(double points)
{
    // Zero or negative sizes are refused with ErrInvalidCall.
    if (points <= 0)
        rt::Raise(rt::ErrInvalidCall);
    QFont f = font();
    f.setPointSizeF(points);
    setFont(f);
}

void Grid::SetFontBold(bool on)
{
    QFont f = font();
    f.setBold(on);
    setFont(f);
}

// The widget's font, however it came (set here, from the parent or a style
// sheet), is the font of the cells that set none of their own.
void Grid::takeFont()
{
    const QFont f = font();
    cells_.SetFontName(f.family());
    // A font sized in pixels reports no point size; the model then keeps its last size.
    if (f.pointSizeF() > 0)
        cells_.SetFontSize(f.pointSizeF());
    cells_.SetFontBold(f.bold());
}

void Grid::changeEvent(QEvent* event)
{
    // Any font change, from these setters, the parent or a style sheet, reaches the model here.
    if (event->type() == QEvent::FontChange)
        takeFont();
    QTableView::changeEvent(event);
}

// --- Merging ---------------------------------------------------------------

void Grid::SetMergeCells(int mode)
{
    cells_.SetMergeCells(mode);
    scheduleSpans();
}

void Grid::SetMergeRow(int row, bool merge)
{
    cells_.SetMergeRow(row, merge);
    scheduleSpans();
}

void Grid::scheduleSpans()
{
    // Coalesces bursts, such as AddItem in a loop, into one recompute.
    if (spansScheduled_)
        return;
    spansScheduled_ = true;
    // The flag is cleared at the start of updateSpans, so a change made after that schedules
    // again.
    QTimer::singleShot(0, this, [this] { updateSpans(); });
}

void Grid::updateSpans()
{
    // Every span is dropped first, so unmerged or removed cells lose theirs.
    spansScheduled_ = false;
    clearSpans();
    if (MergeCells() == 0)
        return;
    for (int row = 0; row < Rows(); ++row) {
        if (!MergeRow(row))
            continue;
        // Only spans across a row are made: a range of columns 1 to 3 becomes setSpan(row, 1, 1,
        // 3) and the walk resumes at column 4.
        for (int col = 0; col < Cols();) {
            const CellRange range = MergedRange(row, col);
            if (range.col2 > col)
                setSpan(row, col, 1, range.col2 - col + 1);
            col = range.col2 + 1;
        }
    }
}

void Grid::Refresh()
{
    updateSpans();
    viewport()->update();
}

void Grid::ShowCells(const GridModel& cells)
{
    // Only the copy is kept; later edits do not reach the caller's model.
    items_->replaceAll(cells);
    for (int col = 0; col < Cols(); ++col) {
        setColumnWidth(col, pixels(cells_.ColWidth(col)));
        setColumnHidden(col, cells_.ColHidden(col));
    }
    // Only rows sized apart from the rest: a report holds many thousands.
    for (int row = 0; row < Rows(); ++row) {
        if (cells_.RowHeight(row) != GridModel::DefaultRowHeight)
            setRowHeight(row, pixels(cells_.RowHeight(row)));
        if (cells_.RowHidden(row))
            setRowHidden(row, true);
    }
    // A grid-wide colour of 0 is black, not "not set".
    auto colour = [](quint32 number) { return number == 0 ? QColor(Qt::black) : ColorFromNumber(number); };
    backColor_ = colour(cells.BackColor());
    foreColor_ = colour(cells.ForeColor());
    gridColor_ = colour(cells.GridColor());
    backColorFixed_ = colour(cells.BackColorFixed());
    foreColorFixed_ = colour(cells.ForeColorFixed());
    gridColorFixed_ = colour(cells.GridColorFixed());
    applyPalette();
    // setFont raises FontChange, and takeFont writes the same font back into the new cells.
    QFont f = font();
    f.setFamily(cells.FontName());
    f.setPointSizeF(cells.FontSize());
    f.setBold(cells.FontBold());
    setFont(f);
    SetGridLines(cells.GridLines());
    SetWordWrap(cells.WordWrap());
    // Spans are computed at once rather than on the next turn.
    Refresh();
}

// --- Sizing and saving -----------------------------------------------------

void Grid::AutoSize(int col1, int col2, bool equal, int extraTwips, AutoSizeMode mode)
{
    // Column bounds may come in either order; both ends are checked before any work.
    const int left = std::min(col1, col2), right = std::max(col1, col2);
    cells_.CheckCol(left);
    cells_.CheckCol(right);
    if (mode == AutoSizeMode::ColumnWidth) {
        QList<int> widest;
        for (int col = left; col <= right; ++col) {
            int px = 0;
            for (int row = 0; row < Rows(); ++row) {
                const QFontMetrics metrics(CellFont(row, col));
                // Each line of a multi-line text is measured in the cell's own font, fixed rows
                // included.
                for (const QString& line : display(TextMatrix(row, col)).split(QRegularExpression("\r\n|\r|\n")))
                    px = std::max(px, metrics.horizontalAdvance(line));
            }
            widest << px + 2 * CellPaddingPx;
        }
        // With equal, widths of 40 and 60 px both become 66 px, padding included; otherwise they
        // become 46 and 66 px, each times 15 twips plus the extra.
        const int most = widest.isEmpty() ? 0 : *std::max_element(widest.begin(), widest.end());
        for (int col = left; col <= right; ++col)
            SetColWidth(col, (equal ? most : widest[col - left]) * TwipsPerPixel + extraTwips);
        return;
    }
    for (int row = 0; row < Rows(); ++row) {
        int px = 0;
        for (int col = left; col <= right; ++col) {
            const QFontMetrics metrics(CellFont(row, col));
            const QString text = display(TextMatrix(row, col));
            // With word wrap the text wraps to the column's current pixel width less padding;
            // without it the width is effectively unbounded.
            const int wrapWidth = wordWrap() ? std::max(1, columnWidth(col) - 2 * CellPaddingPx) : 1 << 20;
            const QRect box = metrics.boundingRect(QRect(0, 0, wrapWidth, 1 << 20), Qt::TextWordWrap, text);
            // A row is never lower than one line of its tallest font, even when its cells are
            // empty.
            px = std::max({px, box.height(), metrics.height()});
        }
        // Every row is sized, hidden ones included.
        SetRowHeight(row, (px + 2 * CellPaddingPx) * TwipsPerPixel + extraTwips);
    }
}

void Grid::SaveGrid(const QString& path, SaveFormat format, bool withFixedCells) const
{
    cells_.SaveGrid(path, format, withFixedCells);
}

// --- Current cell and editing ----------------------------------------------

void Grid::SetRow(int row)
{
    // -1 clears the current cell.
    if (row == -1) {
        setCurrentIndex({});
        return;
    }
    cells_.CheckRow(row);
    // The current column is kept; with none current, column 0 is used.
    setCurrentIndex(items_->index(row, std::max(Col(), 0)));
}

void Grid::SetEditable(bool on)
{
    editable_ = on;
    // A click alone never edits text; clicks are kept for check boxes.
    setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed
                       : QAbstractItemView::NoEditTriggers);
}

bool Grid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Programmatic edit(index) arrives as AllEditTriggers, so it passes through the same checks
    // and BeforeEdit.
    const bool asked = trigger == AllEditTriggers || (editTriggers() & trigger);
    if (!asked || state() == EditingState)
        return QTableView::edit(index, trigger, event);
    // Fixed and Boolean cells never open an editor, and a read-only grid opens none.
    if (!editable_ || !index.isValid() || cells_.IsFixed(index.row(), index.column())
        || ColDataType(index.column()) == TypeBoolean)
        return false;
    bool cancel = false;
    emit BeforeEdit(index.row(), index.column(), cancel);
    // A handler that sets cancel stops the editor from opening.
    return !cancel && QTableView::edit(index, trigger, event);
}

void Grid::toggleCheck(int row, int col)
{
    bool cancel = false;
    emit BeforeEdit(row, col, cancel);
    if (cancel)
        return;
    // The stored text is replaced, not kept in form: "1" becomes "False". Writing through
    // SetTextMatrix repaints the cell and rechecks merges.
    SetTextMatrix(row, col, isTrue(display(TextMatrix(row, col))) ? "False" : "True");
    emit AfterEdit(row, col);
}

void Grid::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base runs first, so with double-click editing on, the editor may already be open when
    // DblClick is raised.
    QTableView::mouseDoubleClickEvent(event);
    emit DblClick();
}
