/*
 * Turns mouse input on the players list into calls on the controller. A press goes to the
 * controller first and reaches the list's own handling only when it is declined, whereas a double
 * click is handled by the list first. The context menu reads the model's rows and cell
 * information, then shares or unshares by name.
 */
#include "Tarnwick/Auxiliary/PlayersTableView.h"

#include "Tarnwick/Auxiliary/PlayersTableModel.h"
#include "Tarnwick/Auxiliary/TWPlayersViewController.h"
#include "Tarnwick/Window/MacroEvents.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

PlayersTableView::PlayersTableView(TWPlayersViewController& controller, QWidget* parent)
    : QListView(parent), controller_(controller) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(false);
}

void PlayersTableView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() &&
        controller_.handleMouseDown(index.row(), event->button(), event->modifiers(), macroMouseEvent(*event))) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void PlayersTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The list goes first, so that the controller acts on the selection as the list has left it.
    QListView::mouseDoubleClickEvent(event);
    controller_.doubleClickSelectedRow();
}

void PlayersTableView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    const PlayersTableModel* model = controller_.model();
    // A group title has no player and gets no menu; nor does a row beyond the model's current
    // rows.
    if (!index.isValid() || !model || std::size_t(index.row()) >= model->rows().size()) return;
    const auto* player = model->rows()[std::size_t(index.row())].player();
    if (!player) return;
    // Copied, because exec() runs a nested event loop in which the rows can be replaced, leaving
    // `player` dangling before an action runs.
    const std::string name = player->name;
    const PlayerCellInfo* cell = model->info(name);
    QMenu menu(this);
    if (cell && cell->shared)
        menu.addAction(QStringLiteral("Unshare"), this, [this, name] { controller_.unshare(name); });
    else
        menu.addAction(QStringLiteral("Share"), this, [this, name] { controller_.share(name); });
    menu.exec(event->globalPos());
}
