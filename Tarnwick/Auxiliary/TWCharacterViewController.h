#pragma once
// TWCharacterViewController: one character tile (TWCharacterView.h) as an item of its owner's
// row, and the delegate through which the owner answers for each tile.

#include "Tarnwick/Auxiliary/TWCharacterView.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

class QMenu;
class TWCharacterViewController;

// What the owner of tiles answers for each of them.
class TWCharacterViewControllerDelegate {
public:
    virtual ~TWCharacterViewControllerDelegate() = default;
    virtual TWCharacterView::Behavior behavior(TWCharacterViewController& item, const std::string& name) = 0;
    // The tile's context menu (its ordinary right-click menu), apart from any drop menu; the tile
    // takes ownership. None: no context menu.
    virtual QMenu* menu(TWCharacterViewController& item, const std::string& name) = 0;
};

// One tile as an item of its owner's row: asks the delegate (held weakly) for the behaviour and
// context menu when its view is loaded, and keeps the tile's look in step with the item's
// selected and highlight states.
class TWCharacterViewController {
public:
    TWCharacterViewController(std::string name, std::weak_ptr<TWCharacterViewControllerDelegate> delegate,
                              CharacterTileSources sources = {});

    const std::string& name() const { return name_; }
    // The tile, or an empty plain widget when the delegate is gone or no tile can be made. Made
    // once; the caller's parent takes ownership.
    QWidget* loadView(QWidget* parent = nullptr);
    QWidget* view() const { return view_; }
    // The view as a tile, or null (a plain widget, or none loaded).
    TWCharacterView* tile() const { return tile_; }

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    TWCharacterView::HighlightState highlightState() const { return highlight_; }
    void setHighlightState(TWCharacterView::HighlightState state);

private:
    std::string name_;
    std::weak_ptr<TWCharacterViewControllerDelegate> delegate_;
    CharacterTileSources sources_;
    QPointer<QWidget> view_;
    // The same view when it is a tile, as it was made.
    QPointer<TWCharacterView> tile_;
    bool selected_ = false;
    TWCharacterView::HighlightState highlight_ = TWCharacterView::HighlightState::none;
};
