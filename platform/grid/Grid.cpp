#include "platform/grid/Grid.h"

#include "platform/runtime/RuntimeError.h"

#include <QHeaderView>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// Unset cells read as the grid's defaults.
const QColor DefaultBack = Qt::white;
const QColor DefaultFore = Qt::black;

Qt::Alignment qtAlignment(int alignment)
{
    static const Qt::Alignment horizontal[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    static const Qt::Alignment vertical[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    return horizontal[alignment / 3] | vertical[alignment % 3];
}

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

constexpr int AlignmentRole = Qt::UserRole + 1;
constexpr int BytesRole = Qt::UserRole + 2;

} // namespace

Grid::Grid(QWidget* parent) : QTableWidget(parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QTableWidgetItem* Grid::cell(int row, int col) const
{
    if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount())
        rt::Raise(rt::ErrSubscript);
    QTableWidgetItem* it = item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        it->setData(AlignmentRole, int(AlignLeftCenter));
        it->setTextAlignment(qtAlignment(AlignLeftCenter));
        const_cast<Grid*>(this)->setItem(row, col, it);
    }
    return it;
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
}

QColor Grid::CellBackColor(int row, int col) const
{
    const QBrush brush = cell(row, col)->background();
    return brush.style() == Qt::NoBrush ? DefaultBack : brush.color();
}

void Grid::SetCellBackColor(int row, int col, const QColor& colour) { cell(row, col)->setBackground(colour); }

QColor Grid::CellForeColor(int row, int col) const
{
    const QBrush brush = cell(row, col)->foreground();
    return brush.style() == Qt::NoBrush ? DefaultFore : brush.color();
}

void Grid::SetCellForeColor(int row, int col, const QColor& colour) { cell(row, col)->setForeground(colour); }

int Grid::CellAlignment(int row, int col) const { return cell(row, col)->data(AlignmentRole).toInt(); }

void Grid::SetCellAlignment(int row, int col, int alignment)
{
    if (alignment < AlignLeftTop || alignment > AlignRightBottom)
        rt::Raise(rt::ErrInvalidCall);
    QTableWidgetItem* it = cell(row, col);
    it->setData(AlignmentRole, alignment);
    it->setTextAlignment(qtAlignment(alignment));
}

bool Grid::RowIsVisible(int row) const
{
    if (row < 0 || row >= rowCount() || isRowHidden(row))
        return false;
    const int top = rowViewportPosition(row);
    return top + rowHeight(row) > 0 && top < viewport()->height();
}
