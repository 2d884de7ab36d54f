#include "Tarnwick/Auxiliary/InventoryTableView.h"

#include "Platform/Core/WholeNumber.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// A key press with no modifier but Command (Ctrl here): Shift, Alt, Meta and the numeric pad fail.
bool onlyCommand(const QKeyEvent* event) { return (event->modifiers() & ~Qt::ControlModifier) == Qt::NoModifier; }

// A modifier key pressed on its own. Qt delivers it as a key press, but it types nothing: it is
// the start of a key combination (Ctrl-M, Ctrl-3) that must still find this window in front.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return true;
    default: return false;
    }
}

}  // namespace

InventoryTableView::InventoryTableView(QWidget* parent) : QListView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
}

int InventoryTableView::selectedRow() const {
    if (!selectionModel()) return -1;
    const auto rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void InventoryTableView::mousePressEvent(QMouseEvent* event) {
    buttonHeld_ = true;
    QListView::mousePressEvent(event);
    lastClickModifiers_ = event->modifiers();
    lastSelectedTime_ = now();
}

void InventoryTableView::mouseReleaseEvent(QMouseEvent* event) {
    buttonHeld_ = false;
    QListView::mouseReleaseEvent(event);
}

void InventoryTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    lastClickModifiers_ = event->modifiers();
    const QModelIndex index = indexAt(event->position().toPoint());
    QListView::mouseDoubleClickEvent(event);
    if (index.isValid()) emit rowDoubleClicked(index.row());
}

void InventoryTableView::keyPressEvent(QKeyEvent* event) {
    if (isModifierKey(event->key())) {
        event->ignore();
        return;
    }
    // A key pressed while the button is still down on a row acts on it whatever the time.
    if (buttonHeld_) {
        const int row = selectedRow();
        if (row < 0)
            handleKey(event);
        else
            actOnRow(event, row);
        return;
    }
    handleKey(event);
}

void InventoryTableView::handleKey(QKeyEvent* event) {
    if (!inventoryDelegate_) return;
    const bool inWindow = lastSelectedTime_ && now() - *lastSelectedTime_ < hotKeyWindow;
    if (!inWindow) {
        inventoryDelegate_->forwardKeyDown(event);
        return;
    }
    // Only the first key press after a click acts on the row.
    lastSelectedTime_.reset();
    const int row = selectedRow();
    if (row < 0) {
        inventoryDelegate_->forwardKeyDown(event);
        return;
    }
    actOnRow(event, row);
}

void InventoryTableView::actOnRow(QKeyEvent* event, int row) {
    if (!inventoryDelegate_) return;
    const std::string text = event->text().toStdString();
    if (auto number = parseWholeNumber(text); number && onlyCommand(event)) {
        inventoryDelegate_->assignHotKey(row, *number);
        return;
    }
    if ((text == " " || event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && onlyCommand(event)) {
        inventoryDelegate_->clearHotKey(row);
        return;
    }
    inventoryDelegate_->forwardKeyDown(event);
}
