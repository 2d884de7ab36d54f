#pragma once
// The rows of the inventory window's table (InventoryTableView.h). Main thread only.

#ifndef Q_MOC_RUN
#include "Tarnwick/Auxiliary/InventoryRows.h"
#endif

#include <QAbstractListModel>

#include <vector>

class InventoryTableModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<InventoryItem>& rows() const { return rows_; }
    // Replaces every row (a reset: the view reloads).
    void setRows(std::vector<InventoryItem> rows);
    // One row's shown fields changed in place (its hot key).
    void rowsChanged();
    std::vector<InventoryItem>& mutableRows() { return rows_; }

private:
    std::vector<InventoryItem> rows_;
};
