/*
 * Presents the inventory rows to a Qt view as a flat list, giving label, tool tip, font and
 * picture by role. setRows replaces the list and resets the view; changes made through mutableRows
 * need a rowsChanged call afterwards to reach it.
 */
#include "Tarnwick/Auxiliary/InventoryTableModel.h"

#include "Tarnwick/Window/PixelImageQt.h"

#include <QFont>

// A valid parent is itself a row, and rows of a flat list have no children.
int InventoryTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant InventoryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= rows_.size()) return {};
    const InventoryItem& row = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(row.label());
    case Qt::ToolTipRole:
        // occupiedSlot already contains its brackets, latentSlot does not.
        return QString::fromStdString(row.occupiedSlot ? *row.occupiedSlot : "[" + row.latentSlot + "]");
    case Qt::FontRole: {
        QFont font;
        font.setUnderline(row.labelIsUnderlined());
        return font;
    }
    case Qt::DecorationRole: {
        const QImage image = toQImage(row.icon);
        if (image.isNull()) return {};
        return image.scaled(16, 16, Qt::KeepAspectRatio, Qt::FastTransformation);
    }
    default: return {};
    }
}

void InventoryTableModel::setRows(std::vector<InventoryItem> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void InventoryTableModel::rowsChanged() {
    // The whole range is reported because giving a key to one row can take it from another; an
    // empty list has no valid index to report.
    if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}
