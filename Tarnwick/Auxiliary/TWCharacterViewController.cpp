/*
 * Builds the widget of one item when loadView is first called and passes the item's selected and
 * highlight states on to it. Both setters store their value before touching the tile, so they may
 * be called before loadView, which hands the stored values to a new tile.
 */
#include "Tarnwick/Auxiliary/TWCharacterViewController.h"

#include <QMenu>

TWCharacterViewController::TWCharacterViewController(std::string name,
                                                     std::weak_ptr<TWCharacterViewControllerDelegate> delegate,
                                                     CharacterTileSources sources)
    : name_(std::move(name)), delegate_(std::move(delegate)), sources_(std::move(sources)) {}

QWidget* TWCharacterViewController::loadView(QWidget* parent) {
    // view_ is a QPointer: once a parent has deleted the widget it reads null, and the next call
    // builds a new one.
    if (view_) return view_;
    auto delegate = delegate_.lock();
    TWCharacterView* tile = nullptr;
    if (delegate) tile = TWCharacterView::make(name_, delegate->behavior(*this, name_), sources_, parent);
    QWidget* view = tile ? tile : new QWidget(parent);
    if (delegate) {
        if (QMenu* menu = delegate->menu(*this, name_)) {
            // setParent without flags would reset them and embed the menu in the view; passing its
            // own flags keeps it a popup.
            menu->setParent(view, menu->windowFlags());
            view->setContextMenuPolicy(Qt::CustomContextMenu);
            QObject::connect(view, &QWidget::customContextMenuRequested, menu,
                             [view, menu](const QPoint& at) { menu->popup(view->mapToGlobal(at)); });
        }
    }
    if (tile) {
        tile->setSelected(selected_);
        tile->setHighlightState(highlight_);
    }
    view_ = view;
    tile_ = tile;
    return view;
}

void TWCharacterViewController::setSelected(bool selected) {
    selected_ = selected;
    if (auto* view = tile(); view && view->isSelected() != selected) view->setSelected(selected);
}

void TWCharacterViewController::setHighlightState(TWCharacterView::HighlightState state) {
    highlight_ = state;
    if (auto* view = tile(); view && view->highlightState() != state) view->setHighlightState(state);
}
