#pragma once
// PlayersCellDelegate: draws the players window's cells (a group's title, or a player's avatar,
// name, detail line and icons).

#include <QStyledItemDelegate>

class PlayersCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
