#pragma once
// PlayersCellDelegate: draws the players window's cells (a group's title, or a player's avatar,
// name, detail line and icons).

#include <QPointer>
#include <QStyledItemDelegate>

class PlayersTableModel;

class PlayersCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Draws the rows of `model`, the model of the table it is set on.
    explicit PlayersCellDelegate(const PlayersTableModel* model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPointer<const PlayersTableModel> model_;
};
