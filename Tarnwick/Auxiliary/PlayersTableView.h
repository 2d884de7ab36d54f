#pragma once
// PlayersTableView: the players window's list.

#include <QListView>

class TWPlayersViewController;

// Routes mouse presses to the controller before its own handling.
class PlayersTableView final : public QListView {
    Q_OBJECT
public:
    explicit PlayersTableView(TWPlayersViewController& controller, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TWPlayersViewController& controller_;
};
