/*
 * Serves the node list to a Qt view straight from the registry and keeps no copy of it. rowCount
 * is the registry's MaxNodes, and data reads each cell through Text and NodeStatusLook at the
 * moment the view asks for it. The constructor maps each registry signal to the columns that
 * signal can change. nodeChanged turns those columns into a dataChanged for one row, and Refresh
 * resets the whole model after the records are reloaded.
 */
#include "KVN_NWM/windows/NodeTableModel.h"

#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/WindowRefreshHooks.h"
#include "common/windows/FormRoutines.h"

#include <QBrush>

namespace {
// The headings padded as wide as their columns should be.
const char* const Headings[] = {"Node    ",          "Site Name                          ",
                                "Node Name                        ", "Node Type                      ",
                                "Status            ", "Messages      ", "Address               "};
} // namespace

NodeTableModel::NodeTableModel(clsKVN& registry, QObject* parent) : QAbstractTableModel(parent), registry_(registry)
{
    // Each signal marks only the columns it can alter, so the view repaints as few cells as
    // possible.
    connect(&registry_, &clsKVN::nodeStatusChanged, this,
            [this](qint32 node, qint16) { nodeChanged(node, ColStatus, ColStatus); });
    connect(&registry_, &clsKVN::nodeCountersChanged, this,
            [this](qint32 node) { nodeChanged(node, ColReceived, ColReceived); });
    // A values change may touch any column, so the whole row from ColNode through ColCount - 1 is
    // marked.
    connect(&registry_, &clsKVN::nodeValuesChanged, this,
            [this](qint32 node) { nodeChanged(node, ColNode, ColCount - 1); });
    connect(&registry_, &clsKVN::nodeTypeReported, this, [this](qint32 node) { nodeChanged(node, ColType, ColType); });
    connect(&registry_, &clsKVN::nodeAddressReported, this,
            [this](qint32 node) { nodeChanged(node, ColAddress, ColAddress); });
}

int NodeTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no children, so a valid parent gets zero rows; otherwise there is one row per
    // possible node, used or not.
    return parent.isValid() ? 0 : registry_.MaxNodes();
}

int NodeTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColCount; }

QByteArray NodeTableModel::Text(qint32 node, int column) const
{
    clsKVN& kvn = registry_;
    // The number is returned before the InUse check, so an unused node's row keeps its number
    // while its other cells are empty.
    if (column == ColNode)
        return QByteArray::number(node);
    if (!kvn.InUse(node))
        return {};
    switch (column) {
    case ColSite: return kvn.SiteName(node);
    case ColName: return kvn.NodeName(node);
    case ColType: return GetPanelTypeName(kvn.ModuleType(node)); // "?" until the module reports its type
    case ColStatus: return NodeStatusLook(kvn, node).text;
    case ColReceived: return kvn.RXmessagesString(node);
    case ColAddress: {
        // The address the module last reported from, else the configured one.
        const QByteArray reported = kvn.ReportedAddress(node);
        return reported.isEmpty() ? kvn.Address(node) : reported;
    }
    default: return {};
    }
}

QVariant NodeTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Row 0 holds node 1, row 1 node 2, and so on.
    const qint32 node = NodeOfRow(index.row());
    const bool status = index.column() == ColStatus;
    switch (role) {
    case Qt::DisplayRole: return AnsiToDisplay(Text(node, index.column()));
    // Only the status column is coloured; the other columns get an invalid QVariant, so the view
    // uses its own colours.
    case Qt::BackgroundRole: return status ? QVariant(QBrush(NodeStatusLook(registry_, node).back)) : QVariant();
    case Qt::ForegroundRole: return status ? QVariant(QBrush(NodeStatusLook(registry_, node).fore)) : QVariant();
    case Qt::TextAlignmentRole: {
        const bool centred = status || index.column() == ColNode || index.column() == ColReceived;
        // The status, node and messages columns are centred at the top; any other column returns
        // nothing and keeps the view's default alignment.
        return centred ? QVariant(int(Qt::AlignHCenter | Qt::AlignTop)) : QVariant();
    }
    default: return {};
    }
}

QVariant NodeTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < ColCount ? PaddedHeading(section).trimmed() : QVariant();
    return section + 1;
}

QString NodeTableModel::PaddedHeading(int column)
{
    return column >= 0 && column < ColCount ? QString::fromLatin1(Headings[column]) : QString();
}

void NodeTableModel::Refresh()
{
    // Nothing is changed between the two calls: the reset only makes views drop their cached rows
    // and cells and read them again from the registry.
    beginResetModel();
    endResetModel();
}

void NodeTableModel::nodeChanged(qint32 node, int firstColumn, int lastColumn)
{
    const int row = RowOfNode(node);
    // A node with no row is ignored; for example node 0 maps to row -1, and a node above MaxNodes
    // lands past the last row.
    if (row < 0 || row >= rowCount())
        return;
    emit dataChanged(index(row, firstColumn), index(row, lastColumn));
}
