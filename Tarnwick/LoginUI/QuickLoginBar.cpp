/*
 * Turns a Qt icon list into a single row of draggable names. A drag carries one name as UTF-8
 * under the bar's own type, and a drop passes through acceptDrop, which checks that type and emits
 * the name with its gap index from dropIndexAt. The bar does not reorder its items on a drop: the
 * receiver of characterDropped has to rebuild it.
 */
#include "Tarnwick/LoginUI/QuickLoginBar.h"

#include <QDragEnterEvent>
#include <QMimeData>

QuickLoginBar::QuickLoginBar(QWidget* parent) : QListWidget(parent) {
    setObjectName("savedLoginsView");
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setMovement(QListView::Static);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setSpacing(4);
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { emit tileClicked(item->text()); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (auto* item = itemAt(pos)) emit tileMenuRequested(item->text(), viewport()->mapToGlobal(pos));
    });
}

QStringList QuickLoginBar::mimeTypes() const { return {QString(kQuickLoginMimeType)}; }

QMimeData* QuickLoginBar::mimeData(const QList<QListWidgetItem*>& items) const {
    if (items.size() != 1) return nullptr;  // the bar drags one tile at a time
    auto* data = new QMimeData();
    data->setData(kQuickLoginMimeType, items.front()->text().toUtf8());
    return data;
}

// Compares x alone with each tile's middle, left to right. With middles at 40, 110 and 180, x 100
// gives 1 and x 200 gives 3, the place after the last tile; an empty bar gives 0.
int QuickLoginBar::dropIndexAt(const QPoint& pos) const {
    for (int row = 0; row < count(); ++row) {
        const QRect rect = visualItemRect(item(row));
        if (pos.x() < rect.center().x()) return row;
    }
    return count();
}

void QuickLoginBar::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(kQuickLoginMimeType))
        event->acceptProposedAction();
    else
        event->ignore();
}

void QuickLoginBar::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(kQuickLoginMimeType)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

bool QuickLoginBar::acceptDrop(const QMimeData* data, const QPoint& pos) {
    if (!data || !data->hasFormat(kQuickLoginMimeType)) return false;
    emit characterDropped(QString::fromUtf8(data->data(kQuickLoginMimeType)), dropIndexAt(pos));
    return true;
}

void QuickLoginBar::dropEvent(QDropEvent* event) {
    if (!acceptDrop(event->mimeData(), event->position().toPoint())) {
        event->ignore();
        return;
    }
    // The screen rebuilds the bar itself; the view must not move or remove anything on its own.
    event->setDropAction(Qt::CopyAction);
    // Qt's item views remove the dragged rows when a drag ends as a move, so the copy set above
    // leaves the tile in place.
    event->accept();
}
