#include "platform/grid/Grid.h"

#include "platform/grid/GridModel.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPalette>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTimer>
#include <algorithm>

namespace {

// Cell items.
constexpr int BytesRole = Qt::UserRole + 1;
constexpr int AlignmentRole = Qt::UserRole + 2;
constexpr int BackRole = Qt::UserRole + 3;
constexpr int ForeRole = Qt::UserRole + 4;
constexpr int FontNameRole = Qt::UserRole + 5;
constexpr int FontSizeRole = Qt::UserRole + 6;
constexpr int FontBoldRole = Qt::UserRole + 7;
constexpr int FontItalicRole = Qt::UserRole + 8;
constexpr int FontUnderlineRole = Qt::UserRole + 9;
// Column heading items.
constexpr int ColTwipsRole = Qt::UserRole + 20;
constexpr int DataTypeRole = Qt::UserRole + 21;
constexpr int ColAlignmentRole = Qt::UserRole + 22;
constexpr int ComboListRole = Qt::UserRole + 23;
constexpr char CellButtonList[] = "...";
// Row heading items.
constexpr int RowTwipsRole = Qt::UserRole + 30;
constexpr int SubtotalRole = Qt::UserRole + 31;
constexpr int OutlineLevelRole = Qt::UserRole + 32;
constexpr int MergeRowRole = Qt::UserRole + 33;

constexpr int CellPaddingPx = 3;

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
    return ok ? n != 0 : t.compare("True", Qt::CaseInsensitive) == 0;
}

Qt::Alignment qtAlignment(int alignment, const QString& text, int dataType)
{
    if (alignment == Grid::AlignGeneral) {
        const bool right = dataType != Grid::TypeDate && dataType != Grid::TypeBoolean && isNumber(text);
        const Qt::Alignment h = dataType == Grid::TypeBoolean ? Qt::AlignHCenter : right ? Qt::AlignRight : Qt::AlignLeft;
        return h | Qt::AlignVCenter;
    }
    static const Qt::Alignment horizontal[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    static const Qt::Alignment vertical[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    return horizontal[alignment / 3] | vertical[alignment % 3];
}

QColor colorOf(const QTableWidgetItem* it, int role)
{
    const QVariant v = it ? it->data(role) : QVariant();
    return v.isValid() ? v.value<QColor>() : QColor();
}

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

// Paints each cell from the grid's own settings: colours, font, alignment,
// check boxes; and stores in-place edits as the cell's 8-bit text.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(Grid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const int row = index.row();
        const int col = index.column();
        const QTableWidgetItem* it = grid_->item(row, col);
        const bool fixed = grid_->isFixed(row, col);
        const int type = grid_->ColDataType(col);

        const QColor back = colorOf(it, BackRole);
        option->backgroundBrush = back.isValid() ? back : fixed ? grid_->backColorFixed_ : grid_->backColor_;
        const QColor fore = colorOf(it, ForeRole);
        option->palette.setColor(QPalette::Text, fore.isValid() ? fore : fixed ? grid_->foreColorFixed_ : grid_->foreColor_);
        option->font = grid_->CellFont(row, col);
        option->fontMetrics = QFontMetrics(option->font);
        option->displayAlignment = qtAlignment(grid_->CellAlignment(row, col), option->text, type);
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
            if (auto* line = qobject_cast<QLineEdit*>(editor); line && !mask.isEmpty())
                line->setValidator(new QRegularExpressionValidator(QRegularExpression(mask), line));
            return editor;
        }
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
        connect(button, &QToolButton::clicked, grid_, [grid = grid_, row, col] { emit grid->CellButtonClick(row, col); });
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (grid_->ColComboList(index.column()) != CellButtonList)
            QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (grid_->ColComboList(index.column()) == CellButtonList) {
            emit grid_->AfterEdit(index.row(), index.column());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
        if (QTableWidgetItem* it = grid_->item(index.row(), index.column()))
            it->setData(BytesRole, stored(it->text()));
        emit grid_->AfterEdit(index.row(), index.column());
    }

private:
    Grid* grid_;
};

Grid::Grid(QWidget* parent) : QTableWidget(parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setMinimumSectionSize(0);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new GridDelegate(this));
    applyPalette();
    connect(this, &QTableWidget::cellClicked, this, [this](int row, int col) {
        if (editable_ && !isFixed(row, col) && ColDataType(col) == TypeBoolean)
            toggleCheck(row, col);
    });
}

QColor Grid::ColorFromNumber(quint32 number)
{
    if (number == 0)
        return {};
    if ((number & 0xFF000000u) == 0x80000000u)
        return systemColor(number & 0x00FFFFFFu);
    return QColor(int(number & 0xFF), int((number >> 8) & 0xFF), int((number >> 16) & 0xFF));
}

// --- Size ------------------------------------------------------------------

void Grid::SetRows(int rows)
{
    if (rows < 0)
        rt::Raise(rt::ErrInvalidCall);
    setRowCount(rows);
    scheduleSpans();
}

void Grid::SetCols(int cols)
{
    if (cols < 0)
        rt::Raise(rt::ErrInvalidCall);
    setColumnCount(cols);
    scheduleSpans();
}

void Grid::SetFixedRows(int rows)
{
    if (rows < 0)
        rt::Raise(rt::ErrInvalidCall);
    fixedRows_ = rows;
    viewport()->update();
}

void Grid::SetFixedCols(int cols)
{
    if (cols < 0)
        rt::Raise(rt::ErrInvalidCall);
    fixedCols_ = cols;
    viewport()->update();
}

void Grid::SetWidth(int twips) { resize(pixels(twips), height()); }

QString Grid::ColEditMask(int col) const
{
    checkCol(col);
    const auto it = editMasks_.find(col);
    return it == editMasks_.end() ? QString() : it->second;
}

void Grid::SetColEditMask(int col, const QString& pattern)
{
    checkCol(col);
    editMasks_[col] = pattern;
}

void Grid::SetFormatString(const QByteArray& format)
{
    const QList<QByteArray> columns = format.split('|');
    SetCols(int(columns.size()));
    if (Rows() < 1)
        SetRows(1);
    for (int col = 0; col < columns.size(); ++col) {
        QByteArray heading = columns[col];
        const char lead = heading.isEmpty() ? 0 : heading[0];
        const int alignment = lead == '<' ? AlignLeftCenter : lead == '^' ? AlignCenterCenter : lead == '>' ? AlignRightCenter : -1;
        if (alignment >= 0) {
            SetColAlignment(col, alignment);
            heading.remove(0, 1);
        }
        SetTextMatrix(0, col, heading);
        const int textPx = QFontMetrics(font()).horizontalAdvance(display(heading));
        SetColWidth(col, (textPx + 2 * CellPaddingPx) * TwipsPerPixel);
    }
}

// --- Columns ---------------------------------------------------------------

void Grid::checkCol(int col) const
{
    if (col < 0 || col >= columnCount())
        rt::Raise(rt::ErrSubscript);
}

void Grid::checkRow(int row) const
{
    if (row < 0 || row >= rowCount())
        rt::Raise(rt::ErrSubscript);
}

QTableWidgetItem* Grid::columnInfo(int col) const
{
    checkCol(col);
    QTableWidgetItem* it = horizontalHeaderItem(col);
    if (!it) {
        it = new QTableWidgetItem;
        const_cast<Grid*>(this)->setHorizontalHeaderItem(col, it);
    }
    return it;
}

QTableWidgetItem* Grid::rowInfo(int row) const
{
    checkRow(row);
    QTableWidgetItem* it = verticalHeaderItem(row);
    if (!it) {
        it = new QTableWidgetItem;
        const_cast<Grid*>(this)->setVerticalHeaderItem(row, it);
    }
    return it;
}

// The width set in twips, unless the column has been resized since.
int Grid::ColWidth(int col) const
{
    const QVariant twips = columnInfo(col)->data(ColTwipsRole);
    const int px = isColumnHidden(col) ? horizontalHeader()->defaultSectionSize() : columnWidth(col);
    if (twips.isValid() && (isColumnHidden(col) || pixels(twips.toInt()) == px))
        return twips.toInt();
    return px * TwipsPerPixel;
}

void Grid::SetColWidth(int col, int twips)
{
    if (twips < 0)
        rt::Raise(rt::ErrInvalidCall);
    columnInfo(col)->setData(ColTwipsRole, twips);
    setColumnWidth(col, pixels(twips));
}

bool Grid::ColHidden(int col) const
{
    checkCol(col);
    return isColumnHidden(col);
}

void Grid::SetColHidden(int col, bool hidden)
{
    checkCol(col);
    setColumnHidden(col, hidden);
}

int Grid::ColDataType(int col) const { return columnInfo(col)->data(DataTypeRole).toInt(); }

void Grid::SetColDataType(int col, int type)
{
    columnInfo(col)->setData(DataTypeRole, type);
    viewport()->update();
}

QByteArray Grid::ColComboList(int col) const { return columnInfo(col)->data(ComboListRole).toByteArray(); }

void Grid::SetColComboList(int col, const QByteArray& list) { columnInfo(col)->setData(ComboListRole, list); }

int Grid::ColAlignment(int col) const
{
    const QVariant alignment = columnInfo(col)->data(ColAlignmentRole);
    return alignment.isValid() ? alignment.toInt() : AlignGeneral;
}

void Grid::SetColAlignment(int col, int alignment)
{
    if (alignment < AlignLeftTop || alignment > AlignGeneral)
        rt::Raise(rt::ErrInvalidCall);
    columnInfo(col)->setData(ColAlignmentRole, alignment);
    viewport()->update();
}

// --- Rows ------------------------------------------------------------------

int Grid::RowHeight(int row) const
{
    const QVariant twips = rowInfo(row)->data(RowTwipsRole);
    const int px = isRowHidden(row) ? verticalHeader()->defaultSectionSize() : rowHeight(row);
    if (twips.isValid() && (isRowHidden(row) || pixels(twips.toInt()) == px))
        return twips.toInt();
    return px * TwipsPerPixel;
}

void Grid::SetRowHeight(int row, int twips)
{
    if (twips < 0)
        rt::Raise(rt::ErrInvalidCall);
    rowInfo(row)->setData(RowTwipsRole, twips);
    setRowHeight(row, pixels(twips));
}

bool Grid::RowHidden(int row) const
{
    checkRow(row);
    return isRowHidden(row);
}

void Grid::SetRowHidden(int row, bool hidden)
{
    checkRow(row);
    setRowHidden(row, hidden);
}

bool Grid::IsSubtotal(int row) const { return rowInfo(row)->data(SubtotalRole).toBool(); }
void Grid::SetIsSubtotal(int row, bool node) { rowInfo(row)->setData(SubtotalRole, node); }
int Grid::RowOutlineLevel(int row) const { return rowInfo(row)->data(OutlineLevelRole).toInt(); }
void Grid::SetRowOutlineLevel(int row, int level) { rowInfo(row)->setData(OutlineLevelRole, level); }

void Grid::AddItem(const QByteArray& tabbedTexts, int row)
{
    if (row == -1)
        row = rowCount();
    if (row < 0 || row > rowCount())
        rt::Raise(rt::ErrSubscript);
    insertRow(row);
    const QList<QByteArray> texts = tabbedTexts.split('\t');
    for (int col = 0; col < texts.size() && col < columnCount(); ++col)
        SetTextMatrix(row, col, texts[col]);
    scheduleSpans();
}

void Grid::RemoveItem(int row)
{
    checkRow(row);
    removeRow(row);
    scheduleSpans();
}

bool Grid::RowIsVisible(int row) const
{
    if (row < 0 || row >= rowCount() || isRowHidden(row))
        return false;
    const int top = rowViewportPosition(row);
    return top + rowHeight(row) > 0 && top < viewport()->height();
}

// --- Cells -----------------------------------------------------------------

QTableWidgetItem* Grid::cell(int row, int col) const
{
    checkRow(row);
    checkCol(col);
    QTableWidgetItem* it = item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        const_cast<Grid*>(this)->setItem(row, col, it);
    }
    return it;
}

template <typename Set>
void Grid::forBlock(const CellRange& cells, Set set)
{
    const int top = std::min(cells.row1, cells.row2), bottom = std::max(cells.row1, cells.row2);
    const int left = std::min(cells.col1, cells.col2), right = std::max(cells.col1, cells.col2);
    checkRow(top);
    checkRow(bottom);
    checkCol(left);
    checkCol(right);
    for (int row = top; row <= bottom; ++row)
        for (int col = left; col <= right; ++col)
            set(row, col);
}

QByteArray Grid::TextMatrix(int row, int col) const
{
    const QTableWidgetItem* it = cell(row, col);
    // The bytes as written, so a text the code page cannot show reads back unchanged.
    const QVariant bytes = it->data(BytesRole);
    return bytes.isValid() ? bytes.toByteArray() : stored(it->text());
}

void Grid::SetTextMatrix(int row, int col, const QByteArray& text)
{
    QTableWidgetItem* it = cell(row, col);
    it->setData(BytesRole, text);
    it->setText(display(text));
    if (mergeCells_ != 0 && MergeRow(row))
        scheduleSpans();
}

void Grid::SetTextMatrix(const CellRange& cells, const QByteArray& text)
{
    forBlock(cells, [&](int r, int c) { SetTextMatrix(r, c, text); });
}

QColor Grid::CellBackColor(int row, int col) const { return colorOf(cell(row, col), BackRole); }

void Grid::SetCellBackColor(int row, int col, const QColor& colour)
{
    cell(row, col)->setData(BackRole, colour.isValid() ? QVariant(colour) : QVariant());
}

void Grid::SetCellBackColor(const CellRange& cells, const QColor& colour)
{
    forBlock(cells, [&](int r, int c) { SetCellBackColor(r, c, colour); });
}

QColor Grid::CellForeColor(int row, int col) const { return colorOf(cell(row, col), ForeRole); }

void Grid::SetCellForeColor(int row, int col, const QColor& colour)
{
    cell(row, col)->setData(ForeRole, colour.isValid() ? QVariant(colour) : QVariant());
}

void Grid::SetCellForeColor(const CellRange& cells, const QColor& colour)
{
    forBlock(cells, [&](int r, int c) { SetCellForeColor(r, c, colour); });
}

int Grid::CellAlignment(int row, int col) const
{
    const QVariant alignment = cell(row, col)->data(AlignmentRole);
    return alignment.isValid() ? alignment.toInt() : ColAlignment(col);
}

void Grid::SetCellAlignment(int row, int col, int alignment)
{
    if (alignment < AlignLeftTop || alignment > AlignGeneral)
        rt::Raise(rt::ErrInvalidCall);
    cell(row, col)->setData(AlignmentRole, alignment);
}

void Grid::SetCellAlignment(const CellRange& cells, int alignment)
{
    forBlock(cells, [&](int r, int c) { SetCellAlignment(r, c, alignment); });
}

QFont Grid::CellFont(int row, int col) const
{
    const QTableWidgetItem* it = cell(row, col);
    QFont f = font();
    if (const QVariant v = it->data(FontNameRole); v.isValid())
        f.setFamily(v.toString());
    if (const QVariant v = it->data(FontSizeRole); v.isValid())
        f.setPointSizeF(v.toDouble());
    if (const QVariant v = it->data(FontBoldRole); v.isValid())
        f.setBold(v.toBool());
    if (const QVariant v = it->data(FontItalicRole); v.isValid())
        f.setItalic(v.toBool());
    if (const QVariant v = it->data(FontUnderlineRole); v.isValid())
        f.setUnderline(v.toBool());
    return f;
}

void Grid::setFontPart(int row, int col, int role, const QVariant& value) { cell(row, col)->setData(role, value); }

QString Grid::CellFontName(int row, int col) const { return CellFont(row, col).family(); }
void Grid::SetCellFontName(int row, int col, const QString& name) { setFontPart(row, col, FontNameRole, name); }
void Grid::SetCellFontName(const CellRange& cells, const QString& name)
{
    forBlock(cells, [&](int r, int c) { SetCellFontName(r, c, name); });
}

double Grid::CellFontSize(int row, int col) const { return CellFont(row, col).pointSizeF(); }
void Grid::SetCellFontSize(int row, int col, double points)
{
    if (points <= 0)
        rt::Raise(rt::ErrInvalidCall);
    setFontPart(row, col, FontSizeRole, points);
}
void Grid::SetCellFontSize(const CellRange& cells, double points)
{
    forBlock(cells, [&](int r, int c) { SetCellFontSize(r, c, points); });
}

bool Grid::CellFontBold(int row, int col) const { return CellFont(row, col).bold(); }
void Grid::SetCellFontBold(int row, int col, bool on) { setFontPart(row, col, FontBoldRole, on); }
void Grid::SetCellFontBold(const CellRange& cells, bool on)
{
    forBlock(cells, [&](int r, int c) { SetCellFontBold(r, c, on); });
}

bool Grid::CellFontItalic(int row, int col) const { return CellFont(row, col).italic(); }
void Grid::SetCellFontItalic(int row, int col, bool on) { setFontPart(row, col, FontItalicRole, on); }
void Grid::SetCellFontItalic(const CellRange& cells, bool on)
{
    forBlock(cells, [&](int r, int c) { SetCellFontItalic(r, c, on); });
}

bool Grid::CellFontUnderline(int row, int col) const { return CellFont(row, col).underline(); }
void Grid::SetCellFontUnderline(int row, int col, bool on) { setFontPart(row, col, FontUnderlineRole, on); }
void Grid::SetCellFontUnderline(const CellRange& cells, bool on)
{
    forBlock(cells, [&](int r, int c) { SetCellFontUnderline(r, c, on); });
}

// --- Grid-wide -------------------------------------------------------------

void Grid::applyPalette()
{
    QPalette p = palette();
    p.setColor(QPalette::Base, backColor_);
    p.setColor(QPalette::Text, foreColor_);
    setPalette(p);
    setStyleSheet(QString("QTableView { gridline-color: %1; }").arg(gridColor_.name()));
}

void Grid::SetBackColor(const QColor& colour)
{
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

// --- Merging ---------------------------------------------------------------

void Grid::SetMergeCells(int mode)
{
    mergeCells_ = mode;
    scheduleSpans();
}

bool Grid::MergeRow(int row) const { return rowInfo(row)->data(MergeRowRole).toBool(); }

void Grid::SetMergeRow(int row, bool merge)
{
    rowInfo(row)->setData(MergeRowRole, merge);
    scheduleSpans();
}

Grid::CellRange Grid::MergedRange(int row, int col) const
{
    const QByteArray text = TextMatrix(row, col);
    CellRange range{row, col, row, col};
    if (mergeCells_ == 0 || !MergeRow(row) || text.isEmpty())
        return range;
    while (range.col1 > 0 && TextMatrix(row, range.col1 - 1) == text)
        --range.col1;
    while (range.col2 + 1 < columnCount() && TextMatrix(row, range.col2 + 1) == text)
        ++range.col2;
    return range;
}

void Grid::scheduleSpans()
{
    if (spansScheduled_)
        return;
    spansScheduled_ = true;
    QTimer::singleShot(0, this, [this] { updateSpans(); });
}

void Grid::updateSpans()
{
    spansScheduled_ = false;
    clearSpans();
    if (mergeCells_ == 0)
        return;
    for (int row = 0; row < rowCount(); ++row) {
        if (!MergeRow(row))
            continue;
        for (int col = 0; col < columnCount();) {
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

// --- Sizing and saving -----------------------------------------------------

void Grid::AutoSize(int col1, int col2, bool equal, int extraTwips, AutoSizeMode mode)
{
    const int left = std::min(col1, col2), right = std::max(col1, col2);
    checkCol(left);
    checkCol(right);
    if (mode == AutoSizeMode::ColumnWidth) {
        QList<int> widest;
        for (int col = left; col <= right; ++col) {
            int px = 0;
            for (int row = 0; row < rowCount(); ++row) {
                const QFontMetrics metrics(CellFont(row, col));
                for (const QString& line : display(TextMatrix(row, col)).split(QRegularExpression("\r\n|\r|\n")))
                    px = std::max(px, metrics.horizontalAdvance(line));
            }
            widest << px + 2 * CellPaddingPx;
        }
        const int most = widest.isEmpty() ? 0 : *std::max_element(widest.begin(), widest.end());
        for (int col = left; col <= right; ++col)
            SetColWidth(col, (equal ? most : widest[col - left]) * TwipsPerPixel + extraTwips);
        return;
    }
    for (int row = 0; row < rowCount(); ++row) {
        int px = 0;
        for (int col = left; col <= right; ++col) {
            const QFontMetrics metrics(CellFont(row, col));
            const QString text = display(TextMatrix(row, col));
            const int wrapWidth = wordWrap() ? std::max(1, columnWidth(col) - 2 * CellPaddingPx) : 1 << 20;
            const QRect box = metrics.boundingRect(QRect(0, 0, wrapWidth, 1 << 20), Qt::TextWordWrap, text);
            px = std::max({px, box.height(), metrics.height()});
        }
        SetRowHeight(row, (px + 2 * CellPaddingPx) * TwipsPerPixel + extraTwips);
    }
}

void Grid::SaveGrid(const QString& path, SaveFormat format, bool withFixedCells) const
{
    const GridModel::SaveFormat form = format == SaveFormat::Tab ? GridModel::SaveFormat::Tab : GridModel::SaveFormat::Comma;
    QByteArray file;
    for (int row = withFixedCells ? 0 : fixedRows_; row < rowCount(); ++row) {
        QByteArrayList cells;
        for (int col = withFixedCells ? 0 : fixedCols_; col < columnCount(); ++col)
            cells << TextMatrix(row, col);
        file += GridModel::SavedLine(cells, form);
    }
    rt::WriteFileAtomically(path, file);
}

// --- Current cell and editing ----------------------------------------------

void Grid::SetRow(int row)
{
    if (row == -1) {
        setCurrentCell(-1, -1);
        return;
    }
    checkRow(row);
    setCurrentCell(row, std::max(currentColumn(), 0));
}

void Grid::SetEditable(bool on)
{
    editable_ = on;
    setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed
                       : QAbstractItemView::NoEditTriggers);
}

bool Grid::isFixed(int row, int col) const { return row < fixedRows_ || col < fixedCols_; }

bool Grid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool asked = trigger == AllEditTriggers || (editTriggers() & trigger);
    if (!asked || state() == EditingState)
        return QTableWidget::edit(index, trigger, event);
    if (!editable_ || !index.isValid() || isFixed(index.row(), index.column())
        || ColDataType(index.column()) == TypeBoolean)
        return false;
    bool cancel = false;
    emit BeforeEdit(index.row(), index.column(), cancel);
    return !cancel && QTableWidget::edit(index, trigger, event);
}

void Grid::toggleCheck(int row, int col)
{
    bool cancel = false;
    emit BeforeEdit(row, col, cancel);
    if (cancel)
        return;
    SetTextMatrix(row, col, isTrue(display(TextMatrix(row, col))) ? "False" : "True");
    emit AfterEdit(row, col);
}

void Grid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableWidget::mouseDoubleClickEvent(event);
    emit DblClick();
}
