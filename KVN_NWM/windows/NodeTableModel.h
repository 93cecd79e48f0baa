#pragma once
// The node list as a table model over the registry: row r shows node r + 1.
// Cells are read from the registry when the view paints them, so only the
// rows in view cost anything; the registry's signals mark the cells of a
// changed node for repainting. A node not in use shows only its number.
#include <QAbstractTableModel>
#include <QByteArray>

class clsKVN;

class NodeTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColNode = 0, ColSite, ColName, ColType, ColStatus, ColReceived, ColAddress, ColCount };

    explicit NodeTableModel(clsKVN& registry, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static qint32 NodeOfRow(int row) { return row + 1; }
    static int RowOfNode(qint32 node) { return node - 1; }

    // Texts as shown (8-bit bytes, as the registry holds them).
    QByteArray Text(qint32 node, int column) const;

    // A column's heading padded with blanks to the width the column takes.
    static QString PaddedHeading(int column);

    // Every row read again (the node records were reloaded).
    void Refresh();

private:
    void nodeChanged(qint32 node, int firstColumn, int lastColumn);

    clsKVN& registry_;
};
